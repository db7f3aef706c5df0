// ffprobe's view of a recorded file, and the errors of decoding it completely.
#pragma once

#include <string>

namespace kwtest {

struct TProbe {
    double Duration = -1;
    std::string Codec, Tags, Errors;
    long Bitrate = 0;
};

TProbe Probe(const std::string& file);
// The format tag `name` ("title", "album", ...); empty when missing.
std::string Tag(const TProbe& probe, const std::string& name);

}  // namespace kwtest

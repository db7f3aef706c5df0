// The test environment's Icecast (scripts/with-test-env.sh): its address and
// passwords from KW_ICECAST_PORT, KW_ICECAST_SOURCE_PASSWORD and
// KW_ICECAST_ADMIN_PASSWORD, an ffmpeg source feeding a mount, and titles set
// through the admin interface (user "admin").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "programs.h"

namespace kwtest {

struct IcecastEnv {
    std::string Port, SourcePassword, AdminPassword;

    // The listener's address of `mount` ("/name.mp3").
    std::string MountUrl(const std::string& mount) const;
    // Where a source sends to `mount` (ffmpeg's icecast:// protocol).
    std::string SourceUrl(const std::string& mount) const;
};

// The environment's Icecast; nothing when a variable is missing.
std::optional<IcecastEnv> IcecastFromEnv();

// ffmpeg output options for the usual test stream: MP3 at 128 kbit/s.
std::vector<std::string> Mp3SourceOptions();

// ffmpeg sending an endless 440 Hz sine to `mount` in real time, encoded with
// `output_options`; started by Start(), ended with the object.
class IcecastSource : public BackgroundProgram {
public:
    IcecastSource(const IcecastEnv& env, const std::string& mount,
                  const std::vector<std::string>& output_options = Mp3SourceOptions());
};

// True when Icecast lists `mount` in its status (a source is connected).
bool MountListed(const IcecastEnv& env, const std::string& mount);
// Sets the stream title of `mount`; true when Icecast confirmed it.
bool SetIcecastTitle(const IcecastEnv& env, const std::string& mount, const std::string& title);

}  // namespace kwtest

// Builds a channel on a byte source: recognises the container from the first
// bytes, opens the decoder and decodes until the first audio is out.
#pragma once
#include <memory>

#include "source/byte_source.h"

namespace kw {

class Channel;
class NetStream;

// Blocks while the start of the data is read. On failure returns nullptr with
// `error` set (KW_ERROR_FILEFORM, _CODEC, _DECODE, _TIMEOUT); the source is
// released then (a user stream's close callback runs).
std::shared_ptr<Channel> OpenChannel(std::unique_ptr<ByteSource> source, NetStream* net, int& error);

}  // namespace kw

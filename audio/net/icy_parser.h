#pragma once
// Splits an ICY body (audio blocks of `metaint` bytes, each followed by a length byte L and
// L*16 bytes of metadata) into audio bytes and metadata texts. Chunks may split anywhere.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kw::net {

class IcyParser {
public:
    using AudioSink = std::function<void(const uint8_t* data, size_t n)>;
    using MetaSink = std::function<void(const std::string& text)>;

    // metaint <= 0: the body is audio only.
    explicit IcyParser(long metaint = 0) { Reset(metaint); }
    void Reset(long metaint);

    // Feeds one chunk; audio runs and completed, non-empty metadata texts go to the sinks
    // in stream order. A metadata text ends at its first NUL (blocks are NUL-padded).
    void Feed(const uint8_t* data, size_t n, const AudioSink& audio, const MetaSink& meta);

private:
    enum class State { Audio, Length, Meta };
    void FinishMeta(const MetaSink& meta);

    long metaint_ = 0;
    State state_ = State::Audio;
    size_t audio_left_ = 0;
    size_t meta_left_ = 0;
    std::string meta_;
};

}  // namespace kw::net

/*
 * Walks the body as a small state machine: audio counts down to a length byte, which leads to a
 * metadata block or straight back to audio. State and counters outlive each Feed call, so a block
 * cut by a chunk border simply continues in the next chunk.
 */
#include "net/icy_parser.h"

#include <algorithm>

namespace kw::net {

void IcyParser::Reset(long metaint) {
    metaint_ = metaint > 0 ? metaint : 0;
    state_ = State::Audio;
    audio_left_ = static_cast<size_t>(metaint_);
    meta_left_ = 0;
    meta_.clear();
}

void IcyParser::Feed(const uint8_t* data, size_t n, const AudioSink& audio, const MetaSink& meta) {
    if (metaint_ == 0) {
        if (n > 0) audio(data, n);
        return;
    }
    // Each pass takes at least one byte: metaint_ is above zero here, and a state is left as soon
    // as its count reaches zero.
    while (n > 0) {
        switch (state_) {
        case State::Audio: {
            size_t run = std::min(n, audio_left_);
            audio(data, run);
            data += run;
            n -= run;
            audio_left_ -= run;
            if (audio_left_ == 0) state_ = State::Length;
            break;
        }
        case State::Length:
            // The byte counts units of 16: 3 announces 48 bytes, and 255 gives the largest block,
            // 4080 bytes, which bounds meta_.
            meta_left_ = static_cast<size_t>(*data) * 16;
            ++data;
            --n;
            meta_.clear();
            if (meta_left_ == 0) {
                state_ = State::Audio;
                audio_left_ = static_cast<size_t>(metaint_);
            } else {
                state_ = State::Meta;
            }
            break;
        case State::Meta: {
            size_t run = std::min(n, meta_left_);
            meta_.append(reinterpret_cast<const char*>(data), run);
            data += run;
            n -= run;
            meta_left_ -= run;
            if (meta_left_ == 0) FinishMeta(meta);
            break;
        }
        }
    }
}

void IcyParser::FinishMeta(const MetaSink& meta) {
    size_t end = meta_.find('\0');
    if (end != std::string::npos) meta_.resize(end);
    if (!meta_.empty()) meta(meta_);
    meta_.clear();
    state_ = State::Audio;
    audio_left_ = static_cast<size_t>(metaint_);
}

}  // namespace kw::net

// What the dedicated decoders (one file each) share: the first audio decoded
// by opening, the stream's facts, titles from stream comments and the shaping
// of their output to the engine's format.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/title_text.h"
#include "decode/decoder.h"
#include "decode/pcm_shaper.h"
#include "kwaudio.h"

namespace kw {

class DedicatedDecoder : public Decoder {
public:
    std::vector<float> TakePending() override { return std::move(pending_); }
    const DecoderInfo& Info() const override { return info_; }
    bool TakeTitle(std::string& title) override {
        if (!title_changed_) return false;
        title_changed_ = false;
        title = BoundedTitle(title_);
        return true;
    }

protected:
    // Decodes until the first audio is out. False: `error` says why.
    bool DecodeFirstAudio(int& error) {
        error = KW_ERROR_DECODE;
        while (pending_.empty())
            if (!Decode(pending_)) return false;
        error = KW_OK;
        return true;
    }
    // Comments of the current chain link; empty ones leave the title as it is.
    void SeeComments(const char* artist, const char* title) {
        std::string text = title && *title ? title : "";
        if (!text.empty() && artist && *artist) text = std::string(artist) + " - " + text;
        if (text.empty() || text == title_) return;
        title_ = std::move(text);
        title_changed_ = true;
    }

    DecoderInfo info_;
    PcmShaper shaper_;
    std::vector<float> pending_;

private:
    std::string title_;
    bool title_changed_ = false;
};

}  // namespace kw

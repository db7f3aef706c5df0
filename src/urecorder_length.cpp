// The audio length of a recording file; see urecorder_length.h.
#include "urecorder_length.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "ogg/ogg_page.h"
#include "urecorder_raw.h"

namespace {

// Reads the file in pieces; a unit is looked at through a window that is
// refilled as the walk moves on, so hours of audio cost little memory.
class TFileWindow {
public:
    explicit TFileWindow(const std::string& path) : In(path, std::ios::binary) {}
    bool Open() const { return In.is_open(); }
    // At least `want` bytes from `offset` when the file has them; the count available.
    size_t At(uint64_t offset, size_t want, const uint8_t*& data) {
        if (offset < Start || offset + want > Start + Bytes.size()) Fill(offset, std::max(want, Chunk));
        data = Bytes.data() + (offset - Start);
        return offset - Start <= Bytes.size() ? Bytes.size() - static_cast<size_t>(offset - Start) : 0;
    }

private:
    static constexpr size_t Chunk = 1 << 16;
    void Fill(uint64_t offset, size_t length) {
        In.clear();
        In.seekg(static_cast<std::streamoff>(offset));
        Bytes.resize(length);
        In.read(reinterpret_cast<char*>(Bytes.data()), static_cast<std::streamsize>(length));
        Bytes.resize(static_cast<size_t>(std::max<std::streamsize>(In.gcount(), 0)));
        Start = offset;
    }
    std::ifstream In;
    std::vector<uint8_t> Bytes;
    uint64_t Start = 0;
};

// Length of the ID3v2 tags at the start (a recording has at most one; an
// HLS source may have left more).
uint64_t TagsLength(TFileWindow& file) {
    uint64_t at = 0;
    for (;;) {
        const uint8_t* p = nullptr;
        if (file.At(at, 10, p) < 10 || std::memcmp(p, "ID3", 3) != 0) return at;
        const uint32_t size = (uint32_t(p[6] & 0x7F) << 21) | (uint32_t(p[7] & 0x7F) << 14) |
                              (uint32_t(p[8] & 0x7F) << 7) | uint32_t(p[9] & 0x7F);
        at += 10 + size + ((p[5] & 0x10) ? 10 : 0);
    }
}

// Samples in one MPEG audio frame and its sample rate; false when `p` is no frame header.
bool Mp3FrameSamples(const uint8_t* p, double& samples, double& rate) {
    if (Mp3FrameLength(p) == 0) return false;
    static constexpr std::array<double, 3> Rates = {44100, 48000, 32000};
    const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
    rate = Rates[static_cast<size_t>((p[2] >> 2) & 3)] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    samples = layer == 3 ? 384 : (layer == 1 && version != 3) ? 576 : 1152;
    return true;
}

bool IsInfoFrame(const uint8_t* p, size_t length) {
    for (size_t i = 4; i + 4 <= length && i < 64; ++i)
        if (std::memcmp(p + i, "Xing", 4) == 0 || std::memcmp(p + i, "Info", 4) == 0) return true;
    return false;
}

size_t AdtsLength(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || ((p[2] >> 2) & 0xF) > 12) return 0;
    const size_t length = (size_t(p[3] & 3) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
    return length >= 7 ? length : 0;
}

double AdtsRate(const uint8_t* p) {
    static constexpr std::array<double, 13> Rates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                     22050, 16000, 12000, 11025, 8000,  7350};
    return Rates[static_cast<size_t>((p[2] >> 2) & 0xF)];
}

// Walks the frames after the tags; bytes between frames (a part cut off
// mid-frame) are skipped up to the next frame that another follows.
double FrameSeconds(TFileWindow& file, bool adts) {
    uint64_t at = TagsLength(file);
    double seconds = 0;
    bool any = false, first = true;
    const uint8_t* p = nullptr;
    size_t avail = file.At(at, 8, p);
    if (avail == 0) return 0;  // only a tag
    size_t skipped = 0;
    while ((avail = file.At(at, 8, p)) >= 8) {
        double samples = 1024, rate = 0;
        size_t length = 0;
        if (adts) {
            length = AdtsLength(p);
            if (length > 0) rate = AdtsRate(p);
        } else if (Mp3FrameSamples(p, samples, rate)) {
            length = Mp3FrameLength(p);
        }
        const uint8_t* frame = nullptr;
        if (length == 0 || file.At(at, length, frame) < length) {
            if (++skipped > (1u << 20)) break;  // a megabyte without a frame: not audio
            ++at;
            continue;
        }
        skipped = 0;
        if (!(first && !adts && IsInfoFrame(frame, length))) seconds += samples / rate;
        first = false;
        any = true;
        at += length;
    }
    return any ? seconds : -1;
}

// From the first audio page's granule to the last one's, at the rate of
// the chain's identification header (Vorbis) or 48 kHz (Opus); -1 for a
// single audio page, whose length the granules do not tell.
double OggSeconds(TFileWindow& file) {
    uint64_t at = 0, firstGranule = 0, lastGranule = 0, audioPages = 0;
    double rate = 0;
    bool audio = false, anyPage = false;
    const uint8_t* p = nullptr;
    for (;;) {
        const size_t avail = file.At(at, kw::ogg::kPageHeaderBytes + 255 + 64, p);
        if (avail < kw::ogg::kPageHeaderBytes) break;
        const size_t size = kw::ogg::PageSize(p, avail);
        if (size == 0) {
            ++at;  // not a page here: look for the next
            continue;
        }
        anyPage = true;
        const bool bos = kw::ogg::IsBeginningOfStream(p);
        const uint64_t granule = kw::ogg::Granule(p);
        const size_t body = kw::ogg::kPageHeaderBytes + p[26];
        if (bos && avail >= body + 16) {
            if (std::memcmp(p + body, "\x01vorbis", 7) == 0)
                rate = double(uint32_t(p[body + 12]) | uint32_t(p[body + 13]) << 8 |
                              uint32_t(p[body + 14]) << 16 | uint32_t(p[body + 15]) << 24);
            else if (std::memcmp(p + body, "OpusHead", 8) == 0)
                rate = 48000;
        }
        if (!kw::ogg::IsHeaderPage(bos, granule)) {
            if (!audio) firstGranule = granule;
            audio = true;
            ++audioPages;
            lastGranule = granule;
        }
        at += size;
    }
    if (!anyPage) return -1;
    if (!audio) return 0;
    if (rate <= 0 || audioPages < 2 || lastGranule <= firstGranule) return -1;
    // The first page's own audio is not told by the granules (the file may
    // begin in the middle of a stream): it counts as an average page.
    return double(lastGranule - firstGranule) / rate * double(audioPages) / double(audioPages - 1);
}

bool EndsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

}  // namespace

double AudioSeconds(const std::string& path) {
    TFileWindow file(path);
    if (!file.Open()) return -1;
    if (EndsWith(path, ".mp3")) return FrameSeconds(file, false);
    if (EndsWith(path, ".aac")) return FrameSeconds(file, true);
    if (EndsWith(path, ".ogg")) return OggSeconds(file);
    return -1;
}

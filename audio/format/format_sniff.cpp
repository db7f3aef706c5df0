/*
 * Recognises a container by its magic bytes at the start or, in mid-stream, by frames or pages
 * that follow one another at the distances their own headers give. SniffContainer runs the finders
 * over the same buffer and takes the earliest hit. While nothing fits, it reports an inconclusive
 * result, and the caller can repeat the call with a longer buffer. The header parsers treat a sync
 * word as a candidate only, since compressed audio can contain the same bits by chance.
 */
#include "format/format_sniff.h"

#include "ogg/ogg_page.h"

#include <algorithm>
#include <cstring>

#include "ascii_text.h"

namespace kw {

namespace {

constexpr int kChainedHeaders = 3;  // a sync word counts only with its two successors

// ---- ADTS -----------------------------------------------------------------
struct AdtsHeader {
    int sampling_index;
    int channel_config;
    size_t frame_length;
};

// The mask 0xF6 requires the layer bits to be 0 and ignores the MPEG version and the CRC flag. The
// 13-bit frame length includes the header, so a value under 7 is refused; it would also stall a
// chain at 0.
bool ParseAdts(const uint8_t* p, size_t avail, AdtsHeader& h) {
    if (avail < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;
    h.sampling_index = (p[2] >> 2) & 0x0F;
    h.channel_config = ((p[2] & 0x01) << 2) | (p[3] >> 6);
    // The length spans three bytes: low bits 1 in p[3], 0x20 in p[4] and 0x40 in p[5] give 2048 +
    // 256 + 2 = 2306.
    h.frame_length = (size_t(p[3] & 0x03) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
    return h.sampling_index <= 12 && h.frame_length >= 7;
}

// ---- MPEG audio layer III -------------------------------------------------
struct Mp3Header {
    int version;  // bits of the version id
    int rate_index;
    int channel_mode;
    size_t frame_length;
};

bool ParseMp3(const uint8_t* p, size_t avail, Mp3Header& h) {
    if (avail < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1; 1 reserved
    int layer = (p[1] >> 1) & 3;    // 1: layer III
    int bitrate_index = p[2] >> 4;
    int rate_index = (p[2] >> 2) & 3;
    // Bitrate index 0 means free format, which gives no length to step by; 15 and the other
    // refused values are invalid or not layer III.
    if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return false;
    static const int kBitratesV1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kBitratesV2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int kRatesV1[] = {44100, 48000, 32000};
    // MPEG-2 halves the MPEG-1 rates and 2.5 quarters them: 44100, 22050, 11025.
    int rate = kRatesV1[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    int kbps = version == 3 ? kBitratesV1[bitrate_index] : kBitratesV2[bitrate_index];
    int padding = (p[2] >> 1) & 1;
    int coefficient = version == 3 ? 144 : 72;
    h.version = version;
    h.rate_index = rate_index;
    h.channel_mode = p[3] >> 6;
    // The integer division drops the fraction: 128 kbit/s at 44100 Hz gives 144 * 128000 / 44100 =
    // 417 bytes, or 418 with padding.
    h.frame_length = size_t(coefficient * kbps * 1000 / rate + padding);
    return h.frame_length >= 24;
}

// Tries each offset as a first frame and steps from header to header by the parsed lengths. The
// third header must be in the data, though its frame may be cut off. A chain that runs past the
// end counts as not found, so more bytes can turn -1 into an offset.
template <typename Header, typename Parse, typename Same>
long FindChain(const uint8_t* data, size_t size, Parse parse, Same same) {
    for (size_t i = 0; i + 4 <= size; ++i) {
        Header first;
        if (!parse(data + i, size - i, first)) continue;
        size_t pos = i + first.frame_length;
        int found = 1;
        while (found < kChainedHeaders) {
            Header next;
            if (pos >= size || !parse(data + pos, size - pos, next) || !same(first, next)) break;
            pos += next.frame_length;
            ++found;
        }
        if (found == kChainedHeaders) return long(i);
    }
    return -1;
}

bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t offset = 0) {
    size_t n = std::strlen(magic);
    return size >= offset + n && std::memcmp(data + offset, magic, n) == 0;
}

constexpr size_t kEnoughBytes = 64 * 1024;  // give up on sync words beyond this

}  // namespace

long FindAdtsSync(const uint8_t* data, size_t size) {
    return FindChain<AdtsHeader>(data, size, ParseAdts, [](const AdtsHeader& a, const AdtsHeader& b) {
        return a.sampling_index == b.sampling_index && a.channel_config == b.channel_config;
    });
}

long FindMp3Sync(const uint8_t* data, size_t size) {
    return FindChain<Mp3Header>(data, size, ParseMp3, [](const Mp3Header& a, const Mp3Header& b) {
        // The bit rate is not compared, so streams with a variable bit rate still chain.
        return a.version == b.version && a.rate_index == b.rate_index;
    });
}

long FindMp4Start(const uint8_t* data, size_t size) {
    constexpr uint32_t kMaxFtypBox = 256;  // major brand, version and a few compatible brands
    for (size_t i = 0; i + 8 <= size; ++i) {
        // A box begins with its 32-bit size, so the type sits 4 bytes after the offset to return.
        if (std::memcmp(data + i + 4, "ftyp", 4) != 0) continue;
        uint32_t box = uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 8 | data[i + 3];
        // The size check rejects the letters "ftyp" turning up by chance in other data.
        if (box >= 16 && box <= kMaxFtypBox) return long(i);
    }
    return -1;
}

long FindTsPackets(const uint8_t* data, size_t size) {
    constexpr size_t kPacket = 188;
    constexpr uint8_t kSync = 0x47;
    // In an unbroken stream a packet boundary falls within the first 188 bytes, so later offsets
    // need no test. The third sync byte must be in the data too, which takes at least 377 bytes.
    for (size_t i = 0; i < kPacket && i + 2 * kPacket < size; ++i)
        if (data[i] == kSync && data[i + kPacket] == kSync && data[i + 2 * kPacket] == kSync) return long(i);
    return -1;
}

long FindOggPages(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 4 <= size; ++i) {
        size_t page = ogg::PageSize(data + i, size - i);
        // A page ending exactly at the end of the data is not accepted, as nothing after it
        // confirms it.
        if (page > 0 && i + page < size && ogg::PageSize(data + i + page, size - i - page) > 0) return long(i);
    }
    return -1;
}

size_t AdtsFrameLength(const uint8_t* data, size_t size) {
    AdtsHeader h;
    return ParseAdts(data, size, h) ? h.frame_length : 0;
}

size_t Id3TagSize(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 10;
    if (size < kHeader || !StartsWith(data, size, "ID3")) return 0;
    size_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if (data[i] & 0x80) return 0;  // sizes are "syncsafe": 7 bits a byte
        // Bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257; with the header the tag takes 267 bytes, with a
        // footer 277.
        body = (body << 7) | data[i];
    }
    bool footer = data[5] & 0x10;
    return kHeader + body + (footer ? kHeader : 0);
}

// The checks at byte 0 come first and return at once, before the scans through the buffer. A
// leading ID3 tag settles on Mp3 without a look at what follows it.
SniffResult SniffContainer(const uint8_t* data, size_t size, bool at_end) {
    if (StartsWith(data, size, "OggS")) return {Container::Ogg, 0, true};
    if (StartsWith(data, size, "ID3")) return {Container::Mp3, 0, true};
    if (StartsWith(data, size, "ftyp", 4)) return {Container::Mp4, 0, true};
    // MPEG-TS (HLS segments) carries audio frames split across packets: it goes first.
    if (long ts = FindTsPackets(data, size); ts >= 0) return {Container::MpegTs, size_t(ts), true};
    // Mid-stream: the earliest run of well-formed frames or pages wins.
    SniffResult best;
    auto consider = [&best](long offset, Container c) {
        // With MP3 frames from 700 and ADTS frames from 300, ADTS wins. At equal offsets the
        // container considered first stays.
        if (offset >= 0 && (best.container == Container::Unknown || size_t(offset) < best.start))
            best = {c, size_t(offset), true};
    };
    consider(FindMp3Sync(data, size), Container::Mp3);
    consider(FindAdtsSync(data, size), Container::Adts);
    consider(FindOggPages(data, size), Container::Ogg);
    consider(FindMp4Start(data, size), Container::Mp4);  // fMP4 with its init section repeated
    if (best.container == Container::Unknown) best.conclusive = at_end || size >= kEnoughBytes;
    return best;
}

Container ContainerFromContentType(const std::string& content_type) {
    const std::string t = ascii::Lower(content_type);
    // Matches parts of the text, so parameters after the type do no harm and audio/aacp counts as
    // AAC. The first match decides.
    if (t.find("mpeg") != std::string::npos || t.find("mp3") != std::string::npos) return Container::Mp3;
    if (t.find("aac") != std::string::npos) return Container::Adts;
    if (t.find("ogg") != std::string::npos || t.find("opus") != std::string::npos) return Container::Ogg;
    if (t.find("mp4") != std::string::npos || t.find("m4a") != std::string::npos) return Container::Mp4;
    return Container::Unknown;
}

}  // namespace kw

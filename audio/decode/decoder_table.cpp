#include "decode/decoder_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decode/undecoded_limit.h"
#include "kwaudio.h"

namespace kw {

namespace {

// The first packet of an Ogg stream's first page starts with `magic`.
bool OggStartsWith(std::span<const uint8_t> head, std::string_view magic) {
    constexpr size_t kPageHeader = 27;
    if (head.size() < kPageHeader || std::memcmp(head.data(), "OggS", 4) != 0) return false;
    const size_t packet = kPageHeader + head[26];
    return head.size() >= packet + magic.size() && std::memcmp(head.data() + packet, magic.data(), magic.size()) == 0;
}

bool TakesMp3(Container c, std::span<const uint8_t>) { return c == Container::Mp3; }
bool TakesAdts(Container c, std::span<const uint8_t>) { return c == Container::Adts; }
bool TakesVorbis(Container c, std::span<const uint8_t> head) {
    return c == Container::Ogg && OggStartsWith(head, "\x01vorbis");
}
bool TakesOpus(Container c, std::span<const uint8_t> head) { return c == Container::Ogg && OggStartsWith(head, "OpusHead"); }
bool TakesAny(Container, std::span<const uint8_t>) { return true; }

const std::array<DecoderRow, 5> kRows = {{
    {"mpg123", &TakesMp3, &OpenMpg123Decoder},
    {"faad2", &TakesAdts, &OpenFaadDecoder},
    {"vorbis", &TakesVorbis, &OpenVorbisDecoder},
    {"opus", &TakesOpus, &OpenOpusDecoder},
    {"ffmpeg", &TakesAny, &OpenFfmpegDecoder},  // MPEG-TS, MP4, FLAC in Ogg, the unknown
}};

// What every row reads through: the bytes peeked for the probe first, then the
// source; counts what was read and ends the stream when too much of it decodes
// to nothing (UndecodedLimit).
struct TableInput {
    Decoder::ReadFn read;
    std::vector<uint8_t> head;
    size_t head_pos = 0;
    UndecodedLimit limit;
    uint64_t bytes = 0;

    int Read(uint8_t* buf, int size) {
        if (limit.Exceeded() || size <= 0) return 0;
        int n;
        auto began = UndecodedLimit::Clock::now();
        if (head_pos < head.size()) {
            n = int(std::min(head.size() - head_pos, size_t(size)));
            std::memcpy(buf, head.data() + head_pos, size_t(n));
            head_pos += size_t(n);
            if (head_pos == head.size()) std::vector<uint8_t>().swap(head);
        } else {
            n = read(buf, size);
        }
        if (n > 0) {
            limit.Count(buf, size_t(n), began, UndecodedLimit::Clock::now());
            bytes += uint64_t(n);
        }
        return n;
    }

    // Reads until the first Ogg page's first packet start is at hand (or the
    // source ends). False when the source was aborted.
    bool PeekOggStart() {
        constexpr size_t kWanted = 27 + 255 + 8;  // page header, segment table, packet magic
        constexpr int kChunk = 512;
        while (head.size() < kWanted) {
            const size_t old = head.size();
            head.resize(old + kChunk);
            const int n = read(head.data() + old, kChunk);
            head.resize(old + size_t(std::max(n, 0)));
            if (n < 0) return false;
            if (n == 0) break;
            if (head.size() >= 27 && head.size() >= 27 + size_t(head[26]) + 8) break;
        }
        return true;
    }
};

// A row's decoder with the table's input around it.
class TableDecoder final : public Decoder {
public:
    TableDecoder(std::unique_ptr<Decoder> inner, std::shared_ptr<TableInput> input, const char* name)
        : inner_(std::move(inner)), input_(std::move(input)), info_(inner_->Info()) {
        info_.decoder = name;
    }
    bool Decode(std::vector<float>& out) override {
        const size_t before = out.size();
        const bool more = inner_->Decode(out);
        if (out.size() > before) input_->limit.FrameDecoded();
        return more;
    }
    std::vector<float> TakePending() override { return inner_->TakePending(); }
    const DecoderInfo& Info() const override { return info_; }
    bool TakeTitle(std::string& title) override { return inner_->TakeTitle(title); }
    uint64_t BytesRead() const override { return input_->bytes; }

private:
    std::unique_ptr<Decoder> inner_;  // reads through input_: goes first
    std::shared_ptr<TableInput> input_;
    DecoderInfo info_;
};

}  // namespace

std::span<const DecoderRow> DecoderTable() { return kRows; }

const DecoderRow& PickDecoder(Container container, std::span<const uint8_t> head) {
    for (const DecoderRow& row : kRows)
        if (row.probe(container, head)) return row;
    return kRows.back();
}

std::unique_ptr<Decoder> Decoder::Open(ReadFn read, Container container, int& error) {
    auto input = std::make_shared<TableInput>();
    input->read = std::move(read);
    if (container == Container::Ogg && !input->PeekOggStart()) {
        error = KW_ERROR_FILEFORM;
        return nullptr;
    }
    const DecoderRow& row = PickDecoder(container, input->head);
    auto inner = row.open([input](uint8_t* buf, int size) { return input->Read(buf, size); }, container, error);
    if (!inner) return nullptr;
    input->limit.FrameDecoded();  // the first audio is out
    input->limit.StartTiming();
    return std::make_unique<TableDecoder>(std::move(inner), std::move(input), row.name);
}

}  // namespace kw

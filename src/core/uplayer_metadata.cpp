// The stream's metadata in the player core: codec and bit rate, the
// station's own name, the running title and its notification.
#include <algorithm>
#include <cstring>

#include "ascii_text.h"
#include "ubass.h"
#include "uplayer_core.h"
#include "uradiobrowser.h"
#include "ucore_text.h"
#include "utitle_clean.h"

namespace {

// The leading `maxChars` UTF-8 characters of `text`; a character is never split.
std::string FirstChars(const std::string& text, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool startsChar = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsChar && chars++ == maxChars) return text.substr(0, i);
    }
    return text;
}

// A plain decimal number, or 0.
int32_t ParseKbits(const std::string& text) {
    const std::string digits = Trim(text);
    if (digits.empty() || digits.size() > 9) return 0;
    for (char c : digits)
        if (!ascii::IsDigit(c)) return 0;
    return static_cast<int32_t>(std::stol(digits));
}

// The bit rate the engine's decoder found, as text; empty when unknown (or
// the engine is older than the attribute).
std::string DecoderKbits(kw_handle channel) {
    float kbits = 0;
    if (Bass.ChannelGetAttribute == nullptr || !Bass.ChannelGetAttribute(channel, KW_ATTRIB_BITRATE, &kbits))
        return {};
    if (!(kbits >= 1.0f && kbits <= 9999.0f)) return {};
    return std::to_string(static_cast<int>(kbits + 0.5f));
}

std::string ExtensionOf(const std::string& codec) {
    if (codec == "AAC") return ".aac";
    if (codec == "OGG") return ".ogg";
    return ".mp3";
}

}  // namespace

std::string GetTagValue(const char* list, const std::string& name) {
    if (list == nullptr) return {};
    const std::string prefix = name + ":";
    for (const char* line = list; *line != '\0'; line += std::strlen(line) + 1) {
        const std::string entry(line);
        if (ascii::StartsWithNoCase(entry, prefix)) return Trim(entry.substr(prefix.size()));
    }
    return {};
}

std::string CodecName(uint32_t codecType) {
    switch (codecType) {
        case KW_CTYPE_MP3: return "MP3";
        case KW_CTYPE_OGG: return "OGG";
        case KW_CTYPE_AAC:
        case KW_CTYPE_MP4: return "AAC";
        default: return {};
    }
}

void TPlayerCore::ReadStreamInfo() {
    if (Conn.FLiveChannel == 0) return;
    kw_channel_info info{};
    const std::string codec =
        Bass.ChannelGetInfo(Conn.FLiveChannel, &info) ? CodecName(info.ctype) : std::string();

    std::string bitrate = GetTagValue(Bass.ChannelGetTags(Conn.FLiveChannel, KW_TAG_ICY), "icy-br");
    if (bitrate.empty()) bitrate = GetTagValue(Bass.ChannelGetTags(Conn.FLiveChannel, KW_TAG_HTTP), "icy-br");
    if (bitrate.empty()) bitrate = DecoderKbits(Conn.FLiveChannel);
    if (bitrate.empty()) bitrate = Conn.FCurrentStation.Bitrate;

    Meta.FStreamBitrate = ParseKbits(bitrate);
    Meta.FStreamExt = ExtensionOf(codec);
    Meta.FStreamInfo = codec;
    if (!bitrate.empty())
        Meta.FStreamInfo = codec.empty() ? bitrate + " kbit/s" : codec + "  \u00B7  " + bitrate + " kbit/s";
    Events.ShowStreamInfo(Meta.FStreamInfo);
    if (Conn.FNameFromStream) NameByStream();
}

void TPlayerCore::NameByStream() {
    std::string name = GetTagValue(Bass.ChannelGetTags(Conn.FLiveChannel, KW_TAG_ICY), "icy-name");
    if (name.empty()) name = GetTagValue(Bass.ChannelGetTags(Conn.FLiveChannel, KW_TAG_HTTP), "icy-name");
    name = CleanDirectoryText(name);
    if (name.empty() || name == Conn.FCurrentStation.Name) return;
    RenameCurrentStation({name, Conn.FCurrentStation.Url, {}});
    Conn.FNameFromStream = true;  // a later connection may bring a better name
}

void TPlayerCore::PollStreamTitle() {
    if (Conn.FLiveChannel == 0) return;
    // The engine read the title from whatever carried it; it is used as it
    // comes, but for direction controls, which would turn rows and file names around.
    const char* heard = Bass.ChannelGetTags(Conn.FLiveChannel, KW_TAG_TITLE);
    // Cleaned once here, so the ticker, the notification and the file names
    // agree; what is no song (the station's name, an ad marker) leaves the
    // running title as it is.
    const TCleanTitle clean =
        CleanTitle(heard != nullptr ? WithoutBidiControls(heard) : "", Conn.FCurrentStation.Name);
    if (clean.Ignore) return;
    const std::string title = clean.Text();
    Meta.FStreamTitle = title;
    FRecording.TitleChanged(Conn.FLiveChannel, title);
    // A buffer (timeshift, or the look-back while live) keeps where titles begin.
    if (Ts.FTimeshift && (Ts.FTsTitles.empty() || Ts.FTsTitles.back() != title)) AddTitleMark(title, LiveSeconds());
    if (Ts.FPlayMode != pmLive) return;
    HearTitle(title, true);
    // Heard live: the buffer's newest mark is announced (see HearBufferedTitle).
    if (Ts.FTimeshift && !Ts.FTsTitleTimes.empty() && title == Meta.FNotifiedTitle)
        Ts.FNotifiedMarkSeconds = std::max(Ts.FNotifiedMarkSeconds, Ts.FTsTitleTimes.back());
}

void TPlayerCore::HearTitle(const std::string& title, bool announce) {
    Events.ShowTicker(title.empty() ? Conn.FCurrentStation.Name : title);
    if (announce && !title.empty() && title != Meta.FNotifiedTitle) {
        Meta.FNotifiedTitle = title;
        // Artist and title on two lines where the title splits.
        const TCleanTitle song = CleanTitle(title, Conn.FCurrentStation.Name);
        const std::string body = song.Artist.empty() ? title : song.Artist + "\n" + song.Title;
        Events.TitleToNotify(FirstChars(Conn.FCurrentStation.Name, 60), FirstChars(body, 240));
    }
    AnnounceState();
}

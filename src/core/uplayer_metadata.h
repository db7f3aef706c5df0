// What the player core knows of the live stream: its running title, the
// title last announced on the desktop, codec and bit rate. Changed only by
// the core as it hears the stream. Thread: GUI only.
#pragma once

#include <cstdint>
#include <string>

class TStreamMetadata {
public:
    const std::string& StreamTitle() const { return FStreamTitle; }
    const std::string& NotifiedTitle() const { return FNotifiedTitle; }
    int32_t StreamBitrate() const { return FStreamBitrate; }  // kbit/s, 0: unknown
    const std::string& StreamExt() const { return FStreamExt; }  // the file extension of its format
    const std::string& StreamInfo() const { return FStreamInfo; }  // codec and bit rate as shown

private:
    friend class TPlayerCore;
    friend class TPlayerCoreTestAccess;

    std::string FStreamTitle;
    std::string FNotifiedTitle;
    int32_t FStreamBitrate = 0;
    std::string FStreamExt = ".mp3";
    std::string FStreamInfo;
};

// A scriptable stand-in for the audio libraries, installed into the player's
// function table. Thread-safe: connect and timeshift-open threads call it too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ubass.h"

class FakeBass {
public:
    struct Channel {
        bool FromUrl = false;
        std::string Url;                // StreamCreateURL address
        const kw_file_procs* Procs = nullptr;  // StreamCreateFileUser
        void* FileUser = nullptr;
        kw_download_proc* Download = nullptr;
        void* DownloadUser = nullptr;
        uint32_t Active = KW_ACTIVE_STOPPED;  // what ChannelIsActive reports
        bool Played = false;            // ChannelPlay was called
        bool Paused = false;
        bool Stopped = false;
        float Volume = 1.0f;
        std::string HttpTags, IcyTags;  // NUL-separated lines, "" = absent
        std::string Meta;               // "" = absent
        std::string Title;              // the TITLE tag last made from Meta
        uint32_t CodecType = KW_CTYPE_MP3;
        float Kbits = 0;                // the decoder's bit rate, 0 = unknown
        uint64_t Position = 0;          // byte position reported
        // Stream bytes of the heard title's start and of what is heard (~0: not known).
        uint64_t TitleStreamByte = ~uint64_t{0}, HeardStreamByte = ~uint64_t{0};
        bool HasData = true;            // ChannelGetData answers
        int DataReads = 0;              // ChannelGetData calls (the spectrum's analysis)
    };
    // How StreamCreateURL answers an address.
    struct UrlScript {
        bool Succeeds = true;
        int Error = KW_ERROR_TIMEOUT;   // when it fails
        bool Throws = false;            // the open ends in std::bad_alloc
        std::string Cause;              // KW_TAG_OPEN_FAILURE after a failure, "" = absent
        std::string HttpTags, IcyTags, Meta;
        uint32_t CodecType = KW_CTYPE_MP3;
        float Kbits = 0;
    };

    static FakeBass& Instance();
    // Forgets everything and installs the fake table (LoadBass then succeeds).
    void Install();
    void Reset();
    TBassTable Table() const;

    // ---- scripting ----
    void ScriptUrl(const std::string& url, const UrlScript& script);
    void SetDefaultUrlScript(const UrlScript& script);
    // While held, StreamCreateURL / StreamCreateFileUser block until released.
    void HoldOpens(bool hold);
    void SetInitSucceeds(bool ok);
    void SetEncoderFails(int error);  // 0 = encoder starts
    // How Encode_Stop ends: whether the "encoder" has written its output file
    // (the last double-quoted path of the command line), and whether the stop
    // reports success. Defaults: writes, succeeds.
    void SetEncoderWritesFile(bool writes);
    void SetEncoderStopFails(bool fails);
    // While held, Encode_Stop blocks until released (a lame that takes long).
    void HoldEncoderStops(bool hold);
    int BlockedEncoderStops() const;
    int EncodersRunningAtFree() const;  // -1 until Free is called
    void SetActive(kw_handle h, uint32_t state);
    // Playing channels report KW_ERROR_DRIVER: the sound device went away.
    void SetDeviceLost(bool lost);
    void SetMeta(kw_handle h, const std::string& meta);
    void SetPosition(kw_handle h, uint64_t bytes);
    // KW_POS_TITLE_STREAM and KW_POS_STREAM (~0: not known).
    void SetStreamBytes(kw_handle h, uint64_t titleStart, uint64_t heard);
    void SetFileOpenSucceeds(bool ok);

    // ---- inspection ----
    int CreateUrlCalls() const;
    int CancelledOpens() const;       // opens that ended cancelled by StreamCancelOpens
    int PendingOpens() const;         // calls blocked by HoldOpens
    std::vector<std::string> CreatedUrls() const;
    bool Exists(kw_handle h) const;   // created and not freed
    Channel Get(kw_handle h) const;   // copy; default Channel when unknown
    std::vector<kw_handle> LiveHandles() const;
    std::vector<kw_handle> FreedHandles() const;
    kw_handle LastHandle() const;
    std::vector<std::string> EncoderCommands() const;      // running encoders
    std::vector<std::string> EncoderHistory() const;       // every started command line
    std::vector<kw_handle> RunningEncoders() const;
    int GlobalVolume() const;         // last config 5 value, -1 if never set
    std::map<uint32_t, uint32_t> Config() const;
    bool Initialised() const;

    // Used by the C trampolines.
    struct Impl;

private:
    FakeBass() = default;
    mutable std::mutex Lock;
    std::condition_variable OpenGate;
    bool Holding = false;
    int Pending = 0;
    bool InitOk = true;
    bool InitCalled = false;
    bool FileOpenOk = true;
    bool DeviceGone = false;
    int EncoderError = 0;
    bool EncoderWrites = true;
    bool EncoderStopFails = false;
    bool HoldingStops = false;
    int BlockedStops = 0;
    int RunningAtFree = -1;
    std::condition_variable StopGate;
    kw_handle NextHandle = 100;
    int UrlCalls = 0;
    int CancelCalls = 0;
    int Cancelled = 0;
    std::vector<std::string> Urls;
    std::map<std::string, UrlScript> Scripts;
    UrlScript DefaultScript;
    std::map<kw_handle, Channel> Channels;
    std::vector<kw_handle> Freed;
    std::map<kw_handle, std::string> Encoders;
    std::vector<std::string> EncoderLog;
    std::map<uint32_t, uint32_t> Configs;
    int LastError = 0;
    std::string LastCause;  // of the latest failed URL open (one connect at a time in tests)
    friend struct Impl;
};

/*
 * Answers the player's audio function table from maps and flags in memory, so a test needs neither
 * a sound device nor a network. A test sets the outcomes first, the player then calls the table's
 * functions, and the test reads back what they recorded. Player and test threads meet in the one
 * instance, whose mutex guards the state. Opens and encoder stops can be held on two condition
 * variables, which lets a test act while such a call is in progress. Handles for channels and
 * encoders come from one rising counter.
 */
#include "fake_bass.h"

#include <new>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "base/title_text.h"

// The table holds plain function pointers without a context argument, so these are static and
// reach their state through the singleton. Being nested in FakeBass gives them access to its
// private members.
struct FakeBass::Impl {
    static FakeBass& F() { return FakeBass::Instance(); }

    static kw_bool SetConfig(uint32_t option, uint32_t value) {
        std::lock_guard g(F().Lock);
        F().Configs[option] = value;
        return 1;
    }
    // InitCalled is set even when the scripted result is failure, so Initialised() tells that Init
    // was tried, not that it worked.
    static kw_bool Init(int, uint32_t, uint32_t, void*, const void*) {
        std::lock_guard g(F().Lock);
        F().InitCalled = true;
        return F().InitOk ? 1 : 0;
    }
    // Takes the number of running encoders at this moment and leaves them in the map. With two
    // started and one stopped, RunningAtFree becomes 1; a clean shutdown gives 0, which differs
    // from the -1 of no call.
    static kw_bool Free() {
        std::lock_guard g(F().Lock);
        F().InitCalled = false;
        F().RunningAtFree = int(F().Encoders.size());
        return 1;
    }
    // One value shared by all threads; reading it does not clear it.
    static int ErrorGetCode() {
        std::lock_guard g(F().Lock);
        return F().LastError;
    }
    static kw_handle PluginLoad(const char*, uint32_t) { return 0; }

    // Blocks while opens are held; called with the lock taken.
    static void WaitGate(std::unique_lock<std::mutex>& lk) {
        // Pending counts the calls inside the wait. The wait gives up the mutex, so other calls
        // and the test's setters go on meanwhile. With the gate open, the count rises and falls
        // under one hold of the lock and nobody else sees it.
        auto& f = F();
        ++f.Pending;
        f.OpenGate.wait(lk, [&] { return !f.Holding; });
        --f.Pending;
    }

    // The call and its address are recorded before the gate, so a test can see them while the open
    // is held. The script is looked up after the gate, so one set during the hold still applies.
    static kw_handle StreamCreateURL(const char* url, uint32_t, uint32_t, kw_download_proc* proc,
                                     void* user) {
        auto& f = F();
        std::unique_lock lk(f.Lock);
        ++f.UrlCalls;
        f.Urls.push_back(url ? url : "");
        // Comparing counts ties a cancel to the opens it met: with 2 cancels at entry and 3 after
        // the gate this open is cancelled, while the two earlier ones have no effect on it.
        const int cancelsBefore = f.CancelCalls;
        WaitGate(lk);
        // Cleared for each open that passes the gate, so a cancelled or successful one does not
        // show the cause of an earlier failure.
        f.LastCause.clear();
        if (f.CancelCalls != cancelsBefore) {
            ++f.Cancelled;
            f.LastError = KW_ERROR_CANCELED;
            return 0;
        }
        auto it = f.Scripts.find(url ? url : "");
        const UrlScript script = it != f.Scripts.end() ? it->second : f.DefaultScript;
        // Unwinding releases the lock; no channel has been made and LastError keeps its value.
        if (script.Throws) throw std::bad_alloc();
        if (!script.Succeeds) {
            f.LastError = script.Error;
            f.LastCause = script.Cause;
            return 0;
        }
        // The script is copied into the channel, so changing the script later leaves open channels
        // as they are. The download callback is kept for the test to fetch with Get and call
        // itself.
        Channel c;
        c.FromUrl = true;
        c.Url = url ? url : "";
        c.Download = proc;
        c.DownloadUser = user;
        c.HttpTags = script.HttpTags;
        c.IcyTags = script.IcyTags;
        c.Meta = script.Meta;
        c.CodecType = script.CodecType;
        c.Kbits = script.Kbits;
        kw_handle h = f.NextHandle++;
        f.Channels[h] = c;
        f.LastError = 0;
        return h;
    }
    // Shares the gate with URL opens but does not look at cancels. The procs pointer is stored,
    // not the table behind it, so that table must live until the stream is freed. A failed open
    // stores nothing and does not call close.
    static kw_handle StreamCreateFileUser(uint32_t, uint32_t, const kw_file_procs* procs, void* user) {
        auto& f = F();
        std::unique_lock lk(f.Lock);
        WaitGate(lk);
        if (!f.FileOpenOk) {
            f.LastError = KW_ERROR_FILEFORM;
            return 0;
        }
        Channel c;
        c.Procs = procs;
        c.FileUser = user;
        kw_handle h = f.NextHandle++;
        f.Channels[h] = c;
        return h;
    }
    // Takes no lock, since the mutex is not recursive: the caller must hold it, and may use the
    // pointer only while it does, because another thread can erase the channel afterwards.
    static Channel* Find(kw_handle h) {
        auto it = F().Channels.find(h);
        return it == F().Channels.end() ? nullptr : &it->second;
    }
    // Opens in progress fail with KW_ERROR_CANCELED once let through.
    static kw_bool StreamCancelOpens() {
        // Wakes nobody, as the gate does not depend on this count; a held open goes on when the
        // hold ends.
        std::lock_guard g(F().Lock);
        ++F().CancelCalls;
        return 1;
    }
    // The callbacks are copied out because erasing destroys the record, and close runs after the
    // lock is released, so that it may call back into this table without a deadlock. A second free
    // of the same handle finds nothing and returns 0, so close is not repeated.
    static kw_bool StreamFree(kw_handle h) {
        const kw_file_procs* procs = nullptr;
        void* user = nullptr;
        {
            std::lock_guard g(F().Lock);
            auto it = F().Channels.find(h);
            if (it == F().Channels.end()) return 0;
            procs = it->second.Procs;
            user = it->second.FileUser;
            F().Channels.erase(it);
            F().Freed.push_back(h);
        }
        // Like the real engine: a user-file stream closes its file when freed.
        if (procs && procs->close) procs->close(user);
        return 1;
    }
    // Played and Stopped are history and stay set once true; Paused is cleared here, and Active
    // holds the present state.
    static kw_bool ChannelPlay(kw_handle h, kw_bool) {
        std::lock_guard g(F().Lock);
        Channel* c = Find(h);
        if (!c) return 0;
        c->Played = true;
        c->Paused = false;
        c->Active = KW_ACTIVE_PLAYING;
        return 1;
    }
    static kw_bool ChannelStop(kw_handle h) {
        std::lock_guard g(F().Lock);
        Channel* c = Find(h);
        if (!c) return 0;
        c->Stopped = true;
        c->Active = KW_ACTIVE_STOPPED;
        return 1;
    }
    static kw_bool ChannelPause(kw_handle h) {
        std::lock_guard g(F().Lock);
        Channel* c = Find(h);
        if (!c) return 0;
        c->Paused = true;
        c->Active = KW_ACTIVE_PAUSED;
        return 1;
    }
    // Sets LastError on each call, to 0 as well, so the caller must read it right after. A lost
    // device shows only on a playing channel: a paused one still reports its state with error 0.
    // An unknown handle counts as stopped.
    static uint32_t ChannelIsActive(kw_handle h) {
        std::lock_guard g(F().Lock);
        Channel* c = Find(h);
        const uint32_t state = c ? c->Active : KW_ACTIVE_STOPPED;
        F().LastError = state == KW_ACTIVE_PLAYING && F().DeviceGone ? KW_ERROR_DRIVER : 0;
        return state;
    }
    // Handle 0 with KW_TAG_OPEN_FAILURE asks about the last failed URL open, which has no channel.
    // The pointers returned lead into stored strings, so they hold only until that string changes
    // or the channel is freed.
    static const char* ChannelGetTags(kw_handle h, uint32_t tags) {
        std::lock_guard g(F().Lock);
        if (h == 0 && tags == KW_TAG_OPEN_FAILURE) return F().LastCause.empty() ? nullptr : F().LastCause.c_str();
        Channel* c = Find(h);
        if (!c) return nullptr;
        // The title is stored in the channel because the returned pointer must outlive this call;
        // the next title request overwrites it.
        if (tags == KW_TAG_TITLE) {
            // The title from the scripted ICY text, read as the engine reads it.
            c->Title = kw::PlainTitle(kw::IcyTitleValue(c->Meta));
            return c->Title.empty() ? nullptr : c->Title.c_str();
        }
        // An empty string is reported as null, meaning the tag is absent. NUL separators inside
        // the string stay in the buffer behind the pointer.
        const std::string* s = tags == KW_TAG_HTTP ? &c->HttpTags
                               : tags == KW_TAG_ICY ? &c->IcyTags
                               : tags == KW_TAG_META ? &c->Meta
                                                     : nullptr;
        return s && !s->empty() ? s->c_str() : nullptr;
    }
    static kw_bool ChannelGetInfo(kw_handle h, kw_channel_info* info) {
        std::lock_guard g(F().Lock);
        Channel* c = Find(h);
        if (!c || !info) return 0;
        *info = kw_channel_info{44100, 2, 0, c->CodecType};
        return 1;
    }
    // Reads are counted before the checks, so refused requests count too. An accepted one fills
    // 128 floats falling from 0.5 through 0.25 to about 0.0039 and returns 512 bytes, so the
    // buffer must hold that much.
    static uint32_t ChannelGetData(kw_handle h, void* buffer, uint32_t length) {
        std::lock_guard g(F().Lock);
        Channel* c = Find(h);
        if (c) ++c->DataReads;
        if (!c || !c->HasData || length != KW_DATA_FFT256) return 0xFFFFFFFFu;
        float* out = static_cast<float*>(buffer);
        for (int i = 0; i < 128; ++i) out[i] = 0.5f / float(i + 1);
        return 128 * sizeof(float);
    }
    static kw_bool ChannelSetAttribute(kw_handle h, uint32_t attrib, float value) {
        std::lock_guard g(F().Lock);
        Channel* c = Find(h);
        if (!c || attrib != KW_ATTRIB_VOL) return 0;
        c->Volume = value;
        return 1;
    }
    // A bit rate of 0 is still a successful answer; the caller has to treat it as unknown.
    static kw_bool ChannelGetAttribute(kw_handle h, uint32_t attrib, float* value) {
        std::lock_guard g(F().Lock);
        Channel* c = Find(h);
        if (!c || !value) return 0;
        if (attrib == KW_ATTRIB_VOL) *value = c->Volume;
        else if (attrib == KW_ATTRIB_BITRATE) *value = c->Kbits;
        else return 0;
        return 1;
    }
    // All bits set means no position. An unknown handle, another mode and an unset stream byte all
    // end there, and only then is LastError written.
    static kw_qword ChannelGetPosition(kw_handle h, uint32_t mode) {
        std::lock_guard g(F().Lock);
        Channel* c = Find(h);
        kw_qword at = ~kw_qword{0};  // no frame positions of titles
        if (c && mode == KW_POS_BYTE) at = c->Position;
        if (c && mode == KW_POS_TITLE_STREAM) at = c->TitleStreamByte;
        if (c && mode == KW_POS_STREAM) at = c->HeardStreamByte;
        if (at == ~kw_qword{0}) F().LastError = KW_ERROR_NOTAVAIL;
        return at;
    }
    // Float stereo at 44100 Hz makes 352800 bytes a second, so position 705600 gives 2.0 seconds,
    // whatever the handle.
    static double ChannelBytes2Seconds(kw_handle, kw_qword pos) {
        return double(pos) / (44100.0 * 2 * sizeof(float));
    }
    // The channel must exist at the start, but the encoder is not tied to it afterwards: freeing
    // the channel leaves the encoder running. Refused starts enter neither Encoders nor
    // EncoderLog.
    static kw_handle EncodeStart(kw_handle channel, const char* cmd, uint32_t, kw_encode_proc*, void*) {
        std::lock_guard g(F().Lock);
        if (!Find(channel)) {
            F().LastError = KW_ERROR_HANDLE;
            return 0;
        }
        if (F().EncoderError) {
            F().LastError = F().EncoderError;
            return 0;
        }
        kw_handle h = F().NextHandle++;
        F().Encoders[h] = cmd ? cmd : "";
        F().EncoderLog.push_back(cmd ? cmd : "");
        return h;
    }
    // The gate comes before the lookup, so a held encoder still counts as running. If two threads
    // stop the same handle, the second finds it gone and gets KW_ERROR_HANDLE.
    static kw_bool EncodeStop(kw_handle h) {
        auto& f = F();
        std::unique_lock lk(f.Lock);
        ++f.BlockedStops;
        f.StopGate.wait(lk, [&] { return !f.HoldingStops; });
        --f.BlockedStops;
        auto it = f.Encoders.find(h);
        if (it == f.Encoders.end()) {
            f.LastError = KW_ERROR_HANDLE;
            return 0;
        }
        // Copied because the erase destroys the stored string. The encoder is removed even when
        // the stop is scripted to fail.
        const std::string command = it->second;
        f.Encoders.erase(it);
        // Independent of the stop's result: a failing stop can leave a file, and a successful one
        // can leave none.
        if (f.EncoderWrites) WriteOutput(command);
        f.LastError = f.EncoderStopFails ? KW_ERROR_ENCODER : KW_OK;
        return f.EncoderStopFails ? 0 : 1;
    }
    // What lame leaves: some bytes in the file named last on its command line.
    static void WriteOutput(const std::string& command) {
        // Finds the last quoted part from the back. In lame - "/tmp/a.mp3" the quotes are at 7 and
        // 18, so the 10 characters from 8 are the path. A quote at 0 has no partner, and close - 1
        // would wrap round there.
        const size_t close = command.rfind('"');
        const size_t open = close == std::string::npos || close == 0 ? std::string::npos
                                                                      : command.rfind('"', close - 1);
        if (open == std::string::npos) return;
        // Opened for appending, so a file already there keeps its content and grows by 15 bytes.
        std::ofstream(command.substr(open + 1, close - open - 1), std::ios::binary | std::ios::app)
            << "fake mp3 frames";
    }
};

FakeBass& FakeBass::Instance() {
    static FakeBass instance;
    return instance;
}

// Resetting first means that calls through the new table start from the defaults.
void FakeBass::Install() {
    Reset();
    InstallFakeBass(Table());
}

// Opens both gates, so threads held by an earlier test can leave. Pending and BlockedStops are not
// zeroed, as those threads still count themselves down and would push them below 0. NextHandle
// goes on too, so an old handle cannot name a new channel. Channels are dropped without calling
// their close callbacks.
void FakeBass::Reset() {
    std::lock_guard g(Lock);
    Holding = false;
    OpenGate.notify_all();
    InitOk = true;
    InitCalled = false;
    FileOpenOk = true;
    DeviceGone = false;
    EncoderError = 0;
    EncoderWrites = true;
    EncoderStopFails = false;
    HoldingStops = false;
    StopGate.notify_all();
    RunningAtFree = -1;
    UrlCalls = 0;
    CancelCalls = 0;
    Cancelled = 0;
    Urls.clear();
    Scripts.clear();
    DefaultScript = UrlScript{};
    Channels.clear();
    Freed.clear();
    Encoders.clear();
    EncoderLog.clear();
    Configs.clear();
    LastError = 0;
    LastCause.clear();
}

TBassTable FakeBass::Table() const {
    TBassTable t;
    t.SetConfig = &Impl::SetConfig;
    t.Init = &Impl::Init;
    t.Free = &Impl::Free;
    t.ErrorGetCode = &Impl::ErrorGetCode;
    t.PluginLoad = &Impl::PluginLoad;
    t.StreamCreateURL = &Impl::StreamCreateURL;
    t.StreamCancelOpens = &Impl::StreamCancelOpens;
    t.StreamFree = &Impl::StreamFree;
    t.ChannelPlay = &Impl::ChannelPlay;
    t.ChannelStop = &Impl::ChannelStop;
    t.ChannelIsActive = &Impl::ChannelIsActive;
    t.ChannelGetTags = &Impl::ChannelGetTags;
    t.ChannelGetInfo = &Impl::ChannelGetInfo;
    t.ChannelGetData = &Impl::ChannelGetData;
    t.StreamCreateFileUser = &Impl::StreamCreateFileUser;
    t.ChannelPause = &Impl::ChannelPause;
    t.ChannelSetAttribute = &Impl::ChannelSetAttribute;
    t.ChannelGetAttribute = &Impl::ChannelGetAttribute;
    t.ChannelGetPosition = &Impl::ChannelGetPosition;
    t.ChannelBytes2Seconds = &Impl::ChannelBytes2Seconds;
    t.Encode_Start = &Impl::EncodeStart;
    t.Encode_Stop = &Impl::EncodeStop;
    return t;
}

void FakeBass::ScriptUrl(const std::string& url, const UrlScript& script) {
    std::lock_guard g(Lock);
    Scripts[url] = script;
}
void FakeBass::SetDefaultUrlScript(const UrlScript& script) {
    std::lock_guard g(Lock);
    DefaultScript = script;
}
// Several threads may wait at the gate, hence notify_all.
void FakeBass::HoldOpens(bool hold) {
    std::lock_guard g(Lock);
    Holding = hold;
    if (!hold) OpenGate.notify_all();
}
void FakeBass::SetInitSucceeds(bool ok) {
    std::lock_guard g(Lock);
    InitOk = ok;
}
void FakeBass::SetEncoderFails(int error) {
    std::lock_guard g(Lock);
    EncoderError = error;
}
void FakeBass::SetEncoderWritesFile(bool writes) {
    std::lock_guard g(Lock);
    EncoderWrites = writes;
}
void FakeBass::SetEncoderStopFails(bool fails) {
    std::lock_guard g(Lock);
    EncoderStopFails = fails;
}
void FakeBass::HoldEncoderStops(bool hold) {
    std::lock_guard g(Lock);
    HoldingStops = hold;
    if (!hold) StopGate.notify_all();
}
// Lets a test wait until a stop has reached the gate before it goes on.
int FakeBass::BlockedEncoderStops() const {
    std::lock_guard g(Lock);
    return BlockedStops;
}
int FakeBass::EncodersRunningAtFree() const {
    std::lock_guard g(Lock);
    return RunningAtFree;
}
void FakeBass::SetFileOpenSucceeds(bool ok) {
    std::lock_guard g(Lock);
    FileOpenOk = ok;
}
void FakeBass::SetDeviceLost(bool lost) {
    std::lock_guard g(Lock);
    DeviceGone = lost;
}
// Changes only the reported state, not the Played, Paused and Stopped history; an unknown handle
// is ignored, as in the setters below.
void FakeBass::SetActive(kw_handle h, uint32_t state) {
    std::lock_guard g(Lock);
    if (auto* c = Impl::Find(h)) c->Active = state;
}
// The new text shows at the next tag request; a KW_TAG_META pointer obtained earlier must not be
// used after this.
void FakeBass::SetMeta(kw_handle h, const std::string& meta) {
    std::lock_guard g(Lock);
    if (auto* c = Impl::Find(h)) c->Meta = meta;
}
// Nothing here advances the position by itself, so playback progress is whatever the test sets.
void FakeBass::SetPosition(kw_handle h, uint64_t bytes) {
    std::lock_guard g(Lock);
    if (auto* c = Impl::Find(h)) c->Position = bytes;
}
void FakeBass::SetStreamBytes(kw_handle h, uint64_t titleStart, uint64_t heard) {
    std::lock_guard g(Lock);
    if (auto* c = Impl::Find(h)) {
        c->TitleStreamByte = titleStart;
        c->HeardStreamByte = heard;
    }
}
// Counts attempts, including held, cancelled and failed ones.
int FakeBass::CreateUrlCalls() const {
    std::lock_guard g(Lock);
    return UrlCalls;
}
int FakeBass::CancelledOpens() const {
    std::lock_guard g(Lock);
    return Cancelled;
}
int FakeBass::PendingOpens() const {
    std::lock_guard g(Lock);
    return Pending;
}
std::vector<std::string> FakeBass::CreatedUrls() const {
    std::lock_guard g(Lock);
    return Urls;
}
bool FakeBass::Exists(kw_handle h) const {
    std::lock_guard g(Lock);
    return Channels.count(h) != 0;
}
// A default Channel looks like a real stopped one, so use Exists to tell them apart.
FakeBass::Channel FakeBass::Get(kw_handle h) const {
    std::lock_guard g(Lock);
    auto it = Channels.find(h);
    return it == Channels.end() ? Channel{} : it->second;
}
// The map is sorted by handle and handles rise, so this is the order of creation.
std::vector<kw_handle> FakeBass::LiveHandles() const {
    std::lock_guard g(Lock);
    std::vector<kw_handle> out;
    for (const auto& [h, c] : Channels) out.push_back(h);
    return out;
}
std::vector<kw_handle> FakeBass::FreedHandles() const {
    std::lock_guard g(Lock);
    return Freed;
}
// The newest handle may be an encoder's as well as a channel's; before the first one this gives
// 99.
kw_handle FakeBass::LastHandle() const {
    std::lock_guard g(Lock);
    return NextHandle - 1;
}
// Ordered by handle like RunningEncoders, so the two lists match by index while no encoder starts
// or stops in between.
std::vector<std::string> FakeBass::EncoderCommands() const {
    std::lock_guard g(Lock);
    std::vector<std::string> out;
    for (const auto& [h, cmd] : Encoders) out.push_back(cmd);
    return out;
}
std::vector<kw_handle> FakeBass::RunningEncoders() const {
    std::lock_guard g(Lock);
    std::vector<kw_handle> out;
    for (const auto& [h, cmd] : Encoders) out.push_back(h);
    return out;
}
std::vector<std::string> FakeBass::EncoderHistory() const {
    std::lock_guard g(Lock);
    return EncoderLog;
}
int FakeBass::GlobalVolume() const {
    std::lock_guard g(Lock);
    auto it = Configs.find(KW_CONFIG_GVOL_STREAM);
    return it == Configs.end() ? -1 : int(it->second);
}
std::map<uint32_t, uint32_t> FakeBass::Config() const {
    std::lock_guard g(Lock);
    return Configs;
}
bool FakeBass::Initialised() const {
    std::lock_guard g(Lock);
    return InitCalled;
}

// Binding to the audio libraries, loaded at run time from the program folder.
#include "ubass.h"

#include <dlfcn.h>

TBassTable Bass;

namespace {

const char* const BassMissingText =
    "Die Datei libbass.so konnte nicht geladen werden.\n"
    "Sie muss im selben Ordner wie der Player liegen und zur 64-Bit-Version passen.";
const char* const BassEncMissingText =
    "Die Datei libbassenc.so konnte nicht geladen werden.\n"
    "Sie muss im selben Ordner wie der Player liegen und zur 64-Bit-Version passen.";

// Set while a test has installed its own table.
bool FakeInstalled = false;

// Looks `name` up in `library` only; a miss leaves the slot empty and is
// appended to `missing` after one blank.
template <typename Function>
void Resolve(void* library, const char* name, Function& slot, std::string& missing) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        slot = nullptr;
        missing += ' ';
        missing += name;
        return;
    }
    slot = reinterpret_cast<Function>(symbol);
}

// Lookups in table order: 19 functions of the engine, then the encoder's two.
void ResolveAll(void* bass, void* bassEnc, TBassTable& table, std::string& missing) {
    Resolve(bass, "BASS_SetConfig", table.SetConfig, missing);
    Resolve(bass, "BASS_Init", table.Init, missing);
    Resolve(bass, "BASS_Free", table.Free, missing);
    Resolve(bass, "BASS_ErrorGetCode", table.ErrorGetCode, missing);
    Resolve(bass, "BASS_PluginLoad", table.PluginLoad, missing);
    Resolve(bass, "BASS_StreamCreateURL", table.StreamCreateURL, missing);
    Resolve(bass, "BASS_StreamCancelOpens", table.StreamCancelOpens, missing);
    Resolve(bass, "BASS_StreamFree", table.StreamFree, missing);
    Resolve(bass, "BASS_ChannelPlay", table.ChannelPlay, missing);
    Resolve(bass, "BASS_ChannelStop", table.ChannelStop, missing);
    Resolve(bass, "BASS_ChannelIsActive", table.ChannelIsActive, missing);
    Resolve(bass, "BASS_ChannelGetTags", table.ChannelGetTags, missing);
    Resolve(bass, "BASS_ChannelGetInfo", table.ChannelGetInfo, missing);
    Resolve(bass, "BASS_ChannelGetData", table.ChannelGetData, missing);
    Resolve(bass, "BASS_StreamCreateFileUser", table.StreamCreateFileUser, missing);
    Resolve(bass, "BASS_ChannelPause", table.ChannelPause, missing);
    Resolve(bass, "BASS_ChannelSetAttribute", table.ChannelSetAttribute, missing);
    Resolve(bass, "BASS_ChannelGetPosition", table.ChannelGetPosition, missing);
    Resolve(bass, "BASS_ChannelBytes2Seconds", table.ChannelBytes2Seconds, missing);
    Resolve(bassEnc, "BASS_Encode_Start", table.Encode_Start, missing);
    Resolve(bassEnc, "BASS_Encode_Stop", table.Encode_Stop, missing);
}

}  // namespace

bool LoadBass(const std::string& folder, std::string& error) {
    error.clear();
    if (FakeInstalled) return true;

    // The handles are deliberately never closed: the table points into them
    // for the rest of the program.
    void* bass = dlopen((folder + "libbass.so").c_str(), RTLD_LAZY);
    if (bass == nullptr) {
        error = BassMissingText;
        return false;
    }
    void* bassEnc = dlopen((folder + "libbassenc.so").c_str(), RTLD_LAZY);
    if (bassEnc == nullptr) {
        error = BassEncMissingText;
        return false;
    }

    std::string missing;
    TBassTable table;
    ResolveAll(bass, bassEnc, table, missing);
    // Newer than the rest: an older engine without it only shows fewer bit rates.
    table.ChannelGetAttribute = reinterpret_cast<decltype(table.ChannelGetAttribute)>(
        dlsym(bass, "BASS_ChannelGetAttribute"));
    // Newer too: without it a title's file is cut when the title is shown.
    table.Encode_Split = reinterpret_cast<decltype(table.Encode_Split)>(dlsym(bassEnc, "BASS_Encode_Split"));
    // Newer too: without it a recording notices a dead encoder only when it stops.
    table.Encode_IsActive =
        reinterpret_cast<decltype(table.Encode_IsActive)>(dlsym(bassEnc, "BASS_Encode_IsActive"));
    Bass = table;
    if (missing.empty()) return true;
    error = "Die BASS-Dateien passen nicht zusammen (fehlende Funktionen:" + missing + ").";
    return false;
}

void InstallFakeBass(const TBassTable& fake) {
    Bass = fake;
    FakeInstalled = true;
}

void RemoveFakeBass() {
    Bass = TBassTable{};
    FakeInstalled = false;
}

// libbass.so as the player loads it: exactly the 20 functions are exported,
// and the encoder's hooks are reachable through them.
#include <dlfcn.h>

#include <set>
#include <sstream>

#include "base/engine_hooks.h"
#include "engine_support.h"

using namespace kwtest;

namespace {

// Compared as a whole set, so order does not matter, and either a missing or an additional export
// fails the test.
const std::set<std::string> kApi = {
    "BASS_SetConfig", "BASS_Init", "BASS_Free", "BASS_ErrorGetCode", "BASS_PluginLoad",
    "BASS_StreamCreateURL", "BASS_StreamCancelOpens", "BASS_StreamFree", "BASS_ChannelPlay", "BASS_ChannelStop",
    "BASS_ChannelIsActive", "BASS_ChannelGetTags", "BASS_ChannelGetInfo", "BASS_ChannelGetData",
    "BASS_StreamCreateFileUser", "BASS_ChannelPause", "BASS_ChannelSetAttribute", "BASS_ChannelGetAttribute",
    "BASS_ChannelGetPosition", "BASS_ChannelBytes2Seconds"};

const std::string kLibrary = std::string(KW_BIN_DIR) + "/libbass.so";

TEST(EngineExports, OnlyTheApiFunctionsAreExported) {
    std::string listing;
    ASSERT_EQ(ExitCode({"nm", "-D", "--defined-only", kLibrary}, &listing), 0);
    std::istringstream lines(listing);
    std::set<std::string> exported;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        // A line such as "0000000000001139 T BASS_Init" splits into address, type and name.
        // Uppercase T, D and B are global code, initialised data and zeroed data; other types,
        // such as weak symbols (W), are not compared.
        if (type == "T" || type == "D" || type == "B") exported.insert(name);
    }
    EXPECT_EQ(exported, kApi);
}

TEST(EngineExports, HooksComeThroughGetTags) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so the test reaches them
    // through dlsym on this handle.
    void* lib = dlopen(kLibrary.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using GetTags = const char* (*)(kw_handle, uint32_t);
    using ErrorGetCode = int (*)();
    auto get_tags = reinterpret_cast<GetTags>(dlsym(lib, "BASS_ChannelGetTags"));
    auto error_get_code = reinterpret_cast<ErrorGetCode>(dlsym(lib, "BASS_ErrorGetCode"));
    ASSERT_TRUE(get_tags && error_get_code);
    // The tag call is declared to return text, but for this tag the pointer is read as a table of
    // functions.
    auto hooks = reinterpret_cast<const kw_engine_hooks*>(get_tags(0, KW_TAG_ENGINE_HOOKS));
    ASSERT_NE(hooks, nullptr);
    // Checked before any call through the table, since another version could lay out its members
    // differently.
    ASSERT_EQ(hooks->version, KW_ENGINE_HOOKS_VERSION);
    // Set through the table and read through the export, which shows that both use the same error
    // state.
    hooks->set_error(KW_ERROR_PROCESS);
    EXPECT_EQ(error_get_code(), KW_ERROR_PROCESS);
    EXPECT_EQ(hooks->add_tap(1, nullptr, nullptr), 0u);
    hooks->remove_tap(42);  // unknown ids are ignored
    dlclose(lib);
}

}  // namespace

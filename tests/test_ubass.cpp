// LoadBass: the three failure messages, the table on success, the fake seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "programs.h"
#include "temp_folder.h"
#include "ubass.h"

namespace {

namespace fs = std::filesystem;

// The text shown to the user, word for word. A change of the wording in LoadBass has to be made
// here as well.
const std::string BassText =
    "Die Datei libbass.so konnte nicht geladen werden.\n"
    "Sie muss im selben Ordner wie der Player liegen und zur 64-Bit-Version passen.";
const std::string BassEncText =
    "Die Datei libbassenc.so konnte nicht geladen werden.\n"
    "Sie muss im selben Ordner wie der Player liegen und zur 64-Bit-Version passen.";

using kwtest::TempFolder;

// Builds `folder/library` exporting exactly the given function names.
void BuildLibrary(const TempFolder& folder, const std::string& library,
                  const std::vector<std::string>& functions) {
    const fs::path source = folder / (library + ".c");
    {
        // The block closes the stream and so writes the file out before the compiler reads it.
        std::ofstream out(source);
        // Written as C, so the exported names are exactly those given, without C++ mangling. The
        // bodies are empty because only the presence of a symbol matters.
        for (const auto& name : functions) out << "void " << name << "(void) {}\n";
        // Gives the source a declaration even when the list of functions is empty.
        out << "int kw_fixture_marker;\n";
    }
    // CC is handed over as a single argument, so it has to be a plain program name or path without
    // options.
    const std::string compiler = std::getenv("CC") ? std::getenv("CC") : "cc";
    // A fatal assertion leaves only this helper, not the test that called it, and is allowed only
    // in a function returning void.
    ASSERT_EQ(kwtest::ExitCode({compiler, "-shared", "-fPIC", "-o", (folder / library).string(),
                               source.string()}),
              0)
        << "the C compiler '" << compiler << "' is needed to build the fixture libraries";
}

// Note the swapped order: create_symlink takes the target first and the new link second.
void LinkTo(const TempFolder& folder, const std::string& name, const fs::path& target) {
    fs::create_symlink(target, folder / name);
}

// LoadBass fills the global table Bass, so it is reset after each test, whether a fake was
// installed or not. Otherwise one test's pointers would still be there in the next.
class LoadBassTest : public testing::Test {
protected:
    void TearDown() override { RemoveFakeBass(); }
};

TEST_F(LoadBassTest, MissingLibrariesGiveTheirMessages) {
    TempFolder empty;
    // Starts with some text to show that a failure replaces it.
    std::string error = "stale";
    EXPECT_FALSE(LoadBass(empty.Folder(), error));
    EXPECT_EQ(error, BassText);

    // This libbass.so lacks nearly all functions, yet the message is about libbassenc.so: a
    // missing file is reported ahead of missing functions.
    TempFolder onlyBass;
    BuildLibrary(onlyBass, "libbass.so", {"BASS_Init"});
    EXPECT_FALSE(LoadBass(onlyBass.Folder(), error));
    EXPECT_EQ(error, BassEncText);

    // A file that is not a loadable library counts as missing too.
    TempFolder broken;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // LoadBass opens it.
    std::ofstream(broken / "libbass.so") << "not a library";
    EXPECT_FALSE(LoadBass(broken.Folder(), error));
    EXPECT_EQ(error, BassText);
}

// The engine's 18 functions the player cannot do without.
const std::vector<std::string> EngineFunctions19 = {
    "BASS_SetConfig",          "BASS_Init",           "BASS_Free",
    "BASS_ErrorGetCode",       "BASS_PluginLoad",     "BASS_StreamCreateURL",
    "BASS_StreamCancelOpens",  "BASS_StreamFree",         "BASS_ChannelPlay",    "BASS_ChannelStop",
    "BASS_ChannelIsActive",    "BASS_ChannelGetTags", "BASS_ChannelGetInfo",
    "BASS_ChannelGetData",     "BASS_StreamCreateFileUser", "BASS_ChannelPause",
    "BASS_ChannelSetAttribute", "BASS_ChannelGetPosition", "BASS_ChannelBytes2Seconds"};

TEST_F(LoadBassTest, MissingFunctionsAreNamedInTableOrder) {
    struct Case {
        std::vector<std::string> bassFunctions;
        std::vector<std::string> encFunctions;
        std::string missing;
    };
    // Three names from the start, the middle and the end of the list are taken out, so the first
    // case can show the order of the report.
    std::vector<std::string> withoutSome = EngineFunctions19;
    std::erase(withoutSome, "BASS_Init");
    std::erase(withoutSome, "BASS_ChannelGetData");
    std::erase(withoutSome, "BASS_ChannelBytes2Seconds");

    // In the first case libbassenc.so exports only BASS_Encode_Stop, so BASS_Encode_Start joins
    // the three engine names and comes last. In the second the libraries hold each other's
    // functions, and everything counts as missing.
    const std::vector<Case> cases = {
        // Gaps in both libraries, reported in table order across both.
        {withoutSome, {"BASS_Encode_Stop"},
         " BASS_Init BASS_ChannelGetData BASS_ChannelBytes2Seconds BASS_Encode_Start"},
        // Each name counts only in its own library.
        {{"BASS_Encode_Start", "BASS_Encode_Stop"}, {"BASS_SetConfig"},
         " BASS_SetConfig BASS_Init BASS_Free BASS_ErrorGetCode BASS_PluginLoad"
         " BASS_StreamCreateURL BASS_StreamCancelOpens BASS_StreamFree BASS_ChannelPlay BASS_ChannelStop"
         " BASS_ChannelIsActive BASS_ChannelGetTags BASS_ChannelGetInfo BASS_ChannelGetData"
         " BASS_StreamCreateFileUser BASS_ChannelPause BASS_ChannelSetAttribute"
         " BASS_ChannelGetPosition BASS_ChannelBytes2Seconds BASS_Encode_Start BASS_Encode_Stop"},
        {EngineFunctions19, {"BASS_Encode_Start"}, " BASS_Encode_Stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        // A new folder for each case, so no library of the previous one is left in it.
        TempFolder folder;
        BuildLibrary(folder, "libbass.so", c.bassFunctions);
        BuildLibrary(folder, "libbassenc.so", c.encFunctions);
        std::string error;
        EXPECT_FALSE(LoadBass(folder.Folder(), error));
        // Each missing name brings its own leading space, which is why none follows the colon
        // here.
        EXPECT_EQ(error, "Die BASS-Dateien passen nicht zusammen (fehlende Funktionen:" +
                             c.missing + ").");
    }
}

// Three functions are optional: loading succeeds without them and their entries stay null, so code
// that uses them must check for null first.
TEST_F(LoadBassTest, AnEngineWithoutGetAttributeStillLoads) {
    TempFolder folder;
    BuildLibrary(folder, "libbass.so", EngineFunctions19);
    BuildLibrary(folder, "libbassenc.so", {"BASS_Encode_Start", "BASS_Encode_Stop"});
    std::string error;
    ASSERT_TRUE(LoadBass(folder.Folder(), error)) << error;
    EXPECT_EQ(Bass.ChannelGetAttribute, nullptr);
    EXPECT_EQ(Bass.Encode_Split, nullptr);
    EXPECT_EQ(Bass.Encode_IsActive, nullptr);
    EXPECT_NE(Bass.ChannelSetAttribute, nullptr);
}

TEST_F(LoadBassTest, RealLibrariesResolveEveryFunction) {
    // Through links, so the folder handed in is not the build folder itself.
    TempFolder folder;
    LinkTo(folder, "libbass.so", fs::path(KW_BIN_DIR) / "libbass.so");
    LinkTo(folder, "libbassenc.so", fs::path(KW_BIN_DIR) / "libbassenc.so");
    LinkTo(folder, "libkwdecode.so", fs::path(KW_BIN_DIR) / "libkwdecode.so");
    std::string error = "stale";
    ASSERT_TRUE(LoadBass(folder.Folder(), error)) << error;
    EXPECT_EQ(error, "");
    // The table must consist of nothing but pointers for the loop below to read it as an array.
    // The 24 are the 19 required engine functions, the two required encoder functions and the
    // three optional ones. Adding an entry means raising this number.
    static_assert(sizeof(TBassTable) == 24 * sizeof(void*));
    const void* const* slots = reinterpret_cast<const void* const*>(&Bass);
    for (size_t i = 0; i < sizeof(TBassTable) / sizeof(void*); ++i)
        EXPECT_NE(slots[i], nullptr) << "entry " << i;
    // A real call through the table, which shows more than a pointer that is not null. No BASS
    // call has failed so far, so the code is 0.
    EXPECT_EQ(Bass.ErrorGetCode(), 0);
}

// Only the address of this function is compared; its result plays no part.
int FakeErrorCode() { return 42; }

TEST_F(LoadBassTest, FakeTableIsKeptUntilRemoved) {
    // Entries that are not set stay null, which the check of SetConfig below relies on.
    TBassTable fake;
    fake.ErrorGetCode = &FakeErrorCode;
    InstallFakeBass(fake);
    std::string error = "stale";
    TempFolder empty;
    // The folder is empty, so success can only come from the fake: with one installed, LoadBass
    // leaves the table alone and clears the error.
    EXPECT_TRUE(LoadBass(empty.Folder(), error));
    EXPECT_EQ(error, "");
    ASSERT_EQ(Bass.ErrorGetCode, &FakeErrorCode);
    EXPECT_EQ(Bass.SetConfig, nullptr);

    // Removing the fake empties the table, and the next LoadBass looks at the folder again and
    // fails there.
    RemoveFakeBass();
    EXPECT_EQ(Bass.ErrorGetCode, nullptr);
    EXPECT_FALSE(LoadBass(empty.Folder(), error));
    EXPECT_EQ(error, BassText);
}

}  // namespace

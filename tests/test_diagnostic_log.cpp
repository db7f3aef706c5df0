// The diagnostic log (KLANGWERFT_LOG): which modules it lets through, that no
// password in an address reaches it, and what the engine (through kwclient)
// and the real player write when a station fails, against a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diag_log.h"
#include "media.h"
#include "net_test_server.h"
#include "private_sink.h"
#include "programs.h"
#include "temp_folder.h"
#include "wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(DiagnosticLog, TheVariableNamesModulesOrAll) {
    struct Case {
        const char* list;
        const char* module;
        bool listed;
    };
    const Case cases[] = {
        {"net", "net", true},          {"net,hls", "hls", true},     {"NET, decode", "decode", true},
        {"all", "output", true},       {"*", "player", true},        {"net,hls", "output", false},
        {"network", "net", false},     {"", "net", false},           {",,", "net", false},
        {"ne", "net", false},
    };
    for (const Case& c : cases) EXPECT_EQ(kwlog::ModuleListed(c.list, c.module), c.listed) << c.list << " / " << c.module;
}

TEST(DiagnosticLog, AddressesLoseTheirPasswords) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"http://user:geheim@radio.example:8000/live.mp3: HTTP status 404",
         "http://***@radio.example:8000/live.mp3: HTTP status 404"},
        {"connecting to https://nur-name@radio.example/x", "connecting to https://***@radio.example/x"},
        {"http://radio.example/live?user=a&password=geheim&x=1 (curl 7)",
         "http://radio.example/live?user=a&password=***&x=1 (curl 7)"},
        {"http://radio.example/a?Token=geheim#frag http://b.example/?sig=x",
         "http://radio.example/a?Token=***#frag http://b.example/?sig=***"},
        {"'http://u:p@ss@h.example/' and http://plain.example/p@th",
         "'http://***@h.example/' and http://plain.example/p@th"},
        {"http://u:p@radio.example/?key=geheim: HTTP status 404", "http://***@radio.example/?key=***: HTTP status 404"},
        {"no address here: user:pass@host", "no address here: user:pass@host"},
        {"http://", "http://"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        kwlog::RedactAddresses(text);
        EXPECT_EQ(text, c.out);
    }
}

TEST(DiagnosticLog, LinesAreOneBoundedLineEach) {
    const std::string line = kwlog::Line("kwaudio", "net", "a\nb\r\x1b[31m" + std::string(5000, 'x'));
    EXPECT_EQ(line.rfind("kwaudio net: a?b??[31m", 0), 0u) << line;
    EXPECT_LE(line.size(), kwlog::kMaxLineBytes + 32);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // A cut never splits a character.
    const std::string umlauts = kwlog::Line("p", "m", std::string(kwlog::kMaxLineBytes - 1, 'x') + "\xC3\xBC\xC3\xBC");
    EXPECT_NE(umlauts.find("x...\n"), std::string::npos) << umlauts.substr(umlauts.size() - 10);
}

// What the player writes to the terminal outside the log (the command line's
// errors) is redacted and its control characters cannot act on the terminal.
TEST(DiagnosticLog, TerminalTextIsRedactedAndCannotSteerTheTerminal) {
    const struct {
        std::string In, Out;
    } cases[] = {
        {"„http://hoerer:geheim@h.example/s?key=k“ fehlt", "„http://***@h.example/s?key=***“ fehlt"},
        {"https://h.example/live?token=zugang&x=1", "https://h.example/live?token=***&x=1"},
        {"evil\x1b[31mrot", "evil?[31mrot"},
        {"a.pls\n klangwerft-player: forged.pls", "a.pls? klangwerft-player: forged.pls"},
        {"c1 \xC2\x9B" "31m und \xC3\xBC", "c1 ?31m und \xC3\xBC"},
    };
    for (const auto& c : cases) EXPECT_EQ(kwlog::ForTerminal(c.In), c.Out);
    EXPECT_LE(kwlog::ForTerminal(std::string(10000, 'x')).size(), kwlog::kMaxLineBytes + 3);
}

std::string ProgramOutput(const std::vector<std::string>& args) {
    std::string out;
    kwtest::ExitCode(args, &out, &out);
    return out;
}

// Lines of the log in `text`, any program.
std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("kwaudio ", 0) == 0 || line.rfind("klangwerft ", 0) == 0) lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

TEST(DiagnosticLog, TheEngineNamesAddressAndStatusOfARefusingStation) {
    kwtest::NetTestServer server(R"({"/missing": {"kind": "status", "code": 404}})");
    ASSERT_TRUE(server.Ready());
    const std::string client = std::string(KW_BIN_DIR) + "/kwclient";
    const std::string url = server.Url("/missing");
    const std::string port = std::to_string(server.Port());
    const std::string secret_url = "http://hoerer:geheim@127.0.0.1:" + port + "/missing?token=zugang";

    const std::string logged = ProgramOutput({"env", "KLANGWERFT_LOG=all", client, "--device", "0", url});
    const std::string lines = Joined(LogLines(logged));
    EXPECT_NE(lines.find("kwaudio net: connecting to " + url + "\n"), std::string::npos) << logged;
    EXPECT_NE(lines.find("kwaudio net: " + url + ": HTTP status 404"), std::string::npos) << logged;

    const std::string redacted = ProgramOutput({"env", "KLANGWERFT_LOG=net", client, "--device", "0", secret_url});
    EXPECT_NE(redacted.find("http://***@127.0.0.1:" + port + "/missing?token=***: HTTP status 404"),
              std::string::npos)
        << redacted;
    EXPECT_EQ(redacted.find("geheim"), std::string::npos) << redacted;
    EXPECT_EQ(redacted.find("hoerer"), std::string::npos) << redacted;
    EXPECT_EQ(redacted.find("zugang"), std::string::npos) << redacted;

    // Only the modules asked for; nothing at all without the variable.
    EXPECT_EQ(Joined(LogLines(ProgramOutput({"env", "KLANGWERFT_LOG=output", client, "--device", "0", url}))), "");
    const std::string quiet = ProgramOutput({"env", "-u", "KLANGWERFT_LOG", client, "--device", "0", url});
    EXPECT_EQ(Joined(LogLines(quiet)), "") << quiet;
    EXPECT_NE(quiet.find("Fehler 45"), std::string::npos) << "the client still reports the error code: " << quiet;
}

// The real player plays a loopback station that goes away: its log tells
// the drop, curl's reason for each failed reconnect, and each reconnect.
TEST(DiagnosticLog, ThePlayerLogsADroppedStationAndEachReconnect) {
    ASSERT_TRUE(std::getenv("DISPLAY") && std::getenv("PULSE_SERVER")) << "run through scripts/with-test-env.sh";
    kwtest::TempFolder temp{"kwdiaglog"};
    const fs::path program = temp / "program";
    fs::create_directory(program);
    for (const char* name : {"klangwerft-player", "libbass.so", "libbassenc.so", "libkwdecode.so"})
        fs::copy_file(fs::path(KW_BIN_DIR) / name, program / name);
    ASSERT_TRUE(kwtest::WriteFile(program / "player.ini", "[Player]\nAutoStart=0\nTitelEinblenden=0\n"));
    const fs::path audio = temp / "sine.mp3";
    ASSERT_EQ(kwtest::MakeMedia("-f lavfi -i sine=frequency=440:duration=4 -ac 2 -c:a libmp3lame -b:a 128k", audio), 0);
    auto server = std::make_unique<kwtest::NetTestServer>(
        R"({"/live.mp3": {"kind": "stream", "proto": "icy", "content_type": "audio/mpeg", "audio_file": ")" +
        audio.string() + R"("}})");
    ASSERT_TRUE(server->Ready());
    const std::string url = server->Url("/live.mp3");
    kwtest::PrivateSink sink;  // the player inherits PULSE_SINK
    ASSERT_TRUE(sink.Loaded());

    const fs::path log = temp / "stderr.txt";
    kwtest::BackgroundProgram player({"sh", "-c", "log=$1; shift; exec \"$@\" 2>\"$log\"", "sh", log.string(), "env",
                                      "KLANGWERFT_LOG=all", (program / "klangwerft-player").string(), url});
    ASSERT_TRUE(player.Start());
    auto logged = [&](const std::string& text, size_t times = 1) {
        const std::string all = kwtest::ReadFile(log);
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
        return count >= times;
    };
    ASSERT_TRUE(kwtest::WaitFor([&] { return logged("klangwerft player: " + url + ": connected"); }, 30s))
        << kwtest::ReadFile(log);
    server.reset();  // the station goes away: its stream ends, reconnects find no server

    EXPECT_TRUE(kwtest::WaitFor([&] { return logged("klangwerft player: " + url + ": reconnecting", 2); }, 40s))
        << kwtest::ReadFile(log);
    const std::string all = kwtest::ReadFile(log);
    EXPECT_NE(all.find("kwaudio engine: the channel's data ended"), std::string::npos) << all;
    EXPECT_NE(all.find("klangwerft player: " + url + ": the stream ended; reconnecting in"), std::string::npos) << all;
    EXPECT_NE(all.find("kwaudio net: " + url + ": Failed to connect to 127.0.0.1"), std::string::npos) << all;
    EXPECT_NE(all.find("klangwerft player: " + url + ": not connected (error 32), attempt 1"), std::string::npos)
        << all;
    for (const std::string& line : LogLines(all)) EXPECT_LE(line.size(), kwlog::kMaxLineBytes + 40) << line;
}

}  // namespace

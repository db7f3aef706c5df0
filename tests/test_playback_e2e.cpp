// End to end with real parts: the main window on the real audio engine, the
// test environment's Icecast fed by an ffmpeg source, a private PulseAudio
// null sink and Icecast's admin request for titles.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

const char* const Mount = "/e2e.mp3";
const char* const Title = "K\xC3\xBCnstler - Lied";

class PlaybackEndToEnd : public EndToEndFixture {
protected:
    void SetUp() override {
        EndToEndFixture::SetUp();
        if (HasFatalFailure()) return;
        StreamUrl = Icecast.MountUrl(Mount);
    }

    bool MountUp() const { return kwtest::MountListed(Icecast, Mount); }
    bool SetIcecastTitle(const std::string& title) const {
        return kwtest::SetIcecastTitle(Icecast, Mount, title);
    }

    std::string StreamUrl;
};

TEST_F(PlaybackEndToEnd, PlaysTitlesLosesAndRegainsAnIcecastStation) {
    kwtest::IcecastSource source(Icecast, Mount);
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(PumpUntil([this] { return MountUp(); }, 20000)) << "the ffmpeg source did not come up";

    WriteProgramFile("favoriten.txt", "Testsender = " + StreamUrl + "\n");
    CreateForm();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Form->Core.Connection().AudioOk()) << Form->Core.Connection().AudioError();

    // A click on the row chooses the station.
    const int row = ListBoxRowHeight(Form->StationList);
    Form->StationListMouseUp(1, 10, row / 2);
    ASSERT_TRUE(PumpUntil([this] { return Form->Core.Connection().LiveChannel() != 0 && Status() == "Live"; }, 20000))
        << Status();
    EXPECT_EQ(Form->Core.Metadata().StreamInfo().rfind("MP3", 0), 0u) << Form->Core.Metadata().StreamInfo();
    EXPECT_EQ(Form->Core.Metadata().StreamExt(), ".mp3");
    EXPECT_TRUE(PumpUntil([this] { return SoundAtSink(); }, 15000)) << "no sound reached the null sink";

    ASSERT_TRUE(SetIcecastTitle(Title));
    EXPECT_TRUE(PumpUntil([this] { return Form->Core.Metadata().StreamTitle() == Title; }, 20000)) << Form->Core.Metadata().StreamTitle();
    EXPECT_EQ(Form->TickerText, Title);
    EXPECT_TRUE(PumpUntil([this] { return !Notifications().empty(); }, 5000));

    // The source goes away: the loss is reported, then the player reconnects
    // by itself once the source is back.
    source.Stop();
    EXPECT_TRUE(PumpUntil([this] {
        return StatusShows("Verbindung verloren \u2013 neuer Versuch \u2026");
    }, 30000)) << Status();
    ASSERT_TRUE(source.Start());
    EXPECT_TRUE(PumpUntil([this] { return Form->Core.Connection().LiveChannel() != 0 && Status() == "Live"; }, 60000))
        << Status();
    EXPECT_TRUE(Form->Core.Connection().PlayWanted());

    std::ifstream ini(ProgramFile("player.ini"));
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find(StreamUrl), std::string::npos) << text.str();
}

// A loopback server that takes connections and never answers.
class SilentServer {
public:
    SilentServer() {
        Listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (Listener < 0 || bind(Listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(Listener, 4) != 0 ||
            getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        Port = ntohs(address.sin_port);
    }
    ~SilentServer() {
        for (int client : Clients)
            if (client >= 0) close(client);
        if (Listener >= 0) close(Listener);
    }
    int Port = 0;
    // Waits for the player's connection and keeps it open without a word.
    bool AcceptOne(int timeoutMs) {
        pollfd p{Listener, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        const int client = accept(Listener, nullptr, nullptr);
        if (client < 0) return false;
        Clients.push_back(client);
        return true;
    }
    // Takes the connections waiting; reads and drops what they sent.
    void Poll() {
        while (AcceptOne(0)) {
        }
        for (int& client : Clients) {
            if (client < 0) continue;
            char buffer[4096];
            ssize_t n;
            while ((n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                close(client);
                client = -1;
            }
        }
    }
    int Accepted() const { return int(Clients.size()); }
    int StillOpen() const { return int(std::count_if(Clients.begin(), Clients.end(), [](int c) { return c >= 0; })); }

private:
    int Listener = -1;
    std::vector<int> Clients;  // -1 once the peer closed
};

// A newer station while a connect waits for an answer: the older open is
// cancelled and its connection closes at once, long before any time-out.
TEST_F(PlaybackEndToEnd, ASupersededConnectClosesItsConnectionAtOnce) {
    SilentServer server;
    ASSERT_NE(server.Port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port);
    WriteProgramFile("favoriten.txt", "Eins = " + base + "/eins\nZwei = " + base + "/zwei\n");
    CreateForm();
    ASSERT_TRUE(Form->Core.Connection().AudioOk()) << Form->Core.Connection().AudioError();
    Form->Core.PlayStation(Station("Eins", base + "/eins"), false);
    ASSERT_TRUE(PumpUntil([&] { server.Poll(); return server.Accepted() == 1; }, 10000));
    Form->Core.PlayStation(Station("Zwei", base + "/zwei"), false);
    ASSERT_TRUE(PumpUntil([&] { server.Poll(); return server.Accepted() == 2; }, 10000));
    EXPECT_TRUE(PumpUntil([&] { server.Poll(); return server.StillOpen() == 1; }, 1500))
        << "the superseded connection is still open";
    EXPECT_EQ(Form->Core.Connection().CurrentStation().Name, "Zwei");
    // The newest open still waits for the server; give it up too so the worker ends in time.
    Form->Core.StopPlayback();
    Bass.StreamCancelOpens();
    EXPECT_TRUE(PumpUntil([&] { server.Poll(); return server.StillOpen() == 0; }, 5000)) << "still open";
    EXPECT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 10000)) << "workers still running";
}

// The window closes while the real engine still blocks in the connect call:
// the process must end at once and cleanly; nobody waits for the worker.
TEST_F(PlaybackEndToEnd, ClosingWhileAConnectIsPendingEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);  // a hang ends as SIGALRM instead of blocking the test run
            SilentServer server;
            const std::string url = "http://127.0.0.1:" + std::to_string(server.Port) + "/silent";
            WriteProgramFile("favoriten.txt", "Stumm = " + url + "\n");
            CreateForm();
            Form->Core.PlayStation(Station("Stumm", url), false);
            if (!server.AcceptOne(10000)) std::_Exit(3);
            Form->FormClose();
            Form.reset();
            // The worker still blocks in connect: the window went without waiting for it.
            std::exit(Workers.Running() == 1 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

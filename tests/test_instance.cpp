// One player per program folder, in one process without a session bus: lock
// paths that cannot serve are refused, and the running player's socket
// keeps answering later starts and never holds the main loop, whatever its
// other clients do.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "temp_folder.h"
#include "uinstance.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

class instance : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
            if (const char* value = std::getenv(name)) Saved.emplace_back(name, value);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : Saved) setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path LockPath() const { return Temp / ".klangwerft-player.lock"; }

    // A later start's Claim on its own thread, while this one runs the main loop
    // until it has an answer or `limit` is over. Also the longest the loop
    // waited between two of its turns meanwhile.
    std::optional<TInstanceRole> ClaimWhileServing(const TStation& station, std::chrono::milliseconds limit,
                                                   std::chrono::milliseconds& longestTurn) {
        auto role = std::async(std::launch::async, [&] {
            TSingleInstance later(Temp.Folder());
            return later.Claim(station);
        });
        longestTurn = 0ms;
        const auto deadline = Steady::now() + limit;
        auto last = Steady::now();
        while (Steady::now() < deadline && role.wait_for(0ms) != std::future_status::ready) {
            g_main_context_iteration(nullptr, FALSE);
            const auto now = Steady::now();
            longestTurn = std::max(longestTurn, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
            last = now;
            std::this_thread::sleep_for(2ms);
        }
        if (role.wait_for(0ms) != std::future_status::ready) return std::nullopt;
        return role.get();
    }

    int Connect() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (Temp / ".klangwerft-player.socket").string();
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    kwtest::TempFolder Temp{"kwinstance"};
    std::vector<std::pair<std::string, std::string>> Saved;
};

// A lock file that cannot be used lets no player run: not this start as
// the folder's player, and nothing is made where a link points.
TEST_F(instance, UnusableLockPathsAreRefused) {
    struct Case {
        const char* Name;
        std::function<void(const fs::path&)> Plant;
        const char* Why;
    } cases[] = {
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(Temp / "victim", p); }, "symbolischer Verweis"},
        {"link to a file",
         [&](const fs::path& p) {
             kwtest::WriteFile(Temp / "victim", "keep");
             fs::create_symlink(Temp / "victim", p);
         },
         "symbolischer Verweis"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Ordner"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "keine gewöhnliche Datei"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(LockPath());
        fs::remove(Temp / "victim");
        c.Plant(LockPath());
        TSingleInstance start(Temp.Folder());
        EXPECT_EQ(start.Claim({}), irRefused);
        EXPECT_NE(start.RefusalText().find(c.Why), std::string::npos) << start.RefusalText();
        EXPECT_FALSE(fs::exists(Temp / ".klangwerft-player.socket"));
        if (fs::exists(Temp / "victim")) EXPECT_EQ(kwtest::ReadFile(Temp / "victim"), "keep");
    }

    // A plain file, also one left by an earlier run, is the lock.
    fs::remove_all(LockPath());
    kwtest::WriteFile(LockPath(), "");
    TSingleInstance first(Temp.Folder());
    EXPECT_EQ(first.Claim({}), irFirst);
}

// Clients that drip their request or never write hold neither the window's
// main loop nor a later start: each gets a second, and the newest are served.
TEST_F(instance, SlowAndIdleClientsNeitherHoldTheWindowNorTheHandOver) {
    TSingleInstance first(Temp.Folder());
    ASSERT_EQ(first.Claim({}), irFirst);
    std::vector<TStation> delivered;
    first.Serve([&](const TStation& station) { delivered.push_back(station); });

    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
        const int fd = Connect();
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        while (!stop) {
            const int fd = Connect();
            for (int i = 0; fd >= 0 && i < 20 && !stop; ++i) {
                (void)!write(fd, "h", 1);
                std::this_thread::sleep_for(100ms);
            }
            if (fd >= 0) close(fd);
        }
    });

    std::chrono::milliseconds longestTurn{};
    const TStation station{"Zweiter", "http://127.0.0.1:9/zwei", ""};
    const auto role = ClaimWhileServing(station, 8s, longestTurn);
    stop = true;
    drip.join();
    for (int fd : idle) close(fd);

    ASSERT_TRUE(role.has_value()) << "the later start got no answer";
    EXPECT_EQ(*role, irHandedOver);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].Url, station.Url);
    EXPECT_EQ(delivered[0].Name, station.Name);
    EXPECT_LT(longestTurn, 300ms) << "the main loop waited for a client";
}

}  // namespace

// The sleep inhibitor against a stand-in for logind on a private bus: the
// lock is asked for with the reason, held as the descriptor, and the
// descriptor is closed once nothing needs the computer awake. The requests
// run on the test's main context, which turns while logind keeps silent.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "private_bus.h"
#include "temp_folder.h"
#include "uinhibit.h"
#include "wait_for.h"

namespace {

// A private bus stands in for the system bus, with FakeLogind serving this interface on a thread
// and main context of its own. TSleepInhibitor sends its requests from the test thread and gets
// the answers on the default main context, which turns only while Settles runs it. Each lock is
// the write end of a pipe whose read end the fake keeps, so the tests can see from outside whether
// the inhibitor has let go. What both threads touch is guarded by the fake's mutex or atomic. The
// last test checks InhibitReason alone, without any bus.
constexpr const char* ManagerXml =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "</interface></node>";

// logind's Manager.Inhibit on its own thread and main loop: hands out the
// write end of a pipe and keeps the read end, which sees the hang-up once
// every copy of the lock is closed. A silent one keeps its answers until
// AnswerNow().
class FakeLogind {
public:
    // ReadEnd belongs to the fake, which closes it in its destructor. The copies given out by
    // Calls() carry the same descriptor number and must not close it.
    struct Call {
        std::string What, Who, Why, Mode;
        int ReadEnd = -1;
    };
    enum Manner { Answering, Silent };

    explicit FakeLogind(const std::string& address, Manner manner = Answering)
        : silent_(manner == Silent), thread_([this, address] { Run(address); }) {
        // Waits until Run has set up its context and loop, which the destructor and AnswerNow use
        // from the test's thread. It does not tell whether the name was obtained; Ready() does.
        kwtest::WaitFor([this] { return ready_.load(); }, std::chrono::seconds(10));
    }
    ~FakeLogind() {
        // The quit is queued for the fake's own thread instead of being called from here. A quit
        // that came before g_main_loop_run would be lost, whereas a queued one is handled as soon
        // as the loop runs.
        if (context_) g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return FALSE;
        }, loop_);
        // Joined before the read ends are closed: after this no further call can add to calls_.
        thread_.join();
        for (const Call& call : calls_) close(call.ReadEnd);
    }
    bool Ready() const { return owned_.load(); }
    std::vector<Call> Calls() {
        // Returns a copy, since the fake's thread may append a call while the test is still
        // looking at the list.
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Sends the answers kept back so far.
    void AnswerNow() {
        g_main_context_invoke(context_, +[](gpointer self) -> gboolean {
            auto* fake = static_cast<FakeLogind*>(self);
            std::lock_guard<std::mutex> lock(fake->mutex_);
            for (auto& [invocation, index, fds] : fake->kept_) {
                // Answering uses up the invocation but not the descriptor list, which is released
                // separately. That unref matters for Released(): the list holds a write end of its
                // own, and the pipe cannot hang up while it lives.
                g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
                g_object_unref(fds);
            }
            fake->kept_.clear();
            return FALSE;
        }, this);
    }
    // The lock handed out by call `index` is closed everywhere.
    bool Released(size_t index) {
        pollfd fd{Calls().at(index).ReadEnd, POLLIN, 0};
        // Looks without waiting. Nothing is ever written to the pipe, so the hang-up is the only
        // event to expect, and poll reports it without being asked for it.
        return poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP);
    }

private:
    void Run(const std::string& address) {
        context_ = g_main_context_new();
        // GIO delivers the calls for an object on the context that is the thread's default when
        // the object is registered, so this must come before the registration below.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(ManagerXml, nullptr);
            static const GDBusInterfaceVTable vtable{&FakeLogind::OnCall, nullptr, nullptr, {}};
            // The object is in place before the name is requested, so a client that finds the name
            // also finds the method behind it.
            g_dbus_connection_register_object(bus, "/org/freedesktop/login1", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            if (reply) {
                owned_ = true;
                g_variant_unref(reply);
            }
            g_dbus_node_info_unref(info);
        }
        // Set even when the connection failed, so that the constructor does not sit out its ten
        // seconds; owned_ then stays false.
        ready_ = true;
        g_main_loop_run(loop_);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                       GDBusMethodInvocation* invocation, gpointer self) {
        Call call;
        const gchar *what, *who, *why, *mode;
        // The "&s" formats lend pointers into args and nothing is to be freed; the strings are
        // copied into the Call on the next line.
        g_variant_get(args, "(&s&s&s&s)", &what, &who, &why, &mode);
        call = {what, who, why, mode};
        int ends[2];
        if (pipe(ends) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
            return;
        }
        call.ReadEnd = ends[0];
        GUnixFDList* fds = g_unix_fd_list_new();
        const int index = g_unix_fd_list_append(fds, ends[1], nullptr);
        // The list made its own duplicate of the write end. Left open here, this one would keep
        // the pipe from ever hanging up, and Released() would stay false.
        close(ends[1]);
        auto* fake = static_cast<FakeLogind*>(self);
        std::lock_guard<std::mutex> lock(fake->mutex_);
        // Recorded before the answer goes out, so a test that sees the lock held also finds its
        // call in the list.
        fake->calls_.push_back(call);
        if (fake->silent_) {
            // Returning without an answer leaves the caller's request open; the invocation and the
            // list now wait in kept_ for AnswerNow().
            fake->kept_.push_back({invocation, index, fds});
            return;
        }
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
        g_object_unref(fds);
    }

    struct Kept {
        GDBusMethodInvocation* Invocation;
        int Index;
        GUnixFDList* Fds;
    };
    const bool silent_;
    std::vector<Kept> kept_;
    // Written by the fake's thread and read by the test's without the mutex. ready_ is set after
    // context_ and loop_, so whoever has seen it may use both.
    std::atomic<bool> ready_{false}, owned_{false};
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::thread thread_;  // last: starts once the members above exist
};

// Runs the main context the inhibitor's requests answer on until `condition` holds.
template <typename Condition>
bool Settles(Condition condition) {
    return kwtest::WaitFor([&] {
        // Handles everything pending without blocking, then looks at the condition; with a
        // blocking iteration a silent logind could hold the test here past the time limit.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return condition();
    }, std::chrono::seconds(10));
}

struct InhibitTest : ::testing::Test {
    kwtest::TempFolder temp{"kwinhibit"};
    // Declared after temp because it is built with temp's path, and so also destroyed before the
    // folder is.
    kwtest::PrivateBus bus{temp.Path()};
    void SetUp() override {
        ASSERT_TRUE(bus.Started()) << "dbus-daemon did not start";
        // GIO takes the system bus address from this variable. It has to be set before an
        // inhibitor makes its first request.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
    }
    void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

TEST_F(InhibitTest, HoldsTheSleepLockWhileRecordingAndClosesItAfterwards) {
    FakeLogind logind(bus.Address());
    ASSERT_TRUE(logind.Ready());
    TSleepInhibitor inhibitor;
    inhibitor.Want(InhibitReason(false, true, {}, Now()));
    ASSERT_TRUE(Settles([&] { return inhibitor.Held(); }));
    auto calls = logind.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].What, "sleep") << "no idle inhibit: the screen saver stays";
    EXPECT_EQ(calls[0].Mode, "block");
    EXPECT_EQ(calls[0].Why, "Aufnahme läuft");
    EXPECT_FALSE(logind.Released(0));

    inhibitor.Want(InhibitReason(false, true, {}, Now()));
    // The condition holds at once, so this merely turns the main loop to give a mistaken second
    // request the chance to go out.
    Settles([] { return true; });
    EXPECT_EQ(logind.Calls().size(), 1u) << "one lock for as long as the reason stays";

    inhibitor.Want(InhibitReason(false, false, {}, Now()));
    // Held() must drop at once, without the main loop turning; only the hang-up at the pipe's
    // other end is waited for.
    EXPECT_FALSE(inhibitor.Held());
    EXPECT_TRUE(kwtest::WaitFor([&] { return logind.Released(0); }, std::chrono::seconds(10)));
}

TEST_F(InhibitTest, WithoutLogindItCarriesOn) {
    TSleepInhibitor inhibitor;
    inhibitor.Want("Wiedergabe läuft");  // nobody owns the name on this bus
    // The bus answers with an error because the name has no owner, and that too must end the
    // request.
    EXPECT_TRUE(Settles([&] { return !inhibitor.Asking(); }));
    EXPECT_FALSE(inhibitor.Held());
    inhibitor.Want("");
    // The second way to have no logind: the socket does not exist, so the connection fails before
    // any call can be sent.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (temp / "no-bus").string()).c_str(), 1);
    TSleepInhibitor noBus;
    noBus.Want("Wiedergabe läuft");
    EXPECT_TRUE(Settles([&] { return !noBus.Asking(); }));
    EXPECT_FALSE(noBus.Held());
}

// A logind that takes its time must not hold the window up: the main loop
// turns while the call is open, the lock is taken when the answer comes, and
// an answer to a request no longer wanted is closed at once.
TEST_F(InhibitTest, ASilentLogindLeavesTheMainLoopTurning) {
    FakeLogind logind(bus.Address(), FakeLogind::Silent);
    ASSERT_TRUE(logind.Ready());
    // Counts the turns of the default main loop, one every 10 ms. The destructor removes the
    // source even when an ASSERT leaves the test early, as the callback points into this object on
    // the stack.
    struct Ticker {
        int Turns = 0;
        guint Source = g_timeout_add(10, +[](gpointer self) -> gboolean {
            ++static_cast<Ticker*>(self)->Turns;
            return TRUE;
        }, this);
        ~Ticker() { g_source_remove(Source); }
    } ticker;
    int& turns = ticker.Turns;
    TSleepInhibitor inhibitor;
    inhibitor.Want("Wiedergabe läuft");
    ASSERT_TRUE(Settles([&] { return logind.Calls().size() == 1; }));
    // Counted afresh once the request has reached logind, so the 20 turns, at least 200 ms, all
    // fall into its silence.
    turns = 0;
    EXPECT_TRUE(Settles([&] { return turns >= 20; })) << "the loop stood still while logind kept silent";
    EXPECT_TRUE(inhibitor.Asking());
    EXPECT_FALSE(inhibitor.Held());

    logind.AnswerNow();
    EXPECT_TRUE(Settles([&] { return inhibitor.Held(); }));

    inhibitor.Want("Aufnahme läuft");  // a newer reason supersedes the one still on its way
    ASSERT_TRUE(Settles([&] { return logind.Calls().size() == 2; }));
    inhibitor.Want("");
    inhibitor.Want("Aufnahme läuft");
    // Request 1 was withdrawn while unanswered and request 2 asks for the same reason again. Equal
    // wording must not make the inhibitor reuse the withdrawn request, hence a third call.
    ASSERT_TRUE(Settles([&] { return logind.Calls().size() == 3; }));
    EXPECT_TRUE(Settles([&] { return logind.Released(0); })) << "release closes the descriptor";
    // Answers requests 1 and 2 together. Only the lock of the newest may be kept: 1 has to hang up
    // while 2 stays open.
    logind.AnswerNow();
    EXPECT_TRUE(Settles([&] { return inhibitor.Held() && logind.Released(1); }))
        << "the superseded request's late lock was kept";
    EXPECT_FALSE(logind.Released(2));
}

TEST(InhibitReason, PlayingRecordingAndTimerRecordingsOrAlarmsDueSoon) {
    const TDateTime now = EncodeDateTime(2026, 12, 18, 9, 0, 0);
    auto entryIn = [&](int minutes) {
        TTermin entry;
        // Minutes count from the fixed now, and the entry lasts one minute: entryIn(-5) ended four
        // minutes ago and gives no reason, entryIn(9) is due soon, entryIn(12) not yet.
        entry.Start = now + minutes * OneMinute;
        entry.DurationMin = 1;
        entry.StationUrl = "http://127.0.0.1/a";
        return TTerminArray{entry};
    };
    // With both playing and recording true the recording's text is expected, so recording outranks
    // playback. Alarms follow the same 9 and 12 minute pattern as recordings but have a text of
    // their own.
    struct Case {
        bool playing, recording;
        TTerminArray schedule;
        std::string expected;
    } const cases[] = {
        {false, false, {}, ""},
        {true, false, {}, "Wiedergabe läuft"},
        {true, true, {}, "Aufnahme läuft"},
        {false, false, entryIn(9), "Timer-Aufnahme in Kürze"},
        {false, false, entryIn(12), ""},
        {false, false, entryIn(-5), ""},  // over already
        {false, false, {MakeAlarm(now + 9 * OneMinute, rpDaily, "A", "http://127.0.0.1/a")}, "Wecker in Kürze"},
        {false, false, {MakeAlarm(now + 12 * OneMinute, rpDaily, "A", "http://127.0.0.1/a")}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InhibitReason(c.playing, c.recording, c.schedule, now), c.expected)
            << c.playing << c.recording << c.schedule.size();
}

}  // namespace

// The main window with the fake audio table, driven by hand: the timers are
// off, the tests move the clock and run the main timer's steps themselves,
// and worker results arrive through the real GLib main loop.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "kwaudio.h"
#include "ucontrols.h"
#include "ulabels.h"
#include "ulistbox.h"
#include "umain.h"
#include "uthreads.h"

class PlaybackFixture : public FormFixture {
protected:
    PlaybackFixture() { AutoCreateForm = false; }

    // A stand-in notify-send first in PATH records every call: one line per
    // call, the arguments separated by the byte 0x1F.
    void SetUp() override {
        FormFixture::SetUp();
        if (HasFatalFailure()) return;
        NotifyLog = Folder + "notify.log";
        const std::string bin = Folder + "bin";
        ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
        const std::string script = bin + "/notify-send";
        WriteProgramFile("bin/notify-send",
                         "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> '" + NotifyLog + "'\n"
                         "printf '\\n' >> '" + NotifyLog + "'\n");
        ASSERT_EQ(chmod(script.c_str(), 0700), 0);
        const char* path = std::getenv("PATH");
        SavedPath = path ? path : "";
        setenv("PATH", (bin + ":" + SavedPath).c_str(), 1);
        PathChanged = true;
    }

    void TearDown() override {
        // Workers still call the fake table: let them finish before it goes.
        Fake().HoldOpens(false);
        Form.reset();
        EXPECT_TRUE(PumpUntil([this] { return Workers.Running() == 0; }, 10000)) << "workers still running";
        FormFixture::TearDown();
        if (PathChanged) setenv("PATH", SavedPath.c_str(), 1);
    }

    FakeBass& Fake() { return FakeBass::Instance(); }

    // Favourites file with the given "Name = Url" lines, then the window.
    void CreateFormWithFavourites(const std::string& lines) {
        WriteProgramFile("favoriten.txt", lines);
        CreateForm();
        if (HasFatalFailure()) return;
        Form->MainTimer->SetEnabled(false);
        Form->Core.TickFrom(nullptr);  // the core ticks by hand
        Form->StartupTimer->SetEnabled(false);
        Form->SpectrumTimer->SetEnabled(false);
        Clock = TickStart;
    }

    static TStation Station(const std::string& name, const std::string& url) {
        return TStation{name, url, ""};
    }

    // Waits until the current connect attempt has been handed back.
    ::testing::AssertionResult WaitConnected() {
        if (PumpUntil([this] { return !Form->Core.Connection().Connecting(); }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the connect result never arrived";
    }

    // A timer tick later: the clock moves on by a bit more than a second (a
    // real timer never fires exactly on time), so a wait of n seconds ends
    // at exactly the n-th tick.
    void AdvanceOneTick() {
        ++Ticks;
        Clock = TickStart + Ticks * 1.001 * OneSecond;
    }
    void Tick() {
        AdvanceOneTick();
        Form->Core.TimerTick();
        Form->MainTimerTick();
    }
    // Seconds on the tick clock since the fixture started.
    int TickSeconds() const { return Ticks; }

    // The calls of the stand-in notify-send, each as its arguments, once
    // every notification asked for so far has run.
    std::vector<std::vector<std::string>> Notifications() {
        if (Form) EXPECT_TRUE(PumpUntil([this] { return !Form->TitleNotifier.Busy(); }, 10000));
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(NotifyLog, std::ios::binary);
        // Every argument ends with \x1f and a call with a line break; a line
        // break inside an argument (artist and title) continues the call.
        std::string line, call;
        while (std::getline(in, line)) {
            call += line;
            if (!call.empty() && call.back() != '\x1f') {
                call += '\n';
                continue;
            }
            std::vector<std::string> args;
            size_t start = 0;
            for (size_t end; (end = call.find('\x1f', start)) != std::string::npos; start = end + 1)
                args.push_back(call.substr(start, end - start));
            calls.push_back(args);
            call.clear();
        }
        return calls;
    }

    std::string NotifyLog;
    std::string SavedPath;
    bool PathChanged = false;
    int Ticks = 0;
    TDateTime TickStart = EncodeDateTime(2024, 5, 6, 12, 0, 0);

    std::string Status() const { return LabelCaption(Form->StatusLabel); }
    // The status line shows `text`, possibly shortened at the end with "…".
    bool StatusShows(const std::string& text) const {
        const std::string shown = Status();
        if (shown == text) return true;
        const std::string mark = "\u2026";
        const size_t kept = shown.size() - mark.size();
        if (shown.size() <= mark.size() || shown.compare(kept, mark.size(), mark) != 0) return false;
        return text.compare(0, kept, shown, 0, kept) == 0;
    }
    TColor StatusColour() const { return LabelColour(Form->StatusLabel); }
    std::string StreamInfoLine() const { return LabelCaption(Form->StreamInfoLabel); }
};

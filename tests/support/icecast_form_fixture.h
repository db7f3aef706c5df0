// The main window on our audio libraries from the build folder, fed by the
// test environment's Icecast: an ffmpeg source on a mount of the test's
// choosing (titles set through Icecast's admin interface) and helpers that
// wait with deadlines. The schedule's clock is the fixture's; the audio runs
// in real time. The test creates the window itself (OpenWindow).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "icecast_source.h"
#include "ucontrols.h"
#include "uthreads.h"

class IcecastFormFixture : public FormFixture {
protected:
    using Steady = std::chrono::steady_clock;
    static constexpr int Deadline = 30000;  // ms; generous for a loaded 2-core machine

    IcecastFormFixture() {
        AutoCreateForm = false;
        CloseOnTearDown = true;
    }

    void SetUp() override {
        FormFixture::SetUp();
        if (HasFatalFailure()) return;
        const auto icecast = kwtest::IcecastFromEnv();
        ASSERT_TRUE(icecast) << "needs the local Icecast (scripts/with-test-env.sh)";
        Icecast = *icecast;
        RemoveFakeBass();
        CopyProgramFile("libbass.so");
        CopyProgramFile("libbassenc.so");
        CopyProgramFile("libkwdecode.so");
    }

    void TearDown() override {
        FormFixture::TearDown();
        Source.reset();
    }

    // Starts an ffmpeg source on `mount` with these output options and waits
    // until Icecast lists it.
    void Feed(const std::string& mount, const std::vector<std::string>& options = kwtest::Mp3SourceOptions()) {
        Mount = mount;
        Source = std::make_unique<kwtest::IcecastSource>(Icecast, mount, options);
        ASSERT_TRUE(Source->Start());
        ASSERT_TRUE(PumpUntil([this] { return kwtest::MountListed(Icecast, Mount); }, Deadline))
            << "the mount never came up";
    }

    // The window with `ini` as its player.ini (none when empty), timers off.
    void OpenWindow(const std::string& ini = "") {
        if (!ini.empty()) WriteProgramFile("player.ini", ini);
        CreateForm();
        if (HasFatalFailure()) return;
        Form->MainTimer->SetEnabled(false);
        Form->Core.TickFrom(nullptr);  // the core ticks by hand
        Form->StartupTimer->SetEnabled(false);
        ASSERT_TRUE(Form->Core.Connection().AudioOk()) << Form->Core.Connection().AudioError();
    }

    ::testing::AssertionResult Play(const TStation& station) {
        Form->Core.PlayStation(station, true);
        if (PumpUntil([this] { return Form->Core.Connection().LiveChannel() != 0; }, Deadline)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no live stream of " << station.Url;
    }

    // Sets the mount's title and runs the player's own title poll until it shows it.
    ::testing::AssertionResult SeeTitle(const std::string& title) {
        if (!kwtest::SetIcecastTitle(Icecast, Mount, title))
            return ::testing::AssertionFailure() << "Icecast refused the title";
        if (PumpUntil(
                [&] {
                    Form->Core.PollStreamTitle();
                    return Form->Core.Metadata().StreamTitle() == title;
                },
                Deadline))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the title '" << title << "' never arrived";
    }

    // Runs the main loop for `seconds` of real time.
    void RunFor(double seconds) {
        const auto since = Steady::now();
        PumpUntil([&] { return std::chrono::duration<double>(Steady::now() - since).count() >= seconds; },
                  int(seconds * 1000) + 10000);
    }

    // Every encoder stop has returned and its result has reached the window.
    bool Finished() {
        return PumpUntil([this] { return Workers.PendingEncoderStops() == 0 && Workers.Running() == 0; }, Deadline);
    }

    kwtest::IcecastEnv Icecast;
    std::string Mount;
    std::unique_ptr<kwtest::IcecastSource> Source;
};

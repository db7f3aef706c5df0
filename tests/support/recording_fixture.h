// The main window with the fake audio table for recording and schedule tests:
// timers off, the clock moved by the test, connects through the real worker
// thread and GLib main loop.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "ulabels.h"
#include "umain.h"
#include "uthreads.h"

class RecordingFixture : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        if (HasFatalFailure() || !Form) return;
        Form->MainTimer->SetEnabled(false);
        Form->Core.TickFrom(nullptr);  // the core ticks by hand
        Form->StartupTimer->SetEnabled(false);
        Form->SpectrumTimer->SetEnabled(false);
    }

    void TearDown() override {
        FormFixture::TearDown();
    }

    FakeBass& Fake() { return FakeBass::Instance(); }

    static TDateTime At(int y, int mo, int d, int h, int mi, int s = 0) {
        return EncodeDateTime(y, mo, d, h, mi, s);
    }

    // Plays `station` through the player's own connect and waits for its stream.
    ::testing::AssertionResult Play(const TStation& station) {
        Form->Core.PlayStation(station, true);
        return WaitConnected();
    }

    ::testing::AssertionResult WaitConnected() {
        if (!PumpUntil([this] { return !Form->Core.Connection().Connecting(); }, 10000))
            return ::testing::AssertionFailure() << "the connect result never arrived";
        if (Form->Core.Connection().LiveChannel() == 0) return ::testing::AssertionFailure() << "no live stream";
        return ::testing::AssertionSuccess();
    }

    // Encoders are stopped on workers; waits until every stop has returned
    // and its result has reached the window.
    bool EncoderStopsDone() {
        return PumpUntil([this] { return Workers.PendingEncoderStops() == 0 && Workers.Running() == 0; }, 10000);
    }

    std::string RecordLine() const { return LabelCaption(Form->RecordingLabel); }
    // The recording line shows `text`, possibly shortened at the end with "...".
    bool RecordLineShows(const std::string& text) const {
        const std::string shown = RecordLine();
        if (shown == text) return true;
        if (shown.size() <= 3 || shown.compare(shown.size() - 3, 3, "...") != 0) return false;
        return text.compare(0, shown.size() - 3, shown, 0, shown.size() - 3) == 0;
    }
    TColor RecordLineColour() const { return LabelColour(Form->RecordingLabel); }

    std::string FileName(const std::string& path) const {
        return std::filesystem::path(path).filename().string();
    }

    std::string ReadProgramFile(const std::string& name) const {
        std::ifstream in(ProgramFile(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Station file names of the encoder command lines started so far.
    std::vector<std::string> RecordedFiles() {
        std::vector<std::string> names;
        for (const std::string& command : Fake().EncoderHistory()) {
            const size_t close = command.rfind('"');
            const size_t slash = command.rfind('/', close);
            names.push_back(command.substr(slash + 1, close - slash - 1));
        }
        return names;
    }
};

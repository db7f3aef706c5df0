// The main window on the real parts: our audio libraries from the build
// folder, the real clock, the test environment's Icecast and a PulseAudio
// null sink of the test's own (sound of tests running beside it is never
// heard there). The test creates the window itself (CreateForm).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "icecast_source.h"
#include "playback_fixture.h"
#include "private_sink.h"

class EndToEndFixture : public PlaybackFixture {
protected:
    void SetUp() override {
        PlaybackFixture::SetUp();
        if (HasFatalFailure()) return;
        const auto icecast = kwtest::IcecastFromEnv();
        ASSERT_TRUE(icecast && std::getenv("PULSE_SERVER"))
            << "needs Icecast and PulseAudio: run through scripts/with-test-env.sh";
        Icecast = *icecast;
        // Before the window exists: the engine's default device plays into it.
        Sink = std::make_unique<kwtest::PrivateSink>();
        ASSERT_TRUE(Sink->Loaded()) << "no private null sink";
        RemoveFakeBass();
        SetNowProvider({});
        CopyProgramFile("libbass.so");
        CopyProgramFile("libbassenc.so");
        CopyProgramFile("libkwdecode.so");
    }

    void TearDown() override {
        if (Form) Form->FormClose();
        PlaybackFixture::TearDown();
        Sink.reset();
    }

    // The sink plays anything but silence / only silence.
    bool SoundAtSink() const { return Sink->Sound(); }
    bool SilenceAtSink() const { return Sink->Silence(); }

    kwtest::IcecastEnv Icecast;
    std::unique_ptr<kwtest::PrivateSink> Sink;
};

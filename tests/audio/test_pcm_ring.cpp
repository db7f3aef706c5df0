// The decoded-audio ring: the writer refills it in bursts, and frames read
// last can be handed back once (after an output dropped what it had not played).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/pcm_ring.h"
#include "wait_for.h"

namespace {

// Frames numbered 1, 2, 3 …, both samples of a frame alike.
std::vector<float> Numbered(size_t first, size_t count) {
    std::vector<float> frames;
    for (size_t i = 0; i < count; ++i) frames.insert(frames.end(), 2, float(first + i));
    return frames;
}

std::vector<float> ReadFrames(kw::PcmRing& ring, size_t count) {
    std::vector<float> out(count * 2);
    out.resize(ring.Read(out.data(), count) * 2);
    return out;
}

TEST(PcmRing, AFullRingTakesMoreOnlyOnceARefillIsFree) {
    kw::PcmRing ring(8, 4, 0);
    const std::vector<float> frames = Numbered(1, 20);
    std::thread writer([&] { ring.Write(frames.data(), 20); });
    ASSERT_TRUE(kwtest::WaitFor([&] { return ring.Available() == 8; }, std::chrono::seconds(5)));
    EXPECT_EQ(ReadFrames(ring, 3), Numbered(1, 3));
    EXPECT_EQ(ring.Available(), 5u);  // three free: the writer sleeps on
    EXPECT_EQ(ReadFrames(ring, 1), Numbered(4, 1));
    EXPECT_TRUE(kwtest::WaitFor([&] { return ring.Available() == 8; }, std::chrono::seconds(5)));
    EXPECT_EQ(ReadFrames(ring, 8), Numbered(5, 8));
    ring.Stop();
    writer.join();
}

TEST(PcmRing, UnreadHandsBackTheLastFramesReadAsFarAsTheyAreKept) {
    kw::PcmRing ring(8, 4, 3);
    const std::vector<float> frames = Numbered(1, 6);
    ASSERT_TRUE(ring.Write(frames.data(), 6));
    EXPECT_EQ(ReadFrames(ring, 5), Numbered(1, 5));
    EXPECT_EQ(ring.Unread(10), 3u);  // three kept
    EXPECT_EQ(ring.Unread(1), 0u);   // handed back once only
    EXPECT_EQ(ReadFrames(ring, 8), Numbered(3, 4));

    // The kept frames are never overwritten: a full ring has none to hand back.
    const std::vector<float> more = Numbered(7, 8);
    ASSERT_TRUE(ring.Write(more.data(), 8));
    EXPECT_EQ(ring.Unread(2), 0u);
    EXPECT_EQ(ReadFrames(ring, 8), Numbered(7, 8));
    EXPECT_EQ(ring.Unread(2), 2u);
    EXPECT_EQ(ReadFrames(ring, 8), Numbered(13, 2));
}

}  // namespace

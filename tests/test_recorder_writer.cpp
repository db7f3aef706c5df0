// The recording's disk writer: bytes reach their files in order, a file is
// complete once waited for, and a disk that does not keep up costs dropped
// bytes, counted, never a wait of the thread that hands them over. A pipe
// nobody reads from stands in for a disk that hangs.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "temp_folder.h"
#include "thread_names.h"
#include "urecorder_writer.h"

namespace {

using namespace std::chrono_literals;

int CreateFile(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

bool Put(TRecordWriter& writer, const std::string& bytes) {
    return writer.Put(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(RecorderWriter, BytesReachTheirFilesInOrderAndAFileIsCompleteOnceWaitedFor) {
    kwtest::TempFolder temp;
    TRecordWriter writer;
    uint64_t ticket = 0;
    EXPECT_FALSE(Put(writer, "lost"));  // no file yet
    const auto first = writer.Switch(CreateFile(temp / "a"), ticket);
    ASSERT_NE(first, nullptr);
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string unit = std::to_string(i) + ";";
        ASSERT_TRUE(Put(writer, unit));
        expected += unit;
    }
    writer.Switch(CreateFile(temp / "b"), ticket);
    ASSERT_TRUE(Put(writer, "second"));
    ASSERT_TRUE(writer.WaitDone(ticket, 10s));
    EXPECT_EQ(kwtest::ThreadNames().count("rec-writer"), 1u);
    EXPECT_EQ(kwtest::ReadFile(temp / "a"), expected);  // the first file is closed and whole
    writer.Switch(-1, ticket);
    EXPECT_FALSE(Put(writer, "lost"));  // stopped
    ASSERT_TRUE(writer.WaitDone(ticket, 10s));
    EXPECT_EQ(kwtest::ReadFile(temp / "b"), "second");
    EXPECT_FALSE(first->Failed);
    EXPECT_EQ(writer.DroppedBytes(), 0);
}

// Fills the pipe to its capacity; the bytes written.
size_t FillPipe(int fd) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'f');
    size_t total = 0;
    for (ssize_t n; (n = ::write(fd, filler.data(), filler.size())) > 0;) total += size_t(n);
    ::fcntl(fd, F_SETFL, 0);
    return total;
}

TEST(RecorderWriter, AFullQueueDropsAndCountsWithoutWaiting) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const int reader = pipeFds[0];
    const std::string unit(4096, 'u');
    const size_t filled = FillPipe(pipeFds[1]);
    {
        TRecordWriter writer(64 * 1024);
        uint64_t ticket = 0;
        const auto file = writer.Switch(pipeFds[1], ticket);
        // The pipe is full: the writer hangs in write(), the queue fills and
        // what comes after is dropped at once.
        int dropped = 0;
        const auto since = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i)
            if (!Put(writer, unit)) ++dropped;
        EXPECT_LT(std::chrono::steady_clock::now() - since, 2s) << "the caller waited for the disk";
        EXPECT_GE(dropped, 200 - 64 / 4 - 1);  // the queue holds 16 units, one more may be in write()
        EXPECT_EQ(writer.DroppedBytes(), int64_t(dropped) * int64_t(unit.size()));
        EXPECT_EQ(file->Dropped.load(), writer.DroppedBytes());
        EXPECT_FALSE(file->Failed);
        writer.Switch(-1, ticket);
        EXPECT_FALSE(writer.WaitDone(ticket, 50ms));  // still stuck

        // The disk catches up: everything queued is written, then the file closes.
        std::string got;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(reader, chunk, sizeof chunk);
            if (n <= 0) break;  // end of file: the writer closed its end
            got.append(chunk, size_t(n));
        }
        EXPECT_TRUE(writer.WaitDone(ticket, 10s));
        EXPECT_EQ(got.size(), filled + (200 - size_t(dropped)) * unit.size());
    }
    ::close(reader);
}

// Data fed from a buffer all at once waits for room, until its deadline.
TEST(RecorderWriter, APutWithADeadlineWaitsForRoomUntilThen) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const int reader = pipeFds[0];
    const size_t filled = FillPipe(pipeFds[1]);
    const std::string unit(4096, 'u');
    {
        TRecordWriter writer(2 * unit.size());
        uint64_t ticket = 0;
        writer.Switch(pipeFds[1], ticket);
        const auto roomBy = [](auto wait) { return TRecordWriter::TClock::now() + wait; };
        const auto waitingPut = [&](auto wait) {
            return writer.Put(reinterpret_cast<const uint8_t*>(unit.data()), unit.size(), roomBy(wait));
        };
        // The queue fills up. The writer may take one unit more into its
        // hanging write() meanwhile: a waiting put then gets that room.
        int queued = 0;
        while (Put(writer, unit)) ++queued;
        for (int i = 0; i < 3 && waitingPut(50ms); ++i) ++queued;
        ASSERT_GE(queued, 2);
        EXPECT_FALSE(waitingPut(50ms));  // the disk hangs: given up after the deadline

        std::string got;
        std::thread drain([&] {
            char chunk[65536];
            for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) got.append(chunk, size_t(n));
        });
        EXPECT_TRUE(waitingPut(10s));
        writer.Switch(-1, ticket);
        EXPECT_TRUE(writer.WaitDone(ticket, 10s));
        drain.join();
        EXPECT_EQ(got.size(), filled + size_t(queued + 1) * unit.size());
        EXPECT_EQ(writer.DroppedBytes(), int64_t(3 * unit.size()));  // the plain put and the waits that gave up
    }
    ::close(reader);
}

}  // namespace

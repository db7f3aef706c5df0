// The look-back buffer's pieces; see ulookback.h.
#include "ulookback.h"
#include "ulog.h"

#include <glib.h>

#include <exception>

// A negative setting counts as off too; 5 minutes give 300.0 seconds.
double LookbackSeconds(int32_t minutes) { return minutes > 0 ? minutes * 60.0 : 0.0; }

std::unique_ptr<TTimeshift> StartLookbackBuffer(TTsSession& session, const std::string& recordingsFolder,
                                                const std::string& stationName, const std::string& ext,
                                                int32_t bytesPerSecond, double seconds) {
    std::unique_ptr<TTimeshift> buffer;
    try {
        buffer = CreateTimeshiftBuffer(recordingsFolder, stationName, ext, bytesPerSecond);
    } catch (const std::exception& error) {
        PLAYER_LOG("lookback", "no buffer: %s", error.what());
        return nullptr;
    }
    // The length to keep is set before the session gets the buffer as its active one, so the limit
    // is in place when feeding begins.
    session.SetRolling(*buffer, seconds);
    // The session gets a plain pointer; ownership goes to the caller.
    session.SetActive(buffer.get());
    return buffer;
}

bool HoldsTitleStart(const TTimeshift& buffer) {
    const int64_t start = buffer.TitleStart.load();
    // A start equal to Trimmed still counts as held: with Trimmed at 4000, 4000 passes and 3999
    // fails. A negative start never does.
    return buffer.Writing && start >= 0 && start >= buffer.Trimmed.load();
}

TRawStart TitleStartRawStart(TTsSession& session, TTimeshift& buffer, TRawRecordSink& sink) {
    return [&session, &buffer, &sink](const std::string& path, TRawKind kind, const std::string& prefix) {
        // Stays false unless the session reports a start, and then the whole call yields false.
        bool started = false;
        const auto begin = [&] { return sink.StartWithHistory(path, kind, prefix); };
        const auto feed = [&](const uint8_t* data, size_t length, uint64_t streamOffset) {
            sink.FeedHistory(data, length, streamOffset);
        };
        // Without the history the caller starts at the live point itself, and knows it.
        return session.StartWithHistory(buffer, buffer.TitleStart.load(), begin, feed, started) && started;
    };
}

TLameStart TitleStartLameStart(const std::shared_ptr<TTsSession>& session, TTimeshift& buffer,
                               const std::string& program) {
    // The session is shared and the program name copied, but the buffer is held by reference and
    // must outlive this function object.
    return [session, &buffer, program](const std::string& path) {
        if (!HoldsTitleStart(buffer)) return std::shared_ptr<TLookbackLame>();
        return TLookbackLame::Start(session, buffer, buffer.TitleStart.load(), program, path);
    };
}

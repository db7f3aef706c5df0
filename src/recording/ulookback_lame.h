// "MP3 (lame)" from the look-back buffer: a recording started while live
// whose running title began inside the buffer is encoded from the buffer
// file, from the title's start on. The engine decodes the buffer through a
// channel that is never played (a decode channel, as fast as lame takes
// it), so the part before the live point is caught up faster than real
// time; then it follows the buffer as the download fills it. One encoding of
// one byte stream: there is no seam at the live point.
//
// Threads: made and ended on the GUI thread (or on the worker of a title
// saved from the buffer, which owns it alone); its own worker decodes and
// feeds lame; Finish() waits for that worker (call it off the GUI thread).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "utimeshift.h"

class TLookbackLame {
public:
    // lame (`program`) writes `file` from `offset` of `buffer` on; nil (the
    // cause logged) when the worker could not start.
    static std::shared_ptr<TLookbackLame> Start(std::shared_ptr<TTsSession> session, TTimeshift& buffer,
                                                int64_t offset, const std::string& program, const std::string& file);
    // The same from `reader` of `session`, which it takes over (any thread:
    // the reader is made on the GUI thread, while its buffer is there).
    static std::shared_ptr<TLookbackLame> StartOn(std::shared_ptr<TTsSession> session, PTsReader reader,
                                                  const std::string& program, const std::string& file);
    struct TKey {  // only Start makes one
        explicit TKey() = default;
    };
    TLookbackLame(TKey, std::shared_ptr<TTsSession> session, PTsReader reader, std::string program, std::string file);
    ~TLookbackLame();
    TLookbackLame(const TLookbackLame&) = delete;
    TLookbackLame& operator=(const TLookbackLame&) = delete;

    // GUI thread: the recording ends with what the buffer holds now.
    void EndNow();
    // Waits until lame has written the file; true when it holds the recording.
    bool Finish();

private:
    void Run();
    bool Encode(kw_handle channel);

    const std::shared_ptr<TTsSession> Session;  // owns the reader
    const PTsReader Reader;
    const std::string Program, File;
    std::thread Worker;
    std::atomic<bool> Abort{false};
    bool Completed = false;  // written by the worker before it ends
};

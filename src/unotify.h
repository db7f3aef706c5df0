// Desktop notifications through the external notify-send, without ever
// blocking the window: the program runs in the background, at most one at a
// time. A notification asked for while one runs waits; a newer one replaces
// the waiting one. A run that takes longer than NotifyTimeLimitMs is killed.
//
// Thread: GUI thread only (child watch and time-out run on the default GLib
// main context).
#pragma once

#include <optional>
#include <string>

// Escapes the characters notification services read as markup (&, <, >).
std::string EscapeNotifyMarkup(const std::string& text);

constexpr unsigned NotifyTimeLimitMs = 10000;

struct TNotifyRun;

class TNotifySend {
public:
    TNotifySend() = default;
    // A notify-send still running is left to finish on its own and reaped.
    ~TNotifySend();
    TNotifySend(const TNotifySend&) = delete;
    TNotifySend& operator=(const TNotifySend&) = delete;

    // Shows `summary` with `body` (plain text; escaped here). Failures to
    // start the program are swallowed.
    void Show(const std::string& summary, const std::string& body);
    // True while a notify-send runs or one is waiting.
    bool Busy() const { return Running != nullptr || Waiting.has_value(); }

private:
    struct TMessage {
        std::string Summary, Body;
    };

    void Start(const TMessage& message);
    void Finished();

    TNotifyRun* Running = nullptr;  // owned by its child watch
    std::optional<TMessage> Waiting;
};

// Desktop notifications through the external notify-send, without ever
// blocking the window: the program runs in the background, at most one at a
// time. A notification asked for while one runs waits; a newer one replaces
// the waiting one. A run that takes longer than NotifyTimeLimitMs is killed.
//
// Thread: GUI thread only (child watch and time-out run on the default GLib
// main context).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Escapes the characters notification services read as markup (&, <, >).
std::string EscapeNotifyMarkup(const std::string& text);

constexpr unsigned NotifyTimeLimitMs = 10000;
constexpr int NotifyCapabilitiesTimeLimitMs = 2000;
constexpr int NotifyAskAgainSeconds = 60;  // after no answer: in between, plain text

struct TNotifyRun;
struct TCapabilitiesAsk;

// Before its first notification the notifier asks the session's
// notification service (GetCapabilities on D-Bus) whether it reads the body
// as markup: only then is the body escaped. No answer: the body goes as it is.
class TNotifySend {
public:
    TNotifySend() = default;
    // A notify-send still running is left to finish on its own and reaped.
    ~TNotifySend();
    TNotifySend(const TNotifySend&) = delete;
    TNotifySend& operator=(const TNotifySend&) = delete;

    // The image shown beside each notification (a file; empty: none).
    void SetIcon(std::string path) { IconPath = std::move(path); }
    // Shows `summary` with `body` (plain text; escaped here when the service
    // reads markup). Failures to start the program are swallowed.
    void Show(const std::string& summary, const std::string& body);
    // True while a notify-send runs, one is waiting or the service is asked.
    bool Busy() const { return Running != nullptr || Waiting.has_value() || Ask != nullptr; }

private:
    struct TMessage {
        std::string Summary, Body;
    };
    enum class TMarkup { Unknown, Escaped, Plain };

    friend struct TCapabilitiesAsk;
    void AskCapabilities();
    void CapabilitiesAnswered(std::optional<bool> bodyMarkup);  // none: no answer
    void StartWaiting();
    void Start(const TMessage& message);
    void Finished();

    std::string IconPath;
    TNotifyRun* Running = nullptr;  // owned by its child watch
    std::optional<TMessage> Waiting;
    TMarkup Markup = TMarkup::Unknown;  // an unanswered question is asked again next time
    TCapabilitiesAsk* Ask = nullptr;    // owned by its D-Bus callbacks
    int64_t AskAgainAt = 0;             // monotonic µs; a service unanswered before that is not asked
};

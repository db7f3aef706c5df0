// Giving up stream opens in progress: a caller that no longer wants the
// stream it asked for (a newer station was chosen) must not keep a socket
// open for the rest of the connect time-out.
//
// An OpenScope spans one open on the opening thread. Transfers started on
// that thread while it lives are registered with it; CancelOpens(), from any
// thread, aborts them (their sockets close at once) and marks the scope.
// One mutex guards every scope and link.
#pragma once
#include <vector>

namespace kw::net {

class HttpTransfer;

class OpenScope {
public:
    OpenScope();
    ~OpenScope();
    OpenScope(const OpenScope&) = delete;
    OpenScope& operator=(const OpenScope&) = delete;

    bool Cancelled() const;

    // HttpTransfer's side: joins the current thread's scope, if any (aborted
    // at once when the scope is already cancelled), and leaves it.
    static void Join(HttpTransfer& transfer);
    static void Leave(HttpTransfer& transfer);

private:
    friend void CancelOpens();
    OpenScope* outer_;  // the thread's previous scope
    bool cancelled_ = false;
    std::vector<HttpTransfer*> transfers_;
};

// Cancels every open in progress.
void CancelOpens();

}  // namespace kw::net

/*
 * Ties each transfer to the innermost scope of the thread that starts it, so CancelOpens can reach
 * it from another thread. Join sets the scope's list entry and the transfer's back pointer under
 * one lock; Leave and the scope's destructor take the link apart under the same lock.
 */
#include "net/open_cancel.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "net/http_transfer.h"

namespace kw::net {

namespace {

std::mutex& ScopesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<OpenScope*>& Scopes() {
    static std::set<OpenScope*> scopes;
    return scopes;
}

thread_local OpenScope* current_scope = nullptr;

}  // namespace

OpenScope::OpenScope() : outer_(current_scope) {
    std::lock_guard lock(ScopesMutex());
    Scopes().insert(this);
    current_scope = this;
}

OpenScope::~OpenScope() {
    std::lock_guard lock(ScopesMutex());
    for (HttpTransfer* transfer : transfers_) transfer->scope_ = nullptr;  // it may live on as the stream
    Scopes().erase(this);
    // Scopes on one thread must end in reverse order of construction, or outer_ could bring back a
    // destroyed scope.
    current_scope = outer_;
}

bool OpenScope::Cancelled() const {
    std::lock_guard lock(ScopesMutex());
    return cancelled_;
}

void OpenScope::Join(HttpTransfer& transfer) {
    std::lock_guard lock(ScopesMutex());
    OpenScope* scope = current_scope;
    if (!scope) return;
    scope->transfers_.push_back(&transfer);
    transfer.scope_ = scope;
    // A cancel that came before this transfer joined found nothing to abort; the flag it left
    // takes effect here.
    if (scope->cancelled_) transfer.Abort();
}

void OpenScope::Leave(HttpTransfer& transfer) {
    std::lock_guard lock(ScopesMutex());
    OpenScope* scope = transfer.scope_;
    if (!scope) return;
    auto& list = scope->transfers_;
    list.erase(std::remove(list.begin(), list.end(), &transfer), list.end());
    transfer.scope_ = nullptr;
}

void CancelOpens() {
    std::lock_guard lock(ScopesMutex());
    for (OpenScope* scope : Scopes()) {
        scope->cancelled_ = true;
        for (HttpTransfer* transfer : scope->transfers_) transfer->Abort();
    }
}

}  // namespace kw::net

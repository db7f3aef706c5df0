// No exception leaves an exported function or ends a worker thread: the
// failure becomes the call's error code or the thread's orderly end, and its
// cause goes to standard error.
#pragma once
#include <exception>
#include <new>
#include <system_error>

#include "base/last_error.h"
#include "base/log.h"
#include "kwaudio.h"

namespace kw {

// What `body` returns, or `failed` with the calling thread's error code set.
template <typename R, typename Body>
R Guarded(const char* what, R failed, Body&& body) noexcept {
    int error = KW_ERROR_UNKNOWN;
    try {
        return body();
    } catch (const std::bad_alloc&) {
        KW_LOG("api", "%s: out of memory", what);
        error = KW_ERROR_MEM;
    } catch (const std::system_error& e) {  // no thread or other resource to be had
        KW_LOG("api", "%s: %s", what, e.what());
        error = KW_ERROR_MEM;
    } catch (const std::exception& e) {
        KW_LOG("api", "%s: %s", what, e.what());
    } catch (...) {
        KW_LOG("api", "%s: unknown failure", what);
    }
    SetLastError(error);
    return failed;
}

// Runs a worker thread's `body`; on an exception logs it and runs `ended` (which must not throw).
template <typename Body, typename Ended>
void RunGuarded(const char* module, Body&& body, Ended&& ended) noexcept {
    try {
        body();
        return;
    } catch (const std::exception& e) {
        KW_LOG(module, "the thread ends: %s", e.what());
    } catch (...) {
        KW_LOG(module, "the thread ends: unknown failure");
    }
    ended();
}

}  // namespace kw

/*
 * Keeps one error code per thread, 0 until first set.
 */
#include "base/last_error.h"

namespace kw {
namespace {
thread_local int t_last_error = 0;
}
void SetLastError(int code) { t_last_error = code; }
int LastError() { return t_last_error; }
}  // namespace kw

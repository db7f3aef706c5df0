// Names the calling thread by its role in the engine (download, decode,
// output, encoder), so `top -H` and a debugger show who does what.
#pragma once
#include <pthread.h>

namespace kw {

// Linux keeps at most 15 characters; longer names are refused, not cut.
inline void NameThisThread(const char* role) { pthread_setname_np(pthread_self(), role); }

}  // namespace kw

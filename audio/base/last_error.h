// The calling thread's last error code (BASS_ErrorGetCode).
#pragma once

namespace kw {
void SetLastError(int code);
int LastError();
}  // namespace kw

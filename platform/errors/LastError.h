#pragma once
// The calling thread's last error, as Windows keeps it, and the mapping of errno onto it.
#include "errors/ErrorCodes.h"

namespace platform {

ErrorCode GetLastErrorCode();
void SetLastErrorCode(ErrorCode code);

// The Windows code that a caller expects for a POSIX errno value.
ErrorCode ErrorFromErrno(int errnoValue);

// Sets the last error from errno and returns it.
ErrorCode SetLastErrorFromErrno();

} // namespace platform

/*
 * Substitutes the thread's current last error for LastErrorCode, then asks the platform for the
 * message text.
 */
#include "domain/base/SystemErrorText.h"

#include "errors/LastError.h"
#include "errors/SystemMessages.h"

namespace korvane {

std::string SystemErrorText(long code)
{
    const platform::ErrorCode resolved =
        code == LastErrorCode ? platform::GetLastErrorCode() : static_cast<platform::ErrorCode>(code);
    return platform::SystemMessageText(resolved);
}

} // namespace korvane

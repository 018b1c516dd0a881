/*
 * Keeps a per-thread "last error" code and translates POSIX errno values into the error codes of
 * errors/ErrorCodes.h. SetLastErrorFromErrno combines the two: it translates the current errno,
 * stores the result and returns it.
 */
#include "errors/LastError.h"

#include <cerrno>

namespace platform {

namespace {
// thread_local gives each thread its own slot, so a code set on one thread is never seen by
// another.
thread_local ErrorCode lastError = err::Success;
}

ErrorCode GetLastErrorCode() { return lastError; }

void SetLastErrorCode(ErrorCode code) { lastError = code; }

ErrorCode ErrorFromErrno(int errnoValue)
{
    switch (errnoValue) {
    case 0: return err::Success;
    case ENOENT: return err::FileNotFound;
    case ENOTDIR: return err::PathNotFound;
    case EACCES:
    case EPERM: return err::AccessDenied;
    case EROFS: return err::WriteProtect;
    case EEXIST: return err::AlreadyExists;
    case ENOTEMPTY: return err::DirNotEmpty;
    // EISDIR reports AccessDenied, the same as a permission failure.
    case EISDIR: return err::AccessDenied;
    case EBADF: return err::InvalidHandle;
    case ENOMEM: return err::NotEnoughMemory;
    case EINVAL: return err::InvalidParameter;
    case EMFILE:
    case ENFILE: return err::TooManyOpenFiles;
    case ENOSPC:
    case EDQUOT: return err::DiskFull;
    case ENAMETOOLONG: return err::FilenameExcedRange;
    case EAGAIN: return err::SharingViolation;
    case EBUSY: return err::Busy;
    case EIO: return err::GenFailure;
    case EPIPE: return err::BrokenPipe;
    case ENOTSUP: return err::NotSupported;
    case ETIMEDOUT: return err::Timeout;
    case ECONNREFUSED: return err::ConnectionRefused;
    case ENETUNREACH: return err::NetworkUnreachable;
    case EHOSTUNREACH: return err::HostUnreachable;
    case ECONNABORTED:
    case ECONNRESET: return err::ConnectionAborted;
    case ELOOP: return err::CantResolveFilename;
    // Every unlisted errno collapses into GenFailure.
    default: return err::GenFailure;
    }
}

ErrorCode SetLastErrorFromErrno()
{
    // errno is read once, right away, before any later call can overwrite it.
    const ErrorCode code = ErrorFromErrno(errno);
    SetLastErrorCode(code);
    return code;
}

} // namespace platform

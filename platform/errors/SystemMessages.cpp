/*
 * Maps error codes to fixed English sentences for callers that want a code's message text. A table
 * private to this file holds one text per code and is built on first use, then shared by every
 * later call. SystemMessageText looks a code up and returns its sentence with CR LF appended, or
 * an empty string when the table has no entry for that code.
 */
#include "errors/SystemMessages.h"

#include <unordered_map>

namespace platform {

namespace {

// A function-local static is built on the first call rather than at program load, so the table
// does not depend on the order in which other files' statics are initialized. The language
// guarantees that this first initialization runs once, even when threads call at the same time.
// The map holds pointers to string literals, which last for the whole program, so no text is
// copied until a caller asks for it.
const std::unordered_map<ErrorCode, const char*>& MessageTable()
{
    // Each code is listed once. Building from an initializer list inserts the entries in order,
    // and insert ignores a repeated key, so a second entry for the same code would be dropped
    // silently.
    static const std::unordered_map<ErrorCode, const char*> table = {
        {err::Success, "The operation completed successfully."},
        {err::InvalidFunction, "The function is not valid here."},
        {err::FileNotFound, "The file could not be found."},
        {err::PathNotFound, "The path could not be found."},
        {err::TooManyOpenFiles, "Too many files are open."},
        {err::AccessDenied, "Access is denied."},
        {err::InvalidHandle, "The handle is not valid."},
        {err::NotEnoughMemory, "There is not enough memory to complete this operation."},
        {err::InvalidData, "The data is not valid."},
        {err::OutOfMemory, "The system ran out of memory for this operation."},
        {err::InvalidDrive, "The drive could not be found."},
        {err::NoMoreFiles, "There are no more files."},
        {err::WriteProtect, "The medium is write protected."},
        {err::NotReady, "The device is not ready."},
        {err::WriteFault, "The device could not be written to."},
        {err::ReadFault, "The device could not be read from."},
        {err::GenFailure, "A device attached to the system is not working."},
        {err::SharingViolation, "The file cannot be opened because another process is using it."},
        {err::LockViolation, "Another process has locked a portion of the file."},
        {err::HandleEof, "The end of the file has been reached."},
        {err::NotSupported, "The request is not supported."},
        {err::BadNetPath, "The network path could not be found."},
        {err::FileExists, "The file already exists."},
        {err::CannotMake, "The directory or file could not be created."},
        {err::InvalidParameter, "A parameter is not valid."},
        {err::BrokenPipe, "The pipe has been ended."},
        {err::DiskFull, "There is not enough space on the disk."},
        {err::InsufficientBuffer, "The data area passed to a system call is too small."},
        {err::InvalidName, "The file name, directory name or volume label syntax is not valid."},
        {err::DirNotEmpty, "The directory is not empty."},
        {err::BadPathName, "The path is not valid."},
        {err::Busy, "The resource is in use."},
        {err::AlreadyExists, "The file cannot be created because it already exists."},
        {err::FilenameExcedRange, "The file name or extension is too long."},
        {err::MoreData, "More data is available."},
        {err::NoMoreItems, "There are no more items."},
        {err::Directory, "The directory name is not valid."},
        {err::NotOwner, "The caller does not own this resource."},
        {err::PartialCopy, "Only part of the request was completed."},
        {err::InvalidAddress, "The address is not valid."},
        {err::OperationAborted, "The operation was aborted."},
        {err::IoPending, "The operation is still in progress."},
        {err::InvalidFlags, "The flags are not valid."},
        {err::BadDatabase, "The settings database is corrupt."},
        {err::BadKey, "The settings key is not valid."},
        {err::CantOpen, "The settings key could not be opened."},
        {err::CantRead, "The settings key could not be read."},
        {err::CantWrite, "The settings key could not be written."},
        {err::RegistryCorrupt, "One of the files of the settings database is corrupt."},
        {err::RegistryIoFailed, "The settings database could not be read from or written to disk."},
        {err::KeyDeleted, "The settings key has been deleted and can no longer be used."},
        {err::DependentServicesRunning, "The service cannot stop while other services that depend on it are running."},
        {err::InvalidServiceControl, "The control is not valid for this service."},
        {err::ServiceRequestTimeout, "The service did not answer the start or control request in time."},
        {err::ServiceNoThread, "No thread could be created for the service."},
        {err::ServiceDatabaseLocked, "The service database is locked."},
        {err::ServiceAlreadyRunning, "The service is already running."},
        {err::InvalidServiceAccount, "The account name is not valid or does not exist."},
        {err::ServiceDisabled, "The service cannot be started because it is disabled."},
        {err::CircularDependency, "The service dependencies form a circle."},
        {err::ServiceDoesNotExist, "The service does not exist."},
        {err::ServiceCannotAcceptControl, "The service cannot accept control messages now."},
        {err::ServiceNotActive, "The service has not been started."},
        {err::FailedServiceControllerConnect, "The service process could not reach the service manager."},
        {err::ExceptionInService, "The service failed while handling the control request."},
        {err::DatabaseDoesNotExist, "The named database does not exist."},
        {err::ServiceSpecificError, "The service reported an error of its own."},
        {err::ProcessAborted, "The process ended unexpectedly."},
        {err::ServiceLogonFailed, "The service could not start because of a logon failure."},
        {err::ServiceStartHang, "The service stopped answering right after it started."},
        {err::ServiceMarkedForDelete, "The service has been marked for deletion."},
        {err::ServiceExists, "The service already exists."},
        {err::ServiceNeverStarted, "The service has not been started since the system started."},
        {err::DuplicateServiceName, "The name is already in use as a service name or display name."},
        {err::NoUnicodeTranslation, "A character has no counterpart in the target code page."},
        {err::NotFound, "The element could not be found."},
        {err::InvalidComputerName, "The computer name is not valid."},
        {err::ConnectionRefused, "The remote computer refused the network connection."},
        {err::NetworkUnreachable, "The network cannot be reached."},
        {err::HostUnreachable, "The remote computer cannot be reached."},
        {err::ConnectionAborted, "The network connection was aborted."},
        {err::RetryLater, "The operation could not be completed. Try again later."},
        {err::NoSystemResources, "The system does not have the resources to complete this request."},
        {err::Timeout, "The operation returned because its time-out expired."},
        {err::UnsupportedType, "The data is of a type that is not supported."},
        {err::CantResolveFilename, "The name of the file cannot be resolved."},
    };
    // Returns a reference to the single static table, so no lookup ever copies the map.
    return table;
}

} // namespace

// Example: err::AccessDenied gives "Access is denied.\r\n", while a code that is not listed gives
// "". The empty string is the only signal for an unknown code; no generic fallback message is
// produced.
std::string SystemMessageText(ErrorCode code)
{
    const auto& table = MessageTable();
    // Uses find on the const table: a lookup must never insert a missing code, and a const map has
    // no operator[].
    const auto found = table.find(code);
    if (found == table.end())
        return {};
    // Builds a fresh std::string on each call. The CR LF follows the Windows convention that
    // system message text ends with a line break.
    return std::string(found->second) + "\r\n";
}

} // namespace platform

/*
 * Names the numeric error codes that the platform layer reports, as plain unsigned 32-bit
 * constants grouped by subject. The registry helpers compare against them, LastError translates
 * errno values into them, and HresultFromWin32 carries them into HRESULTs. Every value here is
 * below 0x10000, so the 16-bit mask in HresultFromWin32 keeps each one whole. The list is not in
 * numeric order.
 */
#pragma once
// The Windows error codes that stored data, callers and the system's texts rely on. Values are
// Windows's own; the names are ours.
#include <cstdint>

namespace platform {

using ErrorCode = std::uint32_t;

namespace err {
// Zero is the only success value; HresultFromWin32 turns it into S_OK.
inline constexpr ErrorCode Success = 0;
inline constexpr ErrorCode InvalidFunction = 1;
// Registry deletes treat this as "already gone". ErrorFromErrno gives it for ENOENT.
inline constexpr ErrorCode FileNotFound = 2;
inline constexpr ErrorCode PathNotFound = 3;
inline constexpr ErrorCode TooManyOpenFiles = 4;
// ErrorFromErrno gives this for EACCES, EPERM and EISDIR. RemoveRegistryEntries tolerates it when
// a key cannot be deleted.
inline constexpr ErrorCode AccessDenied = 5;
inline constexpr ErrorCode InvalidHandle = 6;
inline constexpr ErrorCode NotEnoughMemory = 8;
inline constexpr ErrorCode InvalidData = 13;
inline constexpr ErrorCode OutOfMemory = 14;
inline constexpr ErrorCode InvalidDrive = 15;
inline constexpr ErrorCode NoMoreFiles = 18;
inline constexpr ErrorCode WriteProtect = 19;
inline constexpr ErrorCode NotReady = 21;
inline constexpr ErrorCode WriteFault = 29;
inline constexpr ErrorCode ReadFault = 30;
// ErrorFromErrno gives this for EIO and for every errno it does not list.
inline constexpr ErrorCode GenFailure = 31;
// ErrorFromErrno gives this for EAGAIN.
inline constexpr ErrorCode SharingViolation = 32;
inline constexpr ErrorCode LockViolation = 33;
inline constexpr ErrorCode HandleEof = 38;
inline constexpr ErrorCode NotSupported = 50;
inline constexpr ErrorCode BadNetPath = 53;
inline constexpr ErrorCode FileExists = 80;
inline constexpr ErrorCode CannotMake = 82;
inline constexpr ErrorCode InvalidParameter = 87;
inline constexpr ErrorCode BrokenPipe = 109;
inline constexpr ErrorCode DiskFull = 112;
inline constexpr ErrorCode InsufficientBuffer = 122;
inline constexpr ErrorCode InvalidName = 123;
inline constexpr ErrorCode DirNotEmpty = 145;
inline constexpr ErrorCode BadPathName = 161;
inline constexpr ErrorCode Busy = 170;
inline constexpr ErrorCode AlreadyExists = 183;
inline constexpr ErrorCode FilenameExcedRange = 206;
inline constexpr ErrorCode MoreData = 234;
// An enumeration past its last item returns this; DeleteIfEmpty treats it at index 0 as "no
// subkeys".
inline constexpr ErrorCode NoMoreItems = 259;
inline constexpr ErrorCode Directory = 267;
inline constexpr ErrorCode NotOwner = 288;
inline constexpr ErrorCode PartialCopy = 299;
inline constexpr ErrorCode InvalidAddress = 487;
inline constexpr ErrorCode OperationAborted = 995;
inline constexpr ErrorCode IoPending = 997;
inline constexpr ErrorCode BadDatabase = 1009;
inline constexpr ErrorCode BadKey = 1010;
inline constexpr ErrorCode CantOpen = 1011;
inline constexpr ErrorCode CantRead = 1012;
inline constexpr ErrorCode CantWrite = 1013;
inline constexpr ErrorCode RegistryCorrupt = 1015;
inline constexpr ErrorCode RegistryIoFailed = 1016;
inline constexpr ErrorCode KeyDeleted = 1018;
// The service-control codes run from 1051 to 1078, with gaps where the list leaves numbers out.
inline constexpr ErrorCode DependentServicesRunning = 1051;
inline constexpr ErrorCode InvalidServiceControl = 1052;
inline constexpr ErrorCode ServiceRequestTimeout = 1053;
inline constexpr ErrorCode ServiceNoThread = 1054;
inline constexpr ErrorCode ServiceDatabaseLocked = 1055;
inline constexpr ErrorCode ServiceAlreadyRunning = 1056;
inline constexpr ErrorCode InvalidServiceAccount = 1057;
inline constexpr ErrorCode ServiceDisabled = 1058;
inline constexpr ErrorCode CircularDependency = 1059;
inline constexpr ErrorCode ServiceDoesNotExist = 1060;
inline constexpr ErrorCode ServiceCannotAcceptControl = 1061;
inline constexpr ErrorCode ServiceNotActive = 1062;
inline constexpr ErrorCode FailedServiceControllerConnect = 1063;
inline constexpr ErrorCode ExceptionInService = 1064;
inline constexpr ErrorCode DatabaseDoesNotExist = 1065;
inline constexpr ErrorCode ServiceSpecificError = 1066;
inline constexpr ErrorCode ProcessAborted = 1067;
inline constexpr ErrorCode ServiceLogonFailed = 1069;
inline constexpr ErrorCode ServiceStartHang = 1070;
inline constexpr ErrorCode ServiceMarkedForDelete = 1072;
inline constexpr ErrorCode ServiceExists = 1073;
inline constexpr ErrorCode ServiceNeverStarted = 1077;
inline constexpr ErrorCode DuplicateServiceName = 1078;
// Listed out of numeric order; nothing here depends on the order of the list.
inline constexpr ErrorCode InvalidFlags = 1004;
inline constexpr ErrorCode NotFound = 1168;
inline constexpr ErrorCode NoUnicodeTranslation = 1113;
inline constexpr ErrorCode InvalidComputerName = 1210;
inline constexpr ErrorCode UnsupportedType = 1630;
inline constexpr ErrorCode Timeout = 1460;
// The connection codes below are the targets for the socket errno values in ErrorFromErrno.
inline constexpr ErrorCode ConnectionRefused = 1225;
inline constexpr ErrorCode NetworkUnreachable = 1231;
inline constexpr ErrorCode HostUnreachable = 1232;
inline constexpr ErrorCode ConnectionAborted = 1236;
inline constexpr ErrorCode RetryLater = 1237;
inline constexpr ErrorCode NoSystemResources = 1450;
// ErrorFromErrno gives this for ELOOP.
inline constexpr ErrorCode CantResolveFilename = 1921;
} // namespace err

} // namespace platform

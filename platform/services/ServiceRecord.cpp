#include "services/ServiceRecord.h"
#include "ascii/Ascii.h"

#include "prefix/Prefix.h"
#include "prefix/PrefixModes.h"
#include "errors/LastError.h"
#include "system/System.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::services {

namespace {

// Service names compare without case; "/" cannot be part of a file name.
std::string FileStem(const std::string& serviceName)
{
    std::string stem;
    for (char c : serviceName) {
        if (c == '/' || c == '%')
            stem += c == '/' ? "%2F" : "%25";
        else
            stem += ascii::ToLower(c);
    }
    return stem;
}


std::filesystem::path RecordPath(const std::string& serviceName) { return RunFolder() / (FileStem(serviceName) + ".state"); }

} // namespace

std::filesystem::path RunFolder() { return prefix::PrefixFolder() / "run"; }

ErrorCode EnsureRunFolder()
{
    if (const ErrorCode code = prefix::EnsurePrefixFolder(); code != err::Success)
        return code;
    const ErrorCode code = prefix::CreateSharedFolder(RunFolder(), prefix::RootFolderMode);
    return code == err::AlreadyExists ? err::Success : code;
}

std::optional<std::uint64_t> ProcessStartTime(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    char state = '?';
    fields >> state;
    if (state == 'Z' || state == 'X')
        return std::nullopt; // a zombie has ended
    // After the state come fields 4 to 21; the start time is field 22.
    for (int index = 4; index <= 21 && (fields >> field); ++index) {
    }
    std::uint64_t startTime = 0;
    if (!(fields >> startTime))
        return std::nullopt;
    return startTime;
}

RecordLock::RecordLock(const std::string& serviceName)
{
    EnsureRunFolder();
    fd_ = ::open((RunFolder() / (FileStem(serviceName) + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        ::flock(fd_, LOCK_EX);
}

RecordLock::~RecordLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<ServiceRecord> ReadLiveRecord(const std::string& serviceName)
{
    std::ifstream in(RecordPath(serviceName));
    ServiceRecord record;
    std::uint32_t state = 0;
    if (!(in >> record.pid >> record.startTime >> state))
        return std::nullopt;
    record.state = static_cast<ServiceState>(state);
    const auto startTime = ProcessStartTime(record.pid);
    if (!startTime || *startTime != record.startTime)
        return std::nullopt;
    return record;
}

ErrorCode WriteRecord(const std::string& serviceName, const ServiceRecord& record)
{
    EnsureRunFolder();
    const std::string text = std::to_string(record.pid) + ' ' + std::to_string(record.startTime) + ' ' +
                             std::to_string(static_cast<std::uint32_t>(record.state)) + '\n';
    // Replaced whole, so that a reader sees the old record or the new one, never half of one (the
    // record lock makes writers take turns). Never writable by the group, whatever the writer's
    // umask: the manager signals the pid that a record names.
    const system::Status written = system::ReplaceFile(RecordPath(serviceName), text, 0640, system::Umask::Ignored);
    return written.Ok() ? err::Success : ErrorFromErrno(written.Error());
}

void RemoveRecord(const std::string& serviceName)
{
    std::error_code ignored;
    std::filesystem::remove(RecordPath(serviceName), ignored);
}

} // namespace platform::services

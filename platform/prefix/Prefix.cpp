/*
 * Works out the prefix folder from the environment once and keeps it under a mutex, so every later
 * call returns the same path until RefreshPrefixFolder reads the environment again.
 * EnsurePrefixFolder creates the missing parents with default modes and then the prefix itself
 * through CreateSharedFolder with RootFolderMode. RegistryDatabasePath always derives from the
 * cached folder.
 */
#include "prefix/Prefix.h"

#include "errors/LastError.h"
#include "prefix/PrefixModes.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace platform::prefix {

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Read once: the environment is read before any thread starts or privilege drops, and not again
// on every registry transaction.
std::mutex cacheGuard;
std::optional<std::filesystem::path> cached;

std::filesystem::path PrefixFromEnvironment()
{
    // A KORVANE_PREFIX that is set but empty counts as unset and falls through to the next rule.
    if (auto configured = Environment("KORVANE_PREFIX"); !configured.empty())
        return configured;
    if (geteuid() == 0)
        return "/var/lib/korvane";
    if (auto dataHome = Environment("XDG_DATA_HOME"); !dataHome.empty())
        return std::filesystem::path(dataHome) / "korvane";
    // With HOME unset this yields the relative path ".local/share/korvane".
    return std::filesystem::path(Environment("HOME")) / ".local/share/korvane";
}

} // namespace

std::filesystem::path PrefixFolder()
{
    std::lock_guard lock(cacheGuard);
    if (!cached)
        cached = PrefixFromEnvironment();
    return *cached;
}

void RefreshPrefixFolder()
{
    std::lock_guard lock(cacheGuard);
    cached = PrefixFromEnvironment();
}

ErrorCode EnsurePrefixFolder()
{
    const std::filesystem::path folder = PrefixFolder();
    std::error_code failure;
    if (std::filesystem::is_directory(folder, failure))
        return err::Success;
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), failure);
    if (failure)
        return ErrorFromErrno(failure.value());
    const ErrorCode code = CreateSharedFolder(folder, RootFolderMode);
    // AlreadyExists means another process made the folder between the check above and this call,
    // which is still success.
    return code == err::AlreadyExists ? err::Success : code;
}

std::filesystem::path RegistryDatabasePath() { return PrefixFolder() / "registry.db"; }

} // namespace platform::prefix

#include "stores/AtomicFile.h"

#include "files/File.h"
#include "files/Folders.h"
#include "files/PathTranslation.h"

#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace kvserver {

namespace {

using platform::ErrorCode;
namespace err = platform::err;
namespace files = platform::files;

std::mutex& LockFor(const std::string& linuxPath)
{
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& entry = locks[linuxPath];
    if (!entry)
        entry = std::make_unique<std::mutex>();
    return *entry;
}

ErrorCode ReadExisting(const std::string& linuxPath, std::string& text)
{
    files::File file;
    const ErrorCode code = files::File::OpenLinux(linuxPath, files::FileAccess::Read, files::FileShare::ReadWrite,
                                                  files::FileDisposition::OpenExisting, file);
    if (code == err::FileNotFound) {
        text.clear();
        return err::Success;
    }
    return code == err::Success ? file.ReadToEnd(text) : code;
}

ErrorCode WriteReplacing(const std::string& linuxPath, const std::string& text)
{
    const std::string temporary = linuxPath + ".new" + std::to_string(::getpid());
    {
        files::File file;
        ErrorCode code = files::File::OpenLinux(temporary, files::FileAccess::Write, files::FileShare::None,
                                                files::FileDisposition::CreateAlways, file);
        if (code == err::Success)
            code = file.Write(text);
        if (code != err::Success) {
            ::unlink(temporary.c_str());
            return code;
        }
    }
    if (std::rename(temporary.c_str(), linuxPath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return err::CantWrite;
    }
    return err::Success;
}

} // namespace

ErrorCode RewriteFile(const std::string& windowsPath, const std::function<bool(std::string& text)>& change)
{
    std::string linuxPath;
    if (const ErrorCode code = files::ToLinuxPath(windowsPath, linuxPath); code != err::Success)
        return code;
    std::lock_guard lock(LockFor(linuxPath));
    std::string text;
    if (const ErrorCode code = ReadExisting(linuxPath, text); code != err::Success)
        return code;
    if (!change(text))
        return err::Success;
    return WriteReplacing(linuxPath, text);
}

} // namespace kvserver

/*
 * Implements the helpers declared in System.h. Status carries an errno value, and Descriptor owns
 * one descriptor and closes it on reset or destruction. ReplaceFile drives NewFile in order:
 * remove a stale temporary, create it exclusively, write, flush, rename over the target and flush
 * the folder. Any step that fails ends the sequence and its Status is returned, while NewFile's
 * destructor unlinks the temporary that was never placed. Random bytes come from getrandom, and
 * secrets compare with OpenSSL's CRYPTO_memcmp.
 */
#include "system/System.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::system {

// An errno of 0 becomes EIO, so a Status made after a failure is never Ok.
Status Status::FromErrno() { return Status(errno != 0 ? errno : EIO); }

std::string Status::Text() const { return std::strerror(error_); }

// Closes the descriptor held before and takes over the other's; the other is left owning nothing.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int Descriptor::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Descriptor::Reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Descriptor OpenFolder(const std::filesystem::path& folder)
{
    return Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Status WriteAll(int fd, std::string_view bytes)
{
    // A short write advances the view. A write of 0 bytes with bytes left becomes EIO, so the loop
    // cannot spin.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return Status::FromErrno();
        if (written == 0)
            return Status(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status SyncFolder(int folder) { return ::fsync(folder) == 0 ? Status() : Status::FromErrno(); }

Status SyncFolder(const std::filesystem::path& folder)
{
    const Descriptor opened = OpenFolder(folder);
    if (!opened.IsOpen())
        return Status::FromErrno();
    return SyncFolder(opened.Get());
}

NewFile::NewFile(int folder, std::string temporaryName, mode_t mode, Umask umask)
    : folder_(folder), temporaryName_(std::move(temporaryName))
{
    // O_EXCL and O_NOFOLLOW make the open fail when the name exists, a symbolic link included; the
    // mode given is cut by the umask here.
    file_.Reset(::openat(folder_, temporaryName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file_.IsOpen()) {
        created_ = Status::FromErrno();
        return;
    }
    // Example: mode 0640 under umask 077 is created 0600, and fchmod restores 0640. When fchmod
    // fails, the open file is still unlinked by the destructor.
    if (umask == Umask::Ignored && ::fchmod(file_.Get(), mode) != 0)
        created_ = Status::FromErrno();
}

NewFile::~NewFile()
{
    // Only an opened, unplaced file is removed: once placed, the temporary name no longer exists.
    if (file_.IsOpen() && !placed_)
        ::unlinkat(folder_, temporaryName_.c_str(), 0);
}

Status NewFile::Write(std::string_view bytes)
{
    if (!created_.Ok())
        return created_;
    // flushed_ starts true, so placing a file never written skips the fsync.
    flushed_ = false;
    return WriteAll(file_.Get(), bytes);
}

Status NewFile::Flush()
{
    if (!created_.Ok())
        return created_;
    if (::fsync(file_.Get()) != 0)
        return Status::FromErrno();
    flushed_ = true;
    return {};
}

Status NewFile::Place(std::string_view name, Placing placing)
{
    if (!created_.Ok())
        return created_;
    // After a placing the temporary name is gone, so a second Place gives EALREADY.
    if (placed_)
        return Status(EALREADY);
    if (!flushed_) {
        if (const Status flushed = Flush(); !flushed.Ok())
            return flushed;
    }
    const std::string target(name);
    const unsigned flags = placing == Placing::KeepExisting ? RENAME_NOREPLACE : 0;
    if (::renameat2(folder_, temporaryName_.c_str(), folder_, target.c_str(), flags) != 0)
        return Status::FromErrno();
    // Set before the folder flush, so a failed flush still leaves the file counted as in place and
    // not unlinked.
    placed_ = true;
    return SyncFolder(folder_);
}

Status ReplaceFile(int folder, std::string_view name, std::string_view temporaryName, std::string_view text, mode_t mode, Umask umask)
{
    const std::string temporary(temporaryName);
    ::unlinkat(folder, temporary.c_str(), 0); // what a writer killed before its rename left
    NewFile file(folder, temporary, mode, umask);
    if (!file.Created().Ok())
        return file.Created();
    if (const Status written = file.Write(text); !written.Ok())
        return written;
    return file.Place(name);
}

Status ReplaceFile(const std::filesystem::path& file, std::string_view text, mode_t mode, Umask umask)
{
    const Descriptor folder = OpenFolder(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
    if (!folder.IsOpen())
        return Status::FromErrno();
    const std::string name = file.filename().string();
    // For example, "run/svc.state" is written in folder "run" as "svc.state.new" and then renamed.
    return ReplaceFile(folder.Get(), name, name + ".new", text, mode, umask);
}

Status FillRandom(void* bytes, std::size_t size)
{
    auto* at = static_cast<unsigned char*>(bytes);
    // getrandom may return fewer bytes than asked or be interrupted; the loop goes on until `size`
    // is filled.
    while (size > 0) {
        const ssize_t got = ::getrandom(at, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Status::FromErrno();
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return {};
}

std::optional<std::string> RandomBytes(std::size_t count)
{
    // A count of 0 gives an empty string, since FillRandom then never calls getrandom.
    std::string bytes(count, '\0');
    if (!FillRandom(bytes.data(), bytes.size()).Ok())
        return std::nullopt;
    return bytes;
}

bool SameSecret(std::string_view a, std::string_view b)
{
    // Lengths are compared first in ordinary time, so only the length can show through the timing.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace platform::system

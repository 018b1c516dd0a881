#pragma once
// The system calls that files, secrets and tokens need, each written once: a descriptor that
// closes itself, writing a whole text, flushing a folder, a file written beside its place and put
// there whole (replacing a file: a temporary file, flushed, renamed over it, the folder flushed),
// random bytes from the kernel, and comparing secrets in a time that does not tell where they
// differ. A failure comes back as the errno value of the step that failed.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::system {

// What a call came to: success, or the errno value of the step that failed.
class Status {
public:
    Status() = default;
    explicit Status(int error) : error_(error) {}
    // The calling thread's errno, which a failed call has just set (EIO should it be 0).
    static Status FromErrno();

    bool Ok() const { return error_ == 0; }
    int Error() const { return error_; }
    // strerror's text, "Success" when nothing failed.
    std::string Text() const;

private:
    int error_ = 0;
};

// Owns a descriptor and closes it when it goes; -1 owns nothing.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Hands the descriptor over without closing it.
    int Release();
    // Closes what it owns and owns `fd` instead.
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// A folder opened to flush it or to work inside it by name; closed when it fails.
Descriptor OpenFolder(const std::filesystem::path& folder);

// Writes every byte, going on after a short write or an interrupted call.
Status WriteAll(int fd, std::string_view bytes);

// Flushes a folder's entries to disk: after a rename or link into it, so that the new name stays
// after a power cut.
Status SyncFolder(int folder);
Status SyncFolder(const std::filesystem::path& folder);

// Whether a new file's mode bits are cut by the process's umask or set exactly (other accounts'
// access must not depend on who started the writer).
enum class Umask { Applies, Ignored };

// How a placed file meets one that has its name already.
enum class Placing {
    Replace,      // the old file goes, atomically
    KeepExisting, // the old one stays and the placing fails with EEXIST
};

// A file written under a temporary name in a folder and then put in place whole, so that no reader
// ever sees half of it. Until it is placed, it goes again when the object goes.
class NewFile {
public:
    // Creates `temporaryName` in `folder` (a descriptor of it), never through a link and never over
    // an existing file.
    NewFile(int folder, std::string temporaryName, mode_t mode, Umask umask = Umask::Applies);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Whether the temporary file was made; the reason when it was not.
    const Status& Created() const { return created_; }
    int Get() const { return file_.Get(); }
    Status Write(std::string_view bytes);
    // Flushes the text to disk; placing does it too, but a writer may want it outside a lock.
    Status Flush();
    // Flushes the file (unless nothing was written since the last flush), renames it to `name` in
    // the same folder and flushes the folder. When only the folder's flush fails, the file is in
    // place (IsPlaced) but may not stay there after a power cut.
    Status Place(std::string_view name, Placing placing = Placing::Replace);
    bool IsPlaced() const { return placed_; }

private:
    int folder_;
    std::string temporaryName_;
    Descriptor file_;
    Status created_;
    bool flushed_ = true;
    bool placed_ = false;
};

// Replaces `name` in `folder` whole with `text`: written into `temporaryName` beside it (a leftover
// of that name is removed first), flushed, renamed over it, the folder flushed. A reader sees the
// old file or the new one, and a crash or power cut leaves one of them whole. Writers of one file
// take turns: the temporary name is theirs while they write.
Status ReplaceFile(int folder, std::string_view name, std::string_view temporaryName, std::string_view text, mode_t mode,
                   Umask umask = Umask::Applies);
// The same for a path, with "<name>.new" as the temporary name.
Status ReplaceFile(const std::filesystem::path& file, std::string_view text, mode_t mode, Umask umask = Umask::Applies);

// Fills `size` bytes at `bytes` from the kernel's random generator (which blocks only until it is
// seeded at boot).
Status FillRandom(void* bytes, std::size_t size);
// `count` random bytes; nothing when the kernel gives none.
std::optional<std::string> RandomBytes(std::size_t count);

// Whether two secrets are the same, in a time that depends on their length only, never on where
// they differ. Texts of different lengths differ.
bool SameSecret(std::string_view a, std::string_view b);

} // namespace platform::system

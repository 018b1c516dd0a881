#include "files/HeldFiles.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace platform::files {

namespace {

// The inode of a line's "major:minor:inode" field (the only word with two colons), if any.
bool InodeOfLine(std::string_view line, std::uint64_t& inode)
{
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return false;
        line.remove_prefix(start);
        const std::size_t end = std::min(line.find(' '), line.size());
        const std::string_view word = line.substr(0, end);
        line.remove_prefix(end);
        const std::size_t first = word.find(':');
        const std::size_t last = word.rfind(':');
        if (first == std::string_view::npos || first == last)
            continue;
        const std::string_view digits = word.substr(last + 1);
        return std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec == std::errc();
    }
    return false;
}

} // namespace

HeldFiles HeldFiles::FromTable(std::string_view table)
{
    HeldFiles held;
    held.known_ = true;
    while (!table.empty()) {
        const std::size_t end = std::min(table.find('\n'), table.size());
        std::uint64_t inode = 0;
        if (InodeOfLine(table.substr(0, end), inode))
            held.inodes_.push_back(inode);
        table.remove_prefix(std::min(end + 1, table.size()));
    }
    std::sort(held.inodes_.begin(), held.inodes_.end());
    return held;
}

HeldFiles HeldFiles::Now()
{
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string table;
    char buffer[16384];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        table.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0)
        return {};
    return FromTable(table);
}

bool HeldFiles::MayBeHeld(const FileIdentity& identity) const
{
    // The table's device is the file system's own, which stat does not always give (btrfs
    // subvolumes, overlays): the inode alone decides, so a file is never missed.
    return !known_ || std::binary_search(inodes_.begin(), inodes_.end(), identity.inode);
}

} // namespace platform::files

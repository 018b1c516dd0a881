#pragma once
// Which files some open of this layer holds, from the kernel's lock table, read once. Every open
// here takes a whole-file lock (File.h), which the table lists by inode, so a reader that only
// needs to know whether another holds a file can look it up instead of opening the file with all
// other access denied: a file not listed would have opened; a listed one may or may not (another
// lock, or the same inode number on another device), and is opened to find out.
// What the table cannot show: holders in another PID namespace (a container), and opens made
// after it was read.
#include "files/File.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::files {

class HeldFiles {
public:
    // The table as it is now; not known when it cannot be read.
    static HeldFiles Now();
    // The table's text as /proc/locks gives it.
    static HeldFiles FromTable(std::string_view table);

    bool Known() const { return known_; }
    // False only for a file that the table, when known, shows no lock of.
    bool MayBeHeld(const FileIdentity& identity) const;

private:
    bool known_ = false;
    std::vector<std::uint64_t> inodes_; // sorted
};

} // namespace platform::files

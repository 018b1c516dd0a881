#pragma once
// The scanner account reaches its folder scan/ through the prefix, which is root's and the group
// korvane's (2750): an ACL entry lets that one account pass through (search, nothing more),
// without putting it into the group that reads the registry and the quarantine.
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace kvscan {

// Adds (or keeps) the entry "user:<uid>:--x" on the folder; false with the reason in `error`.
bool GrantPassage(const std::filesystem::path& folder, uid_t account, std::string& error);
// Takes the account's entry away again; true when there was none.
bool RevokePassage(const std::filesystem::path& folder, uid_t account, std::string& error);

} // namespace kvscan

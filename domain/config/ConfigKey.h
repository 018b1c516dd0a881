#pragma once
// Typed access to the configuration key: the one path builder for the key and its subkeys, the one
// reader of its text values, and the two folder settings that every store is built from.
#include "domain/config/ConfigKeyNames.h"
#include "registry/Registry.h"

#include <string>
#include <string_view>

namespace korvane::config {

// The key itself with an empty `subKey`, else KeyPath\subKey.
std::string KeyPathOf(std::string_view subKey = {});
// KeyPath\Accounts\<accountId>; the caller has checked that the id is a single name.
std::string AccountKeyPath(std::string_view accountId);

// A text value read through a buffer of `bufferBytes`, up to its first NUL. False, leaving `member`
// as it was, when the value is missing or does not fit.
bool ReadText(const platform::registry::Key& key, std::string_view name, std::string& member,
              unsigned bufferBytes = KeyTextBufferBytes);

// MailPath and Program Path, each ending with a backslash when set; empty when unreadable.
struct StoreFolders {
    std::string quarantineRoot; // MailPath
    std::string programFolder;  // Program Path
};
StoreFolders ReadStoreFolders();

} // namespace korvane::config

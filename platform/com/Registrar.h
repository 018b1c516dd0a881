#pragma once
// Writes and removes a table of registry entries, as a self-registering library does. A kept key
// is never removed; a replaced key is deleted with its whole subtree before it is written and
// again when the entries are removed; other keys go when nothing of someone else's is left below.
#include "registry/Registry.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::com {

enum class KeyTreatment { Normal, Kept, Replaced };

struct RegistryEntry {
    std::string key;
    KeyTreatment treatment = KeyTreatment::Normal;
    std::string valueName;           // "" is the key's default value
    std::optional<std::string> text; // no text: the key alone
};

struct RegistrarOutcome {
    ErrorCode code = err::Success;
    std::size_t failedEntry = 0; // index of the entry that failed, when code is not success
};

RegistrarOutcome WriteRegistryEntries(registry::RootKey root, const std::vector<RegistryEntry>& entries);
RegistrarOutcome RemoveRegistryEntries(registry::RootKey root, const std::vector<RegistryEntry>& entries);

} // namespace platform::com

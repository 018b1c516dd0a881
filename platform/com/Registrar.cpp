/*
 * Applies a table of registry entries in table order and takes it back out in reverse order. Each
 * function stops at the first entry that fails and reports that entry's index. Anything already
 * done before the failure is not undone. A delete that finds nothing to delete counts as success,
 * so removing entries twice, or removing entries that were never written, does not fail.
 */
#include "com/Registrar.h"

#include "registry/RegistryPath.h"

#include <set>

namespace platform::com {

namespace {

using registry::Access;
using registry::Key;

// Success or FileNotFound: the key or value was deleted, or was already gone.
bool IsIgnorableMiss(ErrorCode code) { return code == err::Success || code == err::FileNotFound; }

} // namespace

RegistrarOutcome WriteRegistryEntries(registry::RootKey root, const std::vector<RegistryEntry>& entries)
{
    std::set<std::string> replaced;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RegistryEntry& entry = entries[i];
        const std::string folded = registry::FoldName(entry.key);
        // A replaced key is wiped only the first time its folded name appears, so later entries
        // with the same key add to it instead of wiping it again.
        if (entry.treatment == KeyTreatment::Replaced && replaced.insert(folded).second) {
            if (const ErrorCode code = Key::Root(root).DeleteTree(entry.key); !IsIgnorableMiss(code))
                return {code, i};
        }
        Key key;
        ErrorCode code = Key::Create(root, entry.key, Access::ReadWrite, key);
        if (code == err::Success && entry.text)
            code = key.SetString(entry.valueName, *entry.text);
        // Stops at this entry; entries before it stay written.
        if (code != err::Success)
            return {code, i};
    }
    return {};
}

RegistrarOutcome RemoveRegistryEntries(registry::RootKey root, const std::vector<RegistryEntry>& entries)
{
    // Deepest entries were written last: remove in reverse so that children go before parents.
    for (std::size_t i = entries.size(); i-- > 0;) {
        const RegistryEntry& entry = entries[i];
        if (entry.treatment == KeyTreatment::Kept)
            continue;
        if (entry.treatment == KeyTreatment::Replaced) {
            if (const ErrorCode code = Key::Root(root).DeleteTree(entry.key); !IsIgnorableMiss(code))
                return {code, i};
            continue;
        }
        Key key;
        // A key that cannot be opened is skipped, since it is taken as already gone.
        if (Key::Open(root, entry.key, Access::ReadWrite, key) != err::Success)
            continue;
        if (entry.text) {
            if (const ErrorCode code = key.DeleteValue(entry.valueName); !IsIgnorableMiss(code))
                return {code, i};
        }
        // A key that still holds someone else's subkeys stays.
        const ErrorCode code = Key::Root(root).DeleteSubKey(entry.key);
        // AccessDenied is tolerated along with a miss, and removal continues with the earlier
        // entries.
        if (!IsIgnorableMiss(code) && code != err::AccessDenied)
            return {code, i};
    }
    return {};
}

} // namespace platform::com

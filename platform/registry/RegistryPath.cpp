/*
 * Parses and names the two roots, folds names to ASCII lower case, and checks key paths and value
 * names against the limits before any lookup uses them; root names match through the same folding
 * as stored names.
 */
#include "registry/RegistryPath.h"

#include "ascii/Ascii.h"

namespace platform::registry {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) { return FoldName(a) == FoldName(b); }

} // namespace

std::optional<RootKey> ParseRootName(std::string_view name)
{
    if (EqualsNoCase(name, "HKEY_LOCAL_MACHINE") || EqualsNoCase(name, "HKLM"))
        return RootKey::LocalMachine;
    if (EqualsNoCase(name, "HKEY_CLASSES_ROOT") || EqualsNoCase(name, "HKCR"))
        return RootKey::ClassesRoot;
    return std::nullopt;
}

const char* RootName(RootKey root)
{
    return root == RootKey::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CLASSES_ROOT";
}

std::string FoldName(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        c = ascii::ToLower(c);
    return folded;
}

ErrorCode SplitKeyPath(std::string_view path, std::vector<std::string>& components)
{
    components.clear();
    if (path.find('\0') != std::string_view::npos)
        return err::BadPathName;
    // A path ending in two backslashes keeps one after this, and its empty last component is then
    // refused.
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    if (path.empty())
        return err::Success;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        // On the last component end is npos, so substr is clamped and takes the rest of the path.
        const std::string_view component = path.substr(start, end - start);
        if (component.empty())
            return err::BadPathName;
        if (component.size() > MaxKeyNameLength)
            return err::InvalidParameter;
        components.emplace_back(component);
        // Depth is checked after adding, so exactly MaxKeyDepth components pass and one more
        // fails.
        if (components.size() > MaxKeyDepth)
            return err::InvalidParameter;
        if (end == std::string_view::npos)
            return err::Success;
        start = end + 1;
    }
}

ErrorCode CheckValueName(std::string_view name)
{
    // Size counts bytes, so a name of exactly MaxValueNameLength bytes is accepted.
    if (name.size() > MaxValueNameLength || name.find('\0') != std::string_view::npos)
        return err::InvalidParameter;
    return err::Success;
}

} // namespace platform::registry

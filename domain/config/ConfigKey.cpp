/*
 * Builds paths below the configuration key and reads its text values into strings.
 * ReadStoreFolders combines both to fetch the two folder settings.
 */
#include "domain/config/ConfigKey.h"

#include <vector>

namespace korvane::config {

using namespace platform::registry;

std::string KeyPathOf(std::string_view subKey)
{
    std::string path = KeyPath;
    if (!subKey.empty()) {
        path += '\\';
        path += subKey;
    }
    return path;
}

std::string AccountKeyPath(std::string_view accountId)
{
    return KeyPathOf(Accounts) + "\\" + std::string(accountId);
}

bool ReadText(const Key& key, std::string_view name, std::string& member, unsigned bufferBytes)
{
    std::vector<char> buffer(bufferBytes);
    // `size` goes in as the buffer's size and comes back as the stored length, which may include
    // the terminating NUL.
    std::uint32_t size = bufferBytes;
    if (key.QueryValue(name, nullptr, buffer.data(), &size) != platform::err::Success)
        return false;
    const std::string_view stored(buffer.data(), size);
    // Cutting at the first NUL drops the terminator; without one the whole stored length is kept.
    member = std::string(stored.substr(0, stored.find('\0')));
    return true;
}

StoreFolders ReadStoreFolders()
{
    StoreFolders folders;
    Key key;
    // When the key cannot be opened, both folders stay empty; otherwise each value is read on its
    // own.
    if (Key::Open(RootKey::LocalMachine, KeyPath, Access::Read, key) == platform::err::Success) {
        ReadText(key, MailPath, folders.quarantineRoot);
        ReadText(key, ProgramPath, folders.programFolder);
    }
    return folders;
}

} // namespace korvane::config

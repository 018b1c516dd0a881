/*
 * Signs and checks the tokens of digest links with HMAC-SHA-256 and keeps the 32-byte key file
 * they are signed with. Sign joins the version, the base64url account and message id, the action
 * name and the decimal expiry with dots and appends the base64url MAC of that text; Verify splits
 * the token at dots, checks the MAC over everything before the last dot, and only then decodes the
 * fields and checks the expiry. Mac puts a purpose and a NUL byte before the text, so a link
 * signature and a form value over the same text never coincide. LoadOrCreate makes a key only when
 * the file does not exist, then reads the file back.
 */
#include "domain/digest/DigestToken.h"

#include "domain/base/Base64.h"
#include "prefix/Prefix.h"
#include "prefix/PrefixModes.h"
#include "system/System.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace domain::digest {
namespace {

using korvane::DecodeBase64Url;
using korvane::EncodeBase64Url;
using platform::system::Descriptor;

// ReadKey accepts a file of exactly this many bytes and nothing else.
constexpr std::size_t KeyBytes = 32;
// The first field of every token; Verify calls a token with any other first field Malformed.
constexpr std::string_view Version = "v1";

struct ActionNameEntry {
    DigestAction action;
    std::string_view name;
};
// The one table that both ActionName and ActionFromName search, so each name maps to its action
// and back.
constexpr std::array<ActionNameEntry, 3> ActionNames{{{DigestAction::Salvage, "salvage"},
                                                      {DigestAction::SalvageAndAddFriend, "salvage-friend"},
                                                      {DigestAction::Delete, "delete"}}};

// Every dot ends a part, so "a..b" gives "a", "", "b", an empty text gives one empty part and a
// trailing dot a last empty part; base64url has no dots, so a well-formed token splits into
// exactly six parts.
std::vector<std::string_view> SplitAtDots(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

std::optional<std::string> ReadKey(int descriptor)
{
    // One byte more than a key, so a longer file fills the buffer and is told apart from a key of
    // the right length.
    std::string key(KeyBytes + 1, '\0');
    ssize_t got = 0;
    std::size_t filled = 0;
    // Stops at end of file, at a read error or when the buffer is full; a file of 33 bytes or more
    // leaves `filled` at 33.
    while (filled < key.size() && (got = ::read(descriptor, key.data() + filled, key.size() - filled)) > 0)
        filled += static_cast<std::size_t>(got);
    if (got < 0 || filled != KeyBytes)
        return std::nullopt; // unreadable, short or long: not a key of ours
    // Drops the spare byte, which is still zero when exactly 32 were read.
    key.resize(KeyBytes);
    return key;
}

// Writes a new key beside `file` and links it into place, so a reader never sees half a key and of
// two processes making one at once, the first link wins and both read it.
bool CreateKey(const std::filesystem::path& file)
{
    const auto key = platform::system::RandomBytes(KeyBytes);
    if (!key)
        return false;
    // O_TMPFILE gives a file with no name in the key's folder, readable by nobody else until
    // fchmod widens it.
    const Descriptor temporary(::open(file.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (temporary.Get() < 0)
        return false;
    // A maker outside the group (a test as a normal user) keeps its own group: still nothing for others.
    if (const auto group = platform::prefix::SharedGroup())
        (void)::fchown(temporary.Get(), static_cast<uid_t>(-1), *group);
    // The mode is widened only after the key is written, and fsync runs before the link so the
    // named file always holds the whole key.
    const bool written = platform::system::WriteAll(temporary.Get(), *key).Ok() && ::fchmod(temporary.Get(), 0640) == 0 &&
                         ::fsync(temporary.Get()) == 0;
    if (!written)
        return false;
    const std::string procPath = "/proc/self/fd/" + std::to_string(temporary.Get());
    // EEXIST means another process linked its key first; that is not a failure, since LoadOrCreate
    // then reads whichever key sits at the name.
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) != 0 && errno != EEXIST)
        return false;
    // Syncing the folder makes the new name itself survive a crash, not only the file's bytes.
    return platform::system::SyncFolder(file.parent_path()).Ok();
}

} // namespace

std::string_view ActionName(DigestAction action)
{
    for (const ActionNameEntry& entry : ActionNames)
        if (entry.action == action)
            return entry.name;
    // An action outside the table gets an empty name.
    return {};
}

std::optional<DigestAction> ActionFromName(std::string_view name)
{
    for (const ActionNameEntry& entry : ActionNames)
        if (entry.name == name)
            return entry.action;
    return std::nullopt;
}

std::filesystem::path DigestSecretPath()
{
    return platform::prefix::PrefixFolder() / "digest.key";
}

std::optional<DigestSecret> DigestSecret::Load(const std::filesystem::path& file)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (descriptor.Get() < 0)
        return std::nullopt;
    auto key = ReadKey(descriptor.Get());
    if (!key)
        return std::nullopt;
    return DigestSecret(std::move(*key));
}

std::optional<DigestSecret> DigestSecret::LoadOrCreate(const std::filesystem::path& file)
{
    if (auto secret = Load(file))
        return secret;
    // Only a file that is absent (ENOENT) is made anew; one that exists but failed to load, or any
    // other access error, ends with nullopt.
    if (::access(file.c_str(), F_OK) == 0 || errno != ENOENT)
        return std::nullopt; // there but unreadable or damaged: never replace it silently
    if (!CreateKey(file))
        return std::nullopt;
    // Reading back rather than using the bytes just made returns the key that won the race when
    // another process linked first.
    return Load(file);
}

std::string DigestSecret::Mac(std::string_view purpose, std::string_view text) const
{
    // The message is purpose, NUL, text; the purposes hold no NUL, so the split between purpose
    // and text is fixed.
    std::string message;
    message.reserve(purpose.size() + 1 + text.size());
    message.append(purpose).push_back('\0');
    message.append(text);
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac.data(), &length);
    // 32 bytes for SHA-256.
    return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

std::string DigestSecret::Sign(const DigestLink& link) const
{
    // With action Delete and expiry 90 the text is "v1.<account>.<message id>.delete.90", and the
    // result adds ".<signature>".
    std::string text(Version);
    text.append(".").append(EncodeBase64Url(link.account));
    text.append(".").append(EncodeBase64Url(link.messageId));
    text.append(".").append(ActionName(link.action));
    text.append(".").append(std::to_string(link.expires));
    const std::string signature = EncodeBase64Url(Mac("korvane digest link", text));
    return text.append(".").append(signature);
}

TokenCheck DigestSecret::Verify(std::string_view token, std::int64_t now, DigestLink& link) const
{
    const std::vector<std::string_view> parts = SplitAtDots(token);
    if (parts.size() != 6 || parts[0] != Version)
        return TokenCheck::Malformed;
    const auto signature = DecodeBase64Url(parts[5]);
    // Everything before the last dot, for "v1.a.b.delete.90.S" the text "v1.a.b.delete.90", which
    // is the exact text Sign MACed.
    const std::string_view signedText = token.substr(0, token.size() - parts[5].size() - 1);
    // A signature that is not base64url counts as Tampered, like a wrong one; no other field is
    // decoded before this check.
    if (!signature || !platform::system::SameSecret(*signature, Mac("korvane digest link", signedText)))
        return TokenCheck::Tampered;
    // Signed by us: what follows cannot fail unless the signing side wrote it wrong.
    const auto account = DecodeBase64Url(parts[1]);
    const auto messageId = DecodeBase64Url(parts[2]);
    const auto action = ActionFromName(parts[3]);
    std::int64_t expires = 0;
    // from_chars must take the whole field, so "90x" or an empty field is Malformed.
    const auto [end, error] = std::from_chars(parts[4].data(), parts[4].data() + parts[4].size(), expires);
    if (!account || !messageId || !action || error != std::errc() || end != parts[4].data() + parts[4].size())
        return TokenCheck::Malformed;
    // A token whose expiry equals `now` is already expired.
    if (now >= expires)
        return TokenCheck::Expired;
    // `link` is written only here, so for every result but Valid the caller's value is left as it
    // was.
    link = DigestLink{*account, *messageId, *action, expires};
    return TokenCheck::Valid;
}

std::string DigestSecret::FormValue(std::string_view token) const
{
    // A purpose of its own, so a form value can never stand in for a link signature over the same
    // token.
    return EncodeBase64Url(Mac("korvane digest confirmation", token));
}

bool DigestSecret::FormValueMatches(std::string_view token, std::string_view value) const
{
    return platform::system::SameSecret(FormValue(token), value);
}

} // namespace domain::digest

#pragma once
// The links of a quarantine digest. A link carries a token that says which account, which message
// and which action it is for and until when, signed with HMAC-SHA-256 under the installation's
// secret, so the page host can act on it without a session and nobody can make or alter one.
//
// Token text (URL-safe, no padding): v1.<account>.<message id>.<action>.<expiry>.<signature>, the
// account and the message id base64url, the expiry in seconds since the epoch.
//
// The secret is 32 bytes from the system's random generator in <prefix>/digest.key, made at the
// first digest by the filtering service (root): 0640, group korvane, so the page host (the web
// account) reads it and nobody else does. The page host only ever reads it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace domain::digest {

// The link that opens the quarantine needs no token: it leads to the sign-in page.
enum class DigestAction { Salvage, SalvageAndAddFriend, Delete };

// "salvage", "salvage-friend", "delete": the action's name in a token and in a link.
std::string_view ActionName(DigestAction action);
std::optional<DigestAction> ActionFromName(std::string_view name);

struct DigestLink {
    std::string account;
    std::string messageId;
    DigestAction action = DigestAction::Salvage;
    std::int64_t expires = 0; // seconds since the epoch
};

enum class TokenCheck { Valid, Malformed, Tampered, Expired };

// <prefix>/digest.key
std::filesystem::path DigestSecretPath();

class DigestSecret {
public:
    // Reads the secret, making it first when there is none (two processes racing both end with
    // the one that was made first). nullopt when it can be neither read nor made.
    static std::optional<DigestSecret> LoadOrCreate(const std::filesystem::path& file = DigestSecretPath());
    // Reads the secret and never makes one: nullopt when there is none or it cannot be read.
    static std::optional<DigestSecret> Load(const std::filesystem::path& file = DigestSecretPath());
    // For tests and tools that bring their own key.
    explicit DigestSecret(std::string key) : key_(std::move(key)) {}

    std::string Sign(const DigestLink& link) const;
    // Valid only when the signature matches and `now` (seconds since the epoch) is before the
    // expiry; `link` is filled only then.
    TokenCheck Verify(std::string_view token, std::int64_t now, DigestLink& link) const;

    // The anti-forgery value of a confirmation form: tied to the token, not to a session, since
    // the session cookie does not come with a link followed from a mail client.
    std::string FormValue(std::string_view token) const;
    bool FormValueMatches(std::string_view token, std::string_view value) const;

private:
    std::string Mac(std::string_view purpose, std::string_view text) const;

    std::string key_;
};

} // namespace domain::digest

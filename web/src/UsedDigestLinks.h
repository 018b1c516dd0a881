#pragma once
// The digest links that have been used: a link acts once, whichever thread of the page host or
// whichever page host process gets it first. Kept in SQLite in the web account's state folder so
// that a restart does not make a used link work again; a link's entry goes once the link has
// expired, since the expiry refuses it from then on anyway.
//
// Only a SHA-256 of each token is stored: the file says which links were used, never what they
// were.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace korvane::web {

enum class LinkUse { First, AlreadyUsed, Unavailable };

class UsedDigestLinks {
public:
    // <prefix>/<state folder>/used-digest-links.db
    static std::filesystem::path DefaultPath();

    explicit UsedDigestLinks(std::filesystem::path file = DefaultPath());
    ~UsedDigestLinks();
    UsedDigestLinks(const UsedDigestLinks&) = delete;
    UsedDigestLinks& operator=(const UsedDigestLinks&) = delete;

    // Records the token as used unless it already is: First for exactly one caller per token.
    // Expired entries are dropped on the way. Unavailable when the store cannot be opened or
    // written (nothing may act then).
    LinkUse Use(std::string_view token, std::int64_t expires, std::int64_t now);
    // Whether the token has been used; nullopt when the store cannot be read.
    std::optional<bool> WasUsed(std::string_view token);

private:
    bool OpenLocked();

    std::filesystem::path file_;
    std::mutex mutex_;
    sqlite3* database_ = nullptr;
};

} // namespace korvane::web

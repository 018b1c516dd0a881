#pragma once
// Sessions of the site, kept in the page host's memory: a restart of the page host signs everyone
// out, which is the safe side (nothing to steal from a disk). The token in the cookie and the
// CSRF token of the forms are random, from the system's generator.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace korvane::web {

// 32 random bytes as 64 hexadecimal digits.
std::string RandomToken();

struct Session {
    std::string token;
    std::string csrfToken;
    std::string userId; // empty: not signed in
    // The account whose quarantine and lists the administrator works on; empty: the
    // administrator's own.
    std::string account;
    bool IsAdministrator() const { return userId == "admin"; }
    bool SignedIn() const { return !userId.empty(); }
    // The user id that the web object works for.
    const std::string& CurrentUser() const { return IsAdministrator() && !account.empty() ? account : userId; }
};

class SessionStore {
public:
    static constexpr std::size_t MaxSessions = 100000;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit SessionStore(std::chrono::seconds idleExpiry = std::chrono::minutes(30), Clock clock = {});

    // A new session, signed in as `userId` (empty: a visitor who has not signed in yet).
    Session Open(const std::string& userId = {});
    // The live session of a token; touching it restarts its idle time.
    std::optional<Session> Find(const std::string& token);
    void Close(const std::string& token);
    // Chooses the account an administrator's session works on (empty: its own).
    void SetAccount(const std::string& token, const std::string& account);
    void SetIdleExpiry(std::chrono::seconds idleExpiry);

private:
    struct Entry {
        Session session;
        std::chrono::steady_clock::time_point lastUsed;
    };
    void DropExpired(std::chrono::steady_clock::time_point now);

    std::mutex mutex_;
    std::chrono::seconds idleExpiry_;
    Clock clock_;
    std::map<std::string, Entry> sessions_;
};

} // namespace korvane::web

#pragma once
// Sessions of the site, kept in the page host's memory: a restart of the page host signs everyone
// out, which is the safe side (nothing to steal from a disk). The token in the cookie and the
// CSRF token of the forms are random, from the system's generator.
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <map>
#include <utility>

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

// Every visitor gets a session (for the sign-in form's token), so what visitors leave must not
// pile up: sessions are kept in the order of their last use, one order for visitors and one for
// signed-in users, and a session idle past the expiry goes at the next request, at a cost that
// does not grow with the sessions held. A message left for a session's next page goes with it.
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

    // A message for the session's next page, shown once; none for a token without a session.
    void SetFlash(const std::string& token, const std::string& message, bool error);
    // The message and whether it tells of an error; empty when there is none.
    std::pair<std::string, bool> TakeFlash(const std::string& token);

private:
    using IdleOrder = std::list<std::string>; // tokens, the longest idle first
    struct Entry {
        Session session;
        std::chrono::steady_clock::time_point lastUsed;
        IdleOrder::iterator place;
        std::string flash;
        bool flashError = false;
    };
    // A map, not a hash table: its memory goes with its entries, a hash table's buckets stay.
    using Entries = std::map<std::string, Entry>;

    IdleOrder& OrderOf(const Entry& entry) { return entry.session.SignedIn() ? signedIn_ : visitors_; }
    void Erase(Entries::iterator found);
    void DropExpired(std::chrono::steady_clock::time_point now);
    Entries::iterator Live(const std::string& token, std::chrono::steady_clock::time_point now);

    std::mutex mutex_;
    std::chrono::seconds idleExpiry_;
    Clock clock_;
    Entries sessions_;
    IdleOrder visitors_, signedIn_;
};

} // namespace korvane::web

/*
 * Keeps sessions in memory, keyed by a random token, with each entry also linked into one of two
 * idle orders, visitors_ or signedIn_, as OrderOf picks, whose front is the longest idle. Every
 * public call holds the one mutex, and all but Close and SetIdleExpiry first drop expired
 * sessions, looking only at the fronts of the orders. Find moves a used session to the back of its
 * order. A session also carries a one-shot flash message that SetFlash stores and TakeFlash hands
 * out once. The clock is injected, so expiry can be tested without waiting.
 */
#include "SessionStore.h"

#include "system/System.h"

#include <stdexcept>

namespace korvane::web {

std::string RandomToken()
{
    // 32 bytes give a 64-character lowercase hex token; without random bytes it throws, so no
    // session is opened.
    unsigned char bytes[32];
    if (!platform::system::FillRandom(bytes, sizeof bytes).Ok())
        throw std::runtime_error("no random bytes from the system");
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        // High nibble first, so byte 0xA7 becomes "a7".
        token += hex[byte >> 4];
        token += hex[byte & 15];
    }
    return token;
}

SessionStore::SessionStore(std::chrono::seconds idleExpiry, Clock clock)
    : idleExpiry_(idleExpiry), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

Session SessionStore::Open(const std::string& userId)
{
    // Both tokens are made before the lock is taken, so other calls do not wait on the random
    // source.
    Session session{RandomToken(), RandomToken(), userId, {}};
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    DropExpired(now);
    // A flood of visitors must not grow memory without bound: past the cap the longest idle
    // visitor's session goes.
    if (sessions_.size() >= MaxSessions && !visitors_.empty())
        Erase(sessions_.find(visitors_.front()));
    auto [placed, added] = sessions_.try_emplace(session.token, Entry{session, now, {}, {}, false});
    if (!added)
        return session; // 256 random bits alike: not to be seen
    IdleOrder& order = OrderOf(placed->second);
    // The stored list iterator lets Find and Erase move or remove the token in constant time;
    // std::list iterators stay valid through both.
    placed->second.place = order.insert(order.end(), session.token);
    return session;
}

// Expired sessions are dropped first, so an expired token is never found.
SessionStore::Entries::iterator SessionStore::Live(const std::string& token, std::chrono::steady_clock::time_point now)
{
    DropExpired(now);
    return sessions_.find(token);
}

std::optional<Session> SessionStore::Find(const std::string& token)
{
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    const auto found = Live(token, now);
    if (found == sessions_.end())
        return std::nullopt;
    found->second.lastUsed = now;
    IdleOrder& order = OrderOf(found->second);
    // splice moves the node without invalidating place, so the stored iterator remains right.
    order.splice(order.end(), order, found->second.place);
    return found->second.session;
}

void SessionStore::Close(const std::string& token)
{
    std::lock_guard lock(mutex_);
    if (const auto found = sessions_.find(token); found != sessions_.end())
        Erase(found);
}

void SessionStore::SetAccount(const std::string& token, const std::string& account)
{
    std::lock_guard lock(mutex_);
    if (const auto found = Live(token, clock_()); found != sessions_.end())
        found->second.session.account = account;
}

void SessionStore::SetIdleExpiry(std::chrono::seconds idleExpiry)
{
    std::lock_guard lock(mutex_);
    idleExpiry_ = idleExpiry;
}

void SessionStore::SetFlash(const std::string& token, const std::string& message, bool error)
{
    std::lock_guard lock(mutex_);
    const auto found = Live(token, clock_());
    if (found == sessions_.end())
        return;
    Entry& entry = found->second;
    entry.flash = message;
    entry.flashError = error;
}

std::pair<std::string, bool> SessionStore::TakeFlash(const std::string& token)
{
    std::lock_guard lock(mutex_);
    const auto found = Live(token, clock_());
    // An empty flash counts as none; the reply is then an empty message with false.
    if (found == sessions_.end() || found->second.flash.empty())
        return {};
    // exchange hands out the text and leaves it empty, so a second call returns nothing.
    return {std::exchange(found->second.flash, {}), found->second.flashError};
}

void SessionStore::Erase(Entries::iterator found)
{
    // place points into the order and belongs to the entry, so it is used before the entry is
    // erased.
    OrderOf(found->second).erase(found->second.place);
    sessions_.erase(found);
}

// Only the longest idle of each order are looked at: each expired session is met once.
void SessionStore::DropExpired(std::chrono::steady_clock::time_point now)
{
    for (IdleOrder* order : {&visitors_, &signedIn_}) {
        while (!order->empty()) {
            // Open and Erase add and remove a token in both the map and its order together, so
            // this find has an entry.
            const auto oldest = sessions_.find(order->front());
            // A session idle exactly idleExpiry is dropped: with a 30-minute expiry, one last used
            // 30 minutes ago goes.
            if (now - oldest->second.lastUsed < idleExpiry_)
                break;
            Erase(oldest);
        }
    }
}

} // namespace korvane::web

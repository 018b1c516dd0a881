#include "SessionStore.h"

#include "system/System.h"

#include <stdexcept>

namespace korvane::web {

std::string RandomToken()
{
    unsigned char bytes[32];
    if (!platform::system::FillRandom(bytes, sizeof bytes).Ok())
        throw std::runtime_error("no random bytes from the system");
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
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
    Session session{RandomToken(), RandomToken(), userId, {}};
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    DropExpired(now);
    // Every visitor gets a session for the sign-in form's token; a flood of visitors must not
    // grow memory without bound, so past the cap the longest idle visitor's session goes.
    if (sessions_.size() >= MaxSessions) {
        auto oldest = sessions_.end();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (!it->second.session.SignedIn() && (oldest == sessions_.end() || it->second.lastUsed < oldest->second.lastUsed))
                oldest = it;
        if (oldest != sessions_.end())
            sessions_.erase(oldest);
    }
    sessions_[session.token] = Entry{session, now};
    return session;
}

std::optional<Session> SessionStore::Find(const std::string& token)
{
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    const auto found = sessions_.find(token);
    if (found == sessions_.end())
        return std::nullopt;
    if (now - found->second.lastUsed >= idleExpiry_) {
        sessions_.erase(found);
        return std::nullopt;
    }
    found->second.lastUsed = now;
    return found->second.session;
}

void SessionStore::Close(const std::string& token)
{
    std::lock_guard lock(mutex_);
    sessions_.erase(token);
}

void SessionStore::SetAccount(const std::string& token, const std::string& account)
{
    std::lock_guard lock(mutex_);
    if (const auto found = sessions_.find(token); found != sessions_.end())
        found->second.session.account = account;
}

void SessionStore::SetIdleExpiry(std::chrono::seconds idleExpiry)
{
    std::lock_guard lock(mutex_);
    idleExpiry_ = idleExpiry;
}

void SessionStore::DropExpired(std::chrono::steady_clock::time_point now)
{
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now - it->second.lastUsed >= idleExpiry_ ? sessions_.erase(it) : std::next(it);
}

} // namespace korvane::web

/*
 * Keeps, per mailbox key, the times at which tries were let through, oldest first. TakeTry drops
 * times older than the window, refuses while the rest reach the limit, and otherwise appends now;
 * ReturnTry removes the newest time and RecordSuccess the whole mailbox. Every public method holds
 * mutex_ throughout, which Forget and WaitFor rely on. A mailbox left with no times is erased.
 */
#include "SignInThrottle.h"

#include "ascii/Ascii.h"

#include <algorithm>

namespace korvane::web {

std::string SignInMailbox(std::string_view userId)
{
    return platform::ascii::Lowered(userId.substr(0, userId.find('@')));
}

SignInThrottle::SignInThrottle(unsigned maxFailures, std::chrono::seconds window, Clock clock)
    : maxFailures_(maxFailures), window_(window),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

void SignInThrottle::Configure(unsigned maxFailures, std::chrono::seconds window)
{
    std::lock_guard lock(mutex_);
    maxFailures_ = maxFailures;
    window_ = window;
}

void SignInThrottle::Forget(Tries& tries, std::chrono::steady_clock::time_point now) const
{
    // A try exactly one window old no longer counts: with 900 seconds, a try at 0 is dropped at
    // 900.
    while (!tries.empty() && now - tries.front() >= window_)
        tries.pop_front();
}

long long SignInThrottle::WaitFor(const Tries& tries, std::chrono::steady_clock::time_point now) const
{
    // A limit of 0 acts as 1.
    const std::size_t allowed = std::max(maxFailures_, 1u);
    if (tries.size() < allowed)
        return 0;
    // Allowed again once the oldest try that counts leaves the window.
    const auto oldest = tries[tries.size() - allowed];
    // Limit 5, window 900 s, tries at 0, 10, 20, 30, 40, now 100: the oldest counting try is at 0,
    // so the wait is 800 seconds.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(oldest + window_ - now).count();
    // At least 1, because 0 would mean the try is allowed.
    return wait > 0 ? wait : 1;
}

long long SignInThrottle::SecondsUntilAllowed(const std::string& userId)
{
    std::lock_guard lock(mutex_);
    const auto found = tries_.find(SignInMailbox(userId));
    if (found == tries_.end())
        return 0;
    const auto now = clock_();
    Forget(found->second, now);
    const long long wait = WaitFor(found->second, now);
    if (found->second.empty())
        tries_.erase(found);
    return wait;
}

long long SignInThrottle::TakeTry(const std::string& userId)
{
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // Past 10,000 keys, a pass over all of them; mailboxes with tries still inside the window
    // stay.
    if (tries_.size() >= 10000) // many mailboxes tried: drop those whose tries no longer count
        for (auto it = tries_.begin(); it != tries_.end();) {
            Forget(it->second, now);
            it = it->second.empty() ? tries_.erase(it) : std::next(it);
        }
    // Creates the mailbox's entry when it is absent.
    Tries& tries = tries_[SignInMailbox(userId)];
    Forget(tries, now);
    if (const long long wait = WaitFor(tries, now); wait > 0)
        return wait;
    // The try counts as failed until RecordSuccess or ReturnTry says otherwise.
    tries.push_back(now);
    return 0;
}

void SignInThrottle::ReturnTry(const std::string& userId)
{
    std::lock_guard lock(mutex_);
    const auto found = tries_.find(SignInMailbox(userId));
    if (found == tries_.end() || found->second.empty())
        return;
    found->second.pop_back();
    if (found->second.empty())
        tries_.erase(found);
}

void SignInThrottle::RecordSuccess(const std::string& userId)
{
    std::lock_guard lock(mutex_);
    tries_.erase(SignInMailbox(userId));
}

} // namespace korvane::web

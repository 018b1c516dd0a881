#include "SignInThrottle.h"

namespace korvane::web {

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

void SignInThrottle::Forget(std::deque<std::chrono::steady_clock::time_point>& failures,
                            std::chrono::steady_clock::time_point now) const
{
    while (!failures.empty() && now - failures.front() >= window_)
        failures.pop_front();
}

long long SignInThrottle::SecondsUntilAllowed(const std::string& userId)
{
    std::lock_guard lock(mutex_);
    const auto found = failures_.find(userId);
    if (found == failures_.end())
        return 0;
    const auto now = clock_();
    Forget(found->second, now);
    if (found->second.size() < maxFailures_) {
        if (found->second.empty())
            failures_.erase(found);
        return 0;
    }
    // Allowed again once the oldest failure that counts leaves the window.
    const auto oldest = found->second[found->second.size() - maxFailures_];
    const auto wait = std::chrono::ceil<std::chrono::seconds>(oldest + window_ - now).count();
    return wait > 0 ? wait : 1;
}

void SignInThrottle::RecordFailure(const std::string& userId)
{
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (failures_.size() >= 10000) // many ids tried: drop those whose failures no longer count
        for (auto it = failures_.begin(); it != failures_.end();) {
            Forget(it->second, now);
            it = it->second.empty() ? failures_.erase(it) : std::next(it);
        }
    auto& failures = failures_[userId];
    Forget(failures, now);
    failures.push_back(now);
    // Keeps memory bounded when one id is hammered.
    while (failures.size() > maxFailures_)
        failures.pop_front();
}

void SignInThrottle::RecordSuccess(const std::string& userId)
{
    std::lock_guard lock(mutex_);
    failures_.erase(userId);
}

} // namespace korvane::web

#pragma once
// Sign-in attempts per user id: after too many failures within a window the user id is refused
// without asking the mail server until the window has passed. Per address, nginx limits the rate.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace korvane::web {

class SignInThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    SignInThrottle(unsigned maxFailures = 5, std::chrono::seconds window = std::chrono::minutes(15), Clock clock = {});

    // Seconds until the user id may try again; 0 when it may try now.
    long long SecondsUntilAllowed(const std::string& userId);
    void RecordFailure(const std::string& userId);
    void RecordSuccess(const std::string& userId);
    void Configure(unsigned maxFailures, std::chrono::seconds window);

private:
    void Forget(std::deque<std::chrono::steady_clock::time_point>& failures, std::chrono::steady_clock::time_point now) const;

    std::mutex mutex_;
    unsigned maxFailures_;
    std::chrono::seconds window_;
    Clock clock_;
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> failures_;
};

} // namespace korvane::web

#pragma once
// Sign-in tries per mailbox: after too many failures within a window the mailbox is refused
// without asking the mail server until the window has passed. Per address, nginx limits the rate.
//
// A mailbox is the user id as the POP3 server sees it (SignInMailbox): mail servers take "jo",
// "JO" and "jo@example.com" for one mailbox, and each spelling must not bring tries of its own.
// A try counts from the moment it is let through, before the mail server answers, so that tries
// sent at once cannot all pass before the first failure is known; an accepted one clears the
// mailbox's count, and one the mail server never answered is handed back.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane::web {

// The user id lower-cased (ASCII) and without the domain part, from its first "@" on.
std::string SignInMailbox(std::string_view userId);

class SignInThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    SignInThrottle(unsigned maxFailures = 5, std::chrono::seconds window = std::chrono::minutes(15), Clock clock = {});

    // Seconds until the user id's mailbox may try again; 0 when it may try now.
    long long SecondsUntilAllowed(const std::string& userId);
    // Lets a try through and counts it as failed until it is known to be otherwise (0), or refuses
    // it: the seconds until the mailbox may try again.
    long long TakeTry(const std::string& userId);
    // The try taken last for the mailbox no longer counts: it was never answered.
    void ReturnTry(const std::string& userId);
    // The mailbox signed in: its count starts again.
    void RecordSuccess(const std::string& userId);
    void Configure(unsigned maxFailures, std::chrono::seconds window);

private:
    using Tries = std::deque<std::chrono::steady_clock::time_point>;
    void Forget(Tries& tries, std::chrono::steady_clock::time_point now) const;
    long long WaitFor(const Tries& tries, std::chrono::steady_clock::time_point now) const;

    std::mutex mutex_;
    unsigned maxFailures_;
    std::chrono::seconds window_;
    Clock clock_;
    std::map<std::string, Tries> tries_; // by mailbox
};

} // namespace korvane::web

#pragma once
// The service's digest timer: a thread of kvserver.exe that looks once a minute for accounts whose
// digest is due, and sends each of them one. The first look comes at start and is always made,
// even when a stop follows at once. It lives in the service
// because the service already runs as root beside the quarantine, the configuration key, the
// installation's secret and the mail server settings, and stops with it; a program of its own
// would need the same rights and a second lifetime to manage.
#include "digest/DigestDelivery.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kvserver {

// One look at every account: sends the digests that are due at `now` (ns since the epoch) and
// records each account's run in its LastDigest. An account whose digest could not be sent is not
// recorded and waits in `retryAfter` before it is tried again; the look ends there, since the
// next account would most likely fail the same way, and it ends between accounts once `stopping`
// says so. Returns the digests sent.
int RunDueDigests(const DigestRoute& route, std::int64_t now, std::map<std::string, std::int64_t>& retryAfter,
                  const std::function<bool()>& stopping = {});

// "postmaster@" the first hosted domain, else the computer's name: the From of digests while
// DigestSender is empty.
std::string DefaultDigestSender(const std::string& hostName);

class DigestTimer {
public:
    explicit DigestTimer(DigestRoute route, std::chrono::seconds interval = std::chrono::seconds(60))
        : route_(std::move(route)), interval_(interval) {}
    ~DigestTimer() { Stop(); }
    DigestTimer(const DigestTimer&) = delete;
    DigestTimer& operator=(const DigestTimer&) = delete;

    void Start();
    void Stop();

private:
    void Run();

    DigestRoute route_;
    std::chrono::seconds interval_;
    std::mutex guard_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kvserver

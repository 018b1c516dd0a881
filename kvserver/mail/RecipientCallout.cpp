/*
 * Answers RCPT for hosted addresses by asking the mail server over SMTP and caching its verdict
 * per lower-cased address. Reply checks the cache under guard_, calls Ask outside the lock when
 * there is no live answer, and has Remember store Known or Unknown. Unreachable is never stored,
 * so the next RCPT for that address asks again. Remember keeps cache_ and age_ in step: each entry
 * holds its iterator into age_, which lists keys oldest first for eviction.
 */
#include "mail/RecipientCallout.h"

#include "ascii/Ascii.h"
#include "log/ServerLog.h"
#include "mail/CurrentSettings.h"
#include "mail/HostedDomains.h"
#include "net/LineSession.h"
#include "net/Network.h"

#include <iterator>

namespace kvserver {

namespace {

constexpr std::uint16_t SmtpPort = 25;
constexpr std::int32_t CalloutSeconds = 20;

} // namespace

SmtpReply RecipientCallout::Reply(const std::string& recipient)
{
    // Addresses of domains not hosted are refused before the cache or the server is touched.
    if (!IsHostedAddress(recipient))
        return smtp::RelayingDenied;
    // Keys are lower-cased so "A@x" and "a@x" share one answer; Ask still sends the recipient as
    // spelled.
    const std::string key = platform::ascii::Lowered(recipient);
    const auto now = std::chrono::steady_clock::now();
    Answer answer = Answer::Unreachable;
    bool cached = false;
    {
        std::lock_guard lock(guard_);
        const auto found = cache_.find(key);
        // An entry past its until time counts as absent even before Remember evicts it.
        if (found != cache_.end() && found->second.until > now) {
            answer = found->second.answer;
            cached = true;
        }
    }
    if (!cached) {
        // The lock is released by now, so other sessions are not held up while this call waits on
        // the network, up to 20 seconds a step.
        answer = Ask(recipient);
        // A fresh time after the exchange makes the cache time count from when the answer came.
        if (answer != Answer::Unreachable)
            Remember(key, answer, std::chrono::steady_clock::now());
    }
    switch (answer) {
    case Answer::Known: return smtp::RecipientOk;
    case Answer::Unknown: return smtp::UnknownUser;
    case Answer::Unreachable: break;
    }
    // Unreachable, whether cached or just asked, gives RecipientNotVerifiedNow.
    return smtp::RecipientNotVerifiedNow;
}

bool RecipientCallout::Knows(const std::string& recipient)
{
    // This mirrors Reply: a domain not hosted needs no callout, so it counts as known.
    if (!IsHostedAddress(recipient))
        return true;
    std::lock_guard lock(guard_);
    const auto found = cache_.find(platform::ascii::Lowered(recipient));
    return found != cache_.end() && found->second.until > std::chrono::steady_clock::now();
}

std::size_t RecipientCallout::Kept()
{
    std::lock_guard lock(guard_);
    return cache_.size();
}

// Keeps the answer as the newest, and lets go of the expired ones and of the oldest beyond the
// bound.
void RecipientCallout::Remember(const std::string& key, Answer answer, Clock::time_point now)
{
    std::lock_guard lock(guard_);
    // A key answered again loses its old place in age_, so age_ stays in time order.
    if (const auto found = cache_.find(key); found != cache_.end()) {
        age_.erase(found->second.age);
        cache_.erase(found);
    }
    age_.push_back(key);
    cache_[key] = {answer, now + cacheTime_, std::prev(age_.end())};
    // Eviction runs from the front only, because with one cache time the oldest key is also the
    // first to expire. With cacheEntries_ at 2 and a and b kept, adding c removes a.
    while (!age_.empty() && (cache_.size() > cacheEntries_ || cache_.at(age_.front()).until <= now)) {
        cache_.erase(age_.front());
        age_.pop_front();
    }
}

RecipientCallout::Answer RecipientCallout::Ask(const std::string& recipient)
{
    const auto current = CurrentSettings(); // held: a newer read may replace the cached one meanwhile
    const korvane::Settings& settings = *current;
    in_addr address{};
    if (settings.mailServerHost.empty() || platform::net::ResolveIPv4(settings.mailServerHost, address) != platform::err::Success)
        return Answer::Unreachable;
    const std::uint16_t port = platform::net::MappedPort(SmtpPort);
    // The gateway's own listening address and port are refused, since a callout there would have
    // this service answer itself.
    if (address.s_addr == ownAddress_.s_addr && port == ownPort_) {
        ServerLog("MailServerName names this gateway itself: no recipient can be verified");
        return Answer::Unreachable;
    }
    using platform::net::Exchange;
    platform::net::Socket socket;
    if (platform::net::Socket::CreateTcp(socket) != platform::err::Success ||
        socket.ConnectToPort(address, port, std::chrono::seconds(CalloutSeconds)) != platform::err::Success)
        return Answer::Unreachable;
    std::string greeting;
    // The greeting's status is not checked here; an empty greeting fails the '2' test below.
    platform::net::ReadReply(socket, greeting, CalloutSeconds);
    Answer answer = Answer::Unreachable;
    // Each step must get a 2xx before the next is sent, and the null sender leaves the server no
    // one to bounce the probe to.
    if (greeting.starts_with('2') && Exchange(socket, "HELO " + hostName_ + "\r\n", CalloutSeconds).starts_with('2') &&
        Exchange(socket, "MAIL FROM:<>\r\n", CalloutSeconds).starts_with('2')) {
        const std::string reply = Exchange(socket, "RCPT TO:<" + recipient + ">\r\n", CalloutSeconds);
        // 2xx is Known and 5xx Unknown; 4xx or no reply stays Unreachable and so is not cached.
        answer = reply.starts_with('2') ? Answer::Known : reply.starts_with('5') ? Answer::Unknown : Answer::Unreachable;
    }
    // QUIT is sent whatever the outcome, with a shorter wait, and its reply is ignored.
    Exchange(socket, "QUIT\r\n", 5);
    return answer;
}

} // namespace kvserver

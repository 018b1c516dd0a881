#pragma once
// What the spool knows of the messages it holds, one entry per message: where it lies and whom it
// has reached, where it stands on its way out (ready, in flight, waiting for its retry) with its
// due time and its pause, and, until its first attempt, the message as it was kept while memory
// allows. A relay takes the queued message due first. The spool's lock guards it.
#include "mail/MailDelivery.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kvserver {

// A message waiting in the spool folder.
struct SpooledMessage {
    std::string id;
    std::filesystem::path file;    // its batch, or its own file in a spool of an earlier version
    std::uint64_t offset = 0;      // where its text begins in the file
    std::uint64_t length = 0;
    std::set<std::string> served;  // recipients delivered or bounced already
    std::chrono::system_clock::time_point since; // when it was kept: the retry time counts from then
};

// A batch file, shared by the entries of its messages: it goes with the last of them.
struct SpoolBatch {
    std::filesystem::path file;
    std::size_t undone = 0; // its messages not done yet
    bool kept = false;      // damaged: left in place for a look by hand, even when all is done
};

enum class MessageState {
    Ready,           // queued for the next free relay
    InFlight,        // a relay is sending it
    WaitingForRetry, // queued after a temporary failure, not to go before its due time
};

struct SpoolEntry {
    using Clock = std::chrono::steady_clock;

    SpooledMessage stored;
    std::shared_ptr<SpoolBatch> batch;
    MessageState state = MessageState::Ready;
    Clock::time_point due;              // when it was queued (which keeps the order), or its retry's time
    std::chrono::milliseconds pause{0}; // the last pause, which the next failure doubles; none before the first
    std::optional<GoodMail> held;       // the message as kept, until its first attempt
};

class SpoolMessages {
public:
    using Clock = SpoolEntry::Clock;

    // Messages are held in memory up to `heldBytesLimit` bytes in all, so that the relay need not
    // read fresh ones back.
    explicit SpoolMessages(std::size_t heldBytesLimit) : heldBytesLimit_(heldBytesLimit) {}

    bool Has(const std::string& id) const { return entries_.count(id) > 0; }
    const SpoolEntry* Find(const std::string& id) const;
    // Queues a message, ready to go after those queued before it; `kept` is held while the limit
    // allows (nothing: read back from its file when its turn comes).
    void Add(SpooledMessage message, std::shared_ptr<SpoolBatch> batch, const GoodMail* kept, Clock::time_point now);
    void Clear();

    // The queued message due first, once its due time has come; it is in flight from then on.
    std::optional<std::string> TakeDue(Clock::time_point now);
    // When the queued message due first is due; nothing when none is queued.
    std::optional<Clock::time_point> NextDue() const;
    // The message as kept, handed over once; nothing when it is not held.
    std::optional<GoodMail> TakeHeld(const std::string& id);

    // Recipients that need it no more.
    void AddServed(const std::string& id, const std::vector<std::string>& recipients);
    // Queued again after a temporary failure: `first` after the first, then twice the last pause,
    // at most `longest`. The pause chosen.
    std::chrono::milliseconds Retry(const std::string& id, std::chrono::milliseconds first, std::chrono::milliseconds longest,
                                    Clock::time_point now);
    // Queued again after exactly `pause`, which the next retry doubles.
    void PauseFor(const std::string& id, std::chrono::milliseconds pause, Clock::time_point now);
    // Forgets a message that is done; the batch it lay in, whose count is the caller's to drop.
    std::shared_ptr<SpoolBatch> Remove(const std::string& id);

    std::size_t HeldBytes() const { return heldBytes_; }

private:
    // The queued messages by due time, messages due at once in the order they were queued: an
    // index over the entries that are not in flight.
    using Queue = std::multimap<Clock::time_point, std::string>;
    struct Slot {
        SpoolEntry entry;
        std::optional<Queue::iterator> queued; // while it is not in flight
    };
    void Enqueue(const std::string& id, Slot& slot, MessageState state, Clock::time_point due);
    void Dequeue(Slot& slot);
    void DropHeld(Slot& slot);

    std::map<std::string, Slot> entries_;
    Queue queue_;
    std::size_t heldBytes_ = 0;
    std::size_t heldBytesLimit_;
};

} // namespace kvserver

/*
 * Keeps one slot per message id in a map, and a multimap keyed by due time that indexes only the
 * slots not in flight. Each slot remembers its own queue iterator so it can be taken out directly.
 * Add, Retry and PauseFor queue a slot through Enqueue; TakeDue and Remove take it out through
 * Dequeue. heldBytes_ sums the wire sizes of the held copies: Add raises it only while the sum
 * stays within heldBytesLimit_, and TakeHeld and DropHeld lower it. Clear drops everything at
 * once, the byte count included.
 */
#include "mail/SpoolMessages.h"

#include <algorithm>

namespace kvserver {

const SpoolEntry* SpoolMessages::Find(const std::string& id) const
{
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second.entry;
}

void SpoolMessages::Add(SpooledMessage message, std::shared_ptr<SpoolBatch> batch, const GoodMail* kept, Clock::time_point now)
{
    const std::string id = message.id;
    // An id added again replaces its old entry. Its queue place and held bytes go first, or the
    // queue would keep a stale iterator and heldBytes_ would count the old copy.
    auto [at, added] = entries_.try_emplace(id);
    Slot& slot = at->second;
    if (!added) {
        Dequeue(slot);
        DropHeld(slot);
    }
    slot.entry = SpoolEntry{std::move(message), std::move(batch), MessageState::Ready, now, {}, std::nullopt};
    // Held only if it fits: with a limit of 100, 90 held and 20 more, it is not held and is read
    // back from its file instead.
    if (kept && heldBytes_ + kept->wireData.size() <= heldBytesLimit_) {
        slot.entry.held = *kept;
        slot.entry.held->id = id;
        heldBytes_ += kept->wireData.size();
    }
    // An equal key goes after those already in the multimap, so messages queued at the same
    // instant leave in the order they came.
    Enqueue(id, slot, MessageState::Ready, now);
}

void SpoolMessages::Clear()
{
    entries_.clear();
    queue_.clear();
    heldBytes_ = 0;
}

std::optional<std::string> SpoolMessages::TakeDue(Clock::time_point now)
{
    if (queue_.empty() || queue_.begin()->first > now)
        return std::nullopt;
    const std::string id = queue_.begin()->second;
    Slot& slot = entries_.at(id);
    // From here the slot has no queue place; only Retry, PauseFor or a new Add queue it again.
    Dequeue(slot);
    slot.entry.state = MessageState::InFlight;
    return id;
}

std::optional<SpoolMessages::Clock::time_point> SpoolMessages::NextDue() const
{
    if (queue_.empty())
        return std::nullopt;
    return queue_.begin()->first;
}

std::optional<GoodMail> SpoolMessages::TakeHeld(const std::string& id)
{
    const auto found = entries_.find(id);
    if (found == entries_.end() || !found->second.entry.held)
        return std::nullopt;
    std::optional<GoodMail>& held = found->second.entry.held;
    heldBytes_ -= held->wireData.size();
    GoodMail mail = std::move(*held);
    held.reset();
    return mail;
}

void SpoolMessages::AddServed(const std::string& id, const std::vector<std::string>& recipients)
{
    // An unknown id is ignored, and a recipient already served is not added twice.
    if (const auto found = entries_.find(id); found != entries_.end())
        found->second.entry.stored.served.insert(recipients.begin(), recipients.end());
}

std::chrono::milliseconds SpoolMessages::Retry(const std::string& id, std::chrono::milliseconds first, std::chrono::milliseconds longest,
                                               Clock::time_point now)
{
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return first;
    const auto last = found->second.entry.pause;
    // With first 1s and longest 60s, the pauses run 1, 2, 4, 8, 16, 32, then 60 (64 capped). An
    // unknown id returns first and queues nothing.
    const auto pause = last.count() == 0 ? first : std::min(last * 2, longest);
    PauseFor(id, pause, now);
    return pause;
}

void SpoolMessages::PauseFor(const std::string& id, std::chrono::milliseconds pause, Clock::time_point now)
{
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return;
    Slot& slot = found->second;
    Dequeue(slot);
    slot.entry.pause = pause;
    Enqueue(id, slot, MessageState::WaitingForRetry, now + pause);
}

std::shared_ptr<SpoolBatch> SpoolMessages::Remove(const std::string& id)
{
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return nullptr;
    Slot& slot = found->second;
    Dequeue(slot);
    DropHeld(slot);
    // The batch is moved out before the erase, since erasing destroys the slot.
    std::shared_ptr<SpoolBatch> batch = std::move(slot.entry.batch);
    entries_.erase(found);
    return batch;
}

void SpoolMessages::Enqueue(const std::string& id, Slot& slot, MessageState state, Clock::time_point due)
{
    slot.entry.state = state;
    slot.entry.due = due;
    // A multimap iterator stays valid while other elements come and go, so Dequeue can erase by it
    // later.
    slot.queued = queue_.emplace(due, id);
}

void SpoolMessages::Dequeue(Slot& slot)
{
    if (!slot.queued)
        return;
    queue_.erase(*slot.queued);
    slot.queued.reset();
}

void SpoolMessages::DropHeld(Slot& slot)
{
    if (!slot.entry.held)
        return;
    heldBytes_ -= slot.entry.held->wireData.size();
    slot.entry.held.reset();
}

} // namespace kvserver

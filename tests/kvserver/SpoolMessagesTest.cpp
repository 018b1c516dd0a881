/*
 * Tests the in-memory queue of spooled messages. Messages are added with a due time. TakeDue hands
 * them out in arrival order once they are due. Retry puts one back with a doubling pause, PauseFor
 * with a fixed pause, and Remove drops it wherever it stands. The fixture adds every message
 * against one shared batch and a common start time, and sets a byte limit of 100 for bodies held
 * in memory. The states Ready, InFlight and WaitingForRetry are read through Find, and NextDue
 * gives the earliest time at which anything queued becomes due.
 */
#include "mail/SpoolMessages.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using kvserver::MessageState;
using kvserver::SpoolMessages;

namespace {

using Clock = SpoolMessages::Clock;

class SpoolMessagesTest : public ::testing::Test {
protected:
    // A default time point is replaced with start, so a caller passes at only to queue a message
    // due later. Every message gets the same batch name, zero counts and empty lists; kept, when
    // given, is the body offered for holding in memory.
    void Add(const std::string& id, const kvserver::GoodMail* kept = nullptr, Clock::time_point at = {})
    {
        messages.Add(kvserver::SpooledMessage{id, "b.batch", 0, 0, {}, {}}, batch, kept, at == Clock::time_point() ? start : at);
    }

    // Find is dereferenced without a check, so only ids known to be present may be asked.
    MessageState StateOf(const std::string& id) const { return messages.Find(id)->state; }

    const Clock::time_point start = Clock::now();
    // The batch starts with 3 undone; the last test checks that Remove leaves this count alone.
    const std::shared_ptr<kvserver::SpoolBatch> batch = std::make_shared<kvserver::SpoolBatch>(kvserver::SpoolBatch{"b.batch", 3, false});
    // 100 is the byte limit for held bodies, which one 60-byte body nearly fills.
    SpoolMessages messages{100};
};

TEST_F(SpoolMessagesTest, ReadyMessagesGoInTheOrderTheyCameEachOnce)
{
    for (const char* id : {"m3", "m1", "m2"})
        Add(id);
    // All three are due at start, so the earliest due time is start itself.
    EXPECT_EQ(messages.NextDue(), start);
    std::vector<std::string> taken;
    // TakeDue returns an empty optional once nothing is due, which ends the loop; each taken
    // message turns InFlight and is not handed out again.
    while (const auto id = messages.TakeDue(start))
        taken.push_back(*id);
    EXPECT_EQ(taken, (std::vector<std::string>{"m3", "m1", "m2"}));
    EXPECT_EQ(StateOf("m1"), MessageState::InFlight);
    EXPECT_EQ(messages.NextDue(), std::nullopt) << "nothing queued while all are in flight";
}

// The pause doubles from the first up to the longest; a message waiting for its retry goes only
// when that is due, and a message queued meanwhile does not wait for it.
TEST_F(SpoolMessagesTest, ARetryWaitsForItsGrowingPause)
{
    Add("m1");
    ASSERT_EQ(messages.TakeDue(start), "m1");
    // With a first pause of 100ms and a longest of 500ms: 100, 200, 400, then 800 capped to 500,
    // and 500 again.
    const std::chrono::milliseconds expected[] = {100ms, 200ms, 400ms, 500ms, 500ms};
    Clock::time_point now = start;
    for (const auto pause : expected) {
        EXPECT_EQ(messages.Retry("m1", 100ms, 500ms, now), pause);
        EXPECT_EQ(StateOf("m1"), MessageState::WaitingForRetry);
        EXPECT_EQ(messages.NextDue(), now + pause);
        // One millisecond before the pause ends, nothing is due yet.
        EXPECT_EQ(messages.TakeDue(now + pause - 1ms), std::nullopt) << pause.count();
        now += pause;
        EXPECT_EQ(messages.TakeDue(now), "m1") << pause.count();
    }
    // m1 waits again while m2 is added, due 1ms later; m2 goes at once, and the second TakeDue
    // finds m1 still waiting.
    messages.Retry("m1", 100ms, 500ms, now);
    Add("m2", nullptr, now + 1ms);
    EXPECT_EQ(StateOf("m2"), MessageState::Ready);
    EXPECT_EQ(messages.TakeDue(now + 1ms), "m2");
    EXPECT_EQ(messages.TakeDue(now + 1ms), std::nullopt);

    // The fixed pause of 1000ms lies beyond the longest retry pause, yet a Retry after it still
    // gives only the capped 500ms.
    messages.PauseFor("m1", 1000ms, now);
    EXPECT_EQ(messages.Find("m1")->pause, 1000ms);
    EXPECT_EQ(messages.TakeDue(now + 999ms), std::nullopt);
    EXPECT_EQ(messages.Retry("m1", 100ms, 500ms, now), 500ms) << "never beyond the longest";
}

TEST_F(SpoolMessagesTest, MessagesAreHeldInMemoryUpToTheLimitAndHandedOverOnce)
{
    const kvserver::GoodMail sixty{"a@b.test", {"jo@example.com"}, std::string(60, 'x'), ""};
    Add("m1", &sixty);
    Add("m2", &sixty); // 120 bytes would pass the limit of 100
    // Only m1's body is held; m2 is queued all the same, but without its body.
    EXPECT_EQ(messages.HeldBytes(), 60u);
    EXPECT_FALSE(messages.Find("m2")->held.has_value());
    const auto held = messages.TakeHeld("m1");
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->id, "m1") << "held under the spool's id";
    EXPECT_EQ(held->wireData, sixty.wireData);
    // A body is handed over once: a second TakeHeld finds nothing, and the held bytes drop back to
    // zero.
    EXPECT_EQ(messages.TakeHeld("m1"), std::nullopt);
    EXPECT_EQ(messages.HeldBytes(), 0u);

    Add("m3", &sixty);
    EXPECT_EQ(messages.HeldBytes(), 60u);
    // Remove returns the batch the message belonged to.
    EXPECT_EQ(messages.Remove("m3"), batch);
    EXPECT_EQ(messages.HeldBytes(), 0u) << "a message done is held no more";
}

TEST_F(SpoolMessagesTest, AMessageDoneIsForgottenWhereverItStood)
{
    Add("m1");
    Add("m2");
    EXPECT_EQ(messages.Remove("m1"), batch) << "queued";
    EXPECT_FALSE(messages.Has("m1"));
    EXPECT_EQ(messages.TakeDue(start), "m2");
    messages.AddServed("m2", {"jo@example.com"});
    EXPECT_EQ(messages.Find("m2")->stored.served, std::set<std::string>{"jo@example.com"});
    EXPECT_EQ(messages.Remove("m2"), batch) << "in flight";
    // Removing an id that is already gone returns a null batch.
    EXPECT_EQ(messages.Remove("m2"), nullptr);
    // An hour later nothing is due, so the removed in-flight message left no entry behind.
    EXPECT_EQ(messages.TakeDue(start + 1h), std::nullopt);
    EXPECT_EQ(batch->undone, 3u) << "the batch's count is the spool's to drop";
}

} // namespace

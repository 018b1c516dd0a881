/*
 * Tests the process-wide cache of header lines that GetHeaders reads through. Lines of unchanged
 * files are served from it, changed, replaced or moved files are read again, files held open by
 * others are left out whether cached or not, and a byte limit evicts the least recently used
 * lines. The fixture resets the cache through the korvane:: setters, and HeaderCacheStatistics
 * reports hits, misses, entries, bytes, the limit and evictions for the cases to check. Headers
 * calls Refresh before each GetHeaders, and one case checks the cache against eight threads
 * reading at once.
 */
#include "../ObjectFixture.h"
#include "domain/quarantine/HeaderCache.h"
#include "domain/quarantine/internal/HeaderCache.h"

#include "support/Eventually.h"

#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace platform::com;

namespace {

// Each case starts with an empty cache that keeps the lines of files changed a moment ago, so that
// the files a case writes are cached at once; the cache's usual settings come back afterwards.
class HeaderCacheTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        // Clears before dropping the settle time to 0, so no lines kept under the previous
        // settings carry into a case.
        korvane::ClearHeaderCache();
        korvane::SetHeaderCacheSettleSeconds(0);
    }
    void TearDown() override
    {
        // Restores the usual settings: a 2-second settle time and a limit of 32768 KiB, that is
        // 33554432 bytes.
        korvane::SetHeaderCacheSettleSeconds(2);
        korvane::SetHeaderCacheLimit(32768u * 1024u);
        korvane::ClearHeaderCache();
    }

    std::string Headers(korvane::KorvaneEnterprise& object)
    {
        object.Refresh();
        // A missing result turns into a visible string, so comparisons fail loudly instead of
        // matching "".
        return TextResult([&](auto out) { return object.GetHeaders(out); }).value_or("(no result)");
    }
    // What a reader that has never seen the files reads.
    std::string ColdHeaders()
    {
        korvane::ClearHeaderCache();
        return Headers(SignedIn("jo"));
    }
    // Waits until the file system's clock has moved on, so that a later change gets a later change
    // time: a probe file written again and again shows when it has.
    void NextTick()
    {
        const std::filesystem::path probe = prefix.Path() / "clock-probe";
        // Each stamp rewrites the probe and reads its change time as seconds and nanoseconds. The
        // result of stat is not checked, and the zero-initialised info gives (0, 0) if the call
        // fails.
        auto stamp = [&] {
            std::ofstream(probe) << 'x';
            struct stat info{};
            ::stat(probe.c_str(), &info);
            return std::pair(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
        };
        const auto first = stamp();
        EXPECT_TRUE(testsupport::Eventually([&] { return stamp() != first; })) << "the file system's clock stands still";
    }
};

TEST_F(HeaderCacheTest, UnchangedFilesAreReadOnceAndGiveTheSameLines)
{
    PutMessage("jo/a@b.c/m1.tmp", "s1@x.com", "One");
    PutMessage("jo/a@b.c/m2.tmp", "s2@x.com", "Two");
    PutMessage("jo/d@e.f/m3.tmp", "s3@x.com", "Three");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    // Three files read for the first time give 3 misses and 3 entries.
    const std::string first = Headers(object);
    EXPECT_EQ(korvane::HeaderCacheStatistics().misses, 3u);
    EXPECT_EQ(korvane::HeaderCacheStatistics().entries, 3u);
    EXPECT_EQ(Headers(object), first);
    EXPECT_EQ(Headers(SignedIn("jo")), first); // another instance shares the lines
    // Two more reads of three files each give 6 hits, and the miss count stays at 3.
    EXPECT_EQ(korvane::HeaderCacheStatistics().hits, 6u);
    EXPECT_EQ(korvane::HeaderCacheStatistics().misses, 3u);
    EXPECT_NE(first.find("008s2@x.com005a@b.c004 Two002m2"), std::string::npos);
}

TEST_F(HeaderCacheTest, AChangedReplacedOrMovedFileIsNeverServedStale)
{
    using Change = std::function<void()>;
    const std::filesystem::path file = "jo/a@b.c/m1.tmp";
    struct Case {
        const char* name;
        Change change;
    } cases[] = {
        {"same size, new last-write time",
         [&] {
             PutMessage(file.string(), "new@x.com", "After");
             // Both times are set one nanosecond past StampSeconds, so only the last-write time
             // differs from the old file.
             const struct timespec times[2] = {{StampSeconds, 1}, {StampSeconds, 1}};
             utimensat(AT_FDCWD, (Spam() / file).c_str(), times, 0);
         }},
        {"same size and last-write time, rewritten in place",
         [&] { PutMessage(file.string(), "new@x.com", "After"); }},
        {"replaced by another file (new inode), same size and time",
         [&] {
             PutMessage("jo/a@b.c/replacement.new", "new@x.com", "After");
             std::filesystem::rename(Spam() / "jo/a@b.c/replacement.new", Spam() / file);
         }},
        {"deleted and written again", [&] {
             std::filesystem::remove(Spam() / file);
             PutMessage(file.string(), "new@x.com", "After");
         }},
        {"moved to another address folder", [&] {
             std::filesystem::create_directories(Spam() / "jo/moved@b.c");
             std::filesystem::rename(Spam() / file, Spam() / "jo/moved@b.c/m1.tmp");
             // Removing the emptied folder leaves the file under a new address, so the line's
             // address field changes.
             std::filesystem::remove(Spam() / "jo/a@b.c");
         }},
    };
    for (const Case& c : cases) {
        // Each case starts with no files for jo and an empty cache.
        std::filesystem::remove_all(Spam() / "jo");
        korvane::ClearHeaderCache();
        PutMessage(file.string(), "old@x.com", "Befor"); // the same size as the new message
        korvane::KorvaneEnterprise& object = SignedIn("jo");
        const std::string before = Headers(object);
        ASSERT_NE(before.find("old@x.com"), std::string::npos) << c.name;
        ASSERT_EQ(Headers(object), before) << c.name;
        // The second read of the single file is the only hit so far.
        ASSERT_EQ(korvane::HeaderCacheStatistics().hits, 1u) << c.name;
        NextTick();
        c.change();
        const std::string after = Headers(object);
        EXPECT_NE(after, before) << c.name;
        // After any change, the warm reader must read exactly what a reader with an empty cache
        // reads.
        EXPECT_EQ(after, ColdHeaders()) << c.name;
    }
}

TEST_F(HeaderCacheTest, AFileSomeoneElseHoldsOpenIsLeftOutColdAndWarm)
{
    using namespace platform::files;
    struct Holder {
        const char* name;
        FileAccess access;
        FileShare share;
    } holders[] = {
        {"a writer that lets others read and write", FileAccess::Write, FileShare::ReadWrite},
        {"a reader that denies all other access", FileAccess::Read, FileShare::None},
    };
    PutMessage("jo/a@b.c/held.tmp", "held@x.com");
    PutMessage("jo/a@b.c/free.tmp", "free@x.com");
    for (const Holder& h : holders) {
        korvane::ClearHeaderCache();
        korvane::KorvaneEnterprise& object = SignedIn("jo");
        // Before the holder opens the file, both lines are there, and the held file's line is now
        // cached.
        ASSERT_EQ(DecodeHeaderLines(Headers(object)).size(), 2u) << h.name; // both lines kept now
        // The holder lives only for this call; the last check of the loop body shows the line
        // coming back once it is gone.
        const auto withHolder = [&] {
            File holder;
            EXPECT_EQ(File::Open("C:\\Spam\\jo\\a@b.c\\held.tmp", h.access, h.share, FileDisposition::OpenExisting,
                                 holder),
                      platform::err::Success)
                << h.name;
            std::vector<std::string> senders;
            for (const HeaderFields& line : DecodeHeaderLines(Headers(object)))
                senders.push_back(line.sender);
            return senders;
        };
        // The held file's line was cached at the first check, yet it is still left out while the
        // file is held.
        EXPECT_EQ(withHolder(), std::vector<std::string>{"free@x.com"}) << h.name << ", warm";
        korvane::ClearHeaderCache();
        EXPECT_EQ(withHolder(), std::vector<std::string>{"free@x.com"}) << h.name << ", cold";
        EXPECT_EQ(DecodeHeaderLines(Headers(object)).size(), 2u) << h.name << ", let go";
    }
}

TEST_F(HeaderCacheTest, AFileChangedAMomentAgoIsNotKept)
{
    // With a 2-second settle time, files written just now are read but never kept, so the text is
    // the same while entries and hits stay at 0.
    korvane::SetHeaderCacheSettleSeconds(2);
    PutMessage("jo/a@b.c/m1.tmp");
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    const std::string first = Headers(object);
    EXPECT_EQ(Headers(object), first);
    EXPECT_EQ(korvane::HeaderCacheStatistics().entries, 0u);
    EXPECT_EQ(korvane::HeaderCacheStatistics().hits, 0u);
}

TEST_F(HeaderCacheTest, TheBoundEvictsTheLeastRecentlyUsedLines)
{
    for (int i = 0; i < 200; ++i)
        PutMessage("jo/a@b.c/m" + std::to_string(i) + ".tmp", "sender" + std::to_string(i) + "@x.com");
    const std::string expected = ColdHeaders();
    // Under the usual limit, all 200 lines are kept.
    EXPECT_EQ(korvane::HeaderCacheStatistics().entries, 200u);

    // Lowering the limit evicts at once, without waiting for the next read.
    korvane::SetHeaderCacheLimit(16 * 1024);
    korvane::HeaderCacheCounts counts = korvane::HeaderCacheStatistics();
    EXPECT_LE(counts.bytes, counts.limitBytes);
    EXPECT_LT(counts.entries, 200u);
    EXPECT_GT(counts.evictions, 0u);

    // The setting bounds every reader of the process.
    SetConfigDword("HeaderCacheKB", 16);
    korvane::KorvaneEnterprise& object = SignedIn("jo");
    // Reads under the smaller limit still give the full, unchanged text; only what is kept
    // shrinks.
    EXPECT_EQ(Headers(object), expected);
    EXPECT_EQ(Headers(object), expected);
    counts = korvane::HeaderCacheStatistics();
    // The configured 16 KiB becomes a limit of 16384 bytes.
    EXPECT_EQ(counts.limitBytes, 16u * 1024u);
    EXPECT_LE(counts.bytes, 16u * 1024u);
    EXPECT_GT(counts.entries, 0u);
    EXPECT_LT(counts.entries, 200u);

    SetConfigDword("HeaderCacheKB", 0); // keeps nothing
    EXPECT_EQ(Headers(object), expected);
    EXPECT_EQ(korvane::HeaderCacheStatistics().entries, 0u);
    EXPECT_EQ(Headers(object), expected);
    EXPECT_EQ(korvane::HeaderCacheStatistics().entries, 0u);
}

// Readers that meet the same unread file at once deny each other (each opens it with all other
// access denied), so a line may be missing from one reader's text; a line that is there must be
// the file's own, in its place.
bool IsInOrderWithin(const std::vector<HeaderFields>& part, const std::vector<HeaderFields>& whole)
{
    // Greedy ordered-subsequence match: each line of part must occur in whole after the previous
    // match. For example, {B, D} within {A, B, C, D} is true, and {D, B} is false.
    std::size_t at = 0;
    for (const HeaderFields& line : part) {
        while (at < whole.size() && !(whole[at] == line))
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

TEST_F(HeaderCacheTest, EightThreadsAtOnceReadTheFilesOwnLines)
{
    // 64 files spread over the four address folders f0 to f3, 16 in each.
    for (int i = 0; i < 64; ++i)
        PutMessage("jo/f" + std::to_string(i % 4) + "@b.c/m" + std::to_string(i) + ".tmp",
                   "sender" + std::to_string(i) + "@x.com");
    // The reference text comes from a cold read; clearing afterwards makes the threads start on an
    // empty cache.
    const std::vector<HeaderFields> expected = DecodeHeaderLines(ColdHeaders());
    ASSERT_EQ(expected.size(), 64u);
    korvane::ClearHeaderCache();
    std::vector<korvane::KorvaneEnterprise*> objects;
    for (int i = 0; i < 8; ++i)
        objects.push_back(&SignedIn("jo"));
    // Slot i is written only by thread i, so the threads share no written state here. A non-empty
    // slot holds the offending text for the report.
    std::vector<std::string> wrong(objects.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                // Two of them shrink the bound as they go, evicting under the others' feet.
                if (i < 2 && round % 2)
                    korvane::SetHeaderCacheLimit(2048);
                const std::string text = Headers(*objects[i]);
                if (!IsInOrderWithin(DecodeHeaderLines(text), expected))
                    wrong[i] = text;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < wrong.size(); ++i)
        EXPECT_EQ(wrong[i], "") << "thread " << i;
    // Some reads must still have come from the cache despite the shrinking.
    EXPECT_GT(korvane::HeaderCacheStatistics().hits, 0u);
    // Once all threads have joined, a single reader gets all 64 lines in their order.
    EXPECT_EQ(DecodeHeaderLines(Headers(SignedIn("jo"))), expected);
}

} // namespace

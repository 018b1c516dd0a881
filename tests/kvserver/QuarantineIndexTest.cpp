// The service's index of the quarantine against the files, in-process: what the service changes
// is in it at once (a deletion before the command returns), what others change is found by the
// check, a damaged index is made again, the expiry takes exactly what is older than its bound, and
// a reader never writes.
#include "index/QuarantineIndex.h"
#include "mail/QuarantineWriter.h"
#include "stores/QuarantineStore.h"

#include "ascii/Ascii.h"
#include "domain/config/ConfigKeyNames.h"
#include "domain/quarantine/HeaderLine.h"
#include "domain/quarantineindex/IndexDatabase.h"
#include "domain/quarantineindex/IndexReader.h"
#include "registry/Registry.h"
#include "support/TempPrefix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
namespace qi = korvane::quarantineindex;
using namespace platform::registry;
using namespace std::chrono_literals;

namespace {

// One message as the index should hold it: account, its view (1: the administrator's own
// folder), address folder, message id, sender, subject, last-write second.
using Row = std::tuple<std::string, int, std::string, std::string, std::string, std::string, std::int64_t>;

// Every test compares two views of one quarantine: the rows read back from the index file, and the
// rows worked out from the files themselves with the same rules the pages use. Equal sets are the
// pass.
class QuarantineIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Key config;
        // The service's mail path "C:\Spam\" and the folder Spam() returns must name the same
        // place. Otherwise the service would write where FileRows never looks.
        ASSERT_EQ(Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, config), platform::err::Success);
        config.SetString("MailPath", "C:\\Spam\\");
        fs::create_directories(Spam());
    }

    // Runs even after a failed assertion, so the keeper is stopped before the fixture's members,
    // the prefix among them, go away.
    void TearDown() override { index.Stop(); }

    fs::path Spam() const { return prefix.Path() / "drive_c" / "Spam"; }
    fs::path File() const { return prefix.Path() / "quarantine-index.db"; }

    // The file holds an SMTP envelope followed by its data, the form HeaderFieldsOf takes the
    // sender and subject from. The fixed default stamp gives each file a known last-write second,
    // so rows compare exactly.
    void Put(const std::string& relative, const std::string& sender, const std::string& subject, std::time_t stamp = 1765800000)
    {
        const fs::path path = Spam() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "MAIL FROM:<" << sender << ">\r\nRCPT TO:<x@y.z>\r\nDATA\r\nSubject: " << subject
                                              << "\r\n\r\nBody\r\n";
        // Writing the file set its time to now; Age puts the wanted second back afterwards.
        Age(relative, stamp);
    }

    void Age(const std::string& relative, std::time_t stamp)
    {
        // Access and modification time both get the same whole second with zero nanoseconds, so
        // st_mtim.tv_sec reads back exactly the stamp.
        const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (Spam() / relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    // What the files say: every regular "*.tmp" of an address folder, and every regular file of
    // the administrator's own folder; no link is followed.
    std::set<Row> FileRows() const
    {
        std::set<Row> rows;
        const auto add = [&](const fs::path& file, const std::string& account, int kind, const std::string& folder) {
            std::ifstream in(file, std::ios::binary);
            // Only the first MessageHeadBytes of a file are read. gcount trims the buffer to what
            // a shorter file held, so a 60-byte message gives a 60-byte head and not one padded
            // with zeros.
            std::string head(korvane::MessageHeadBytes, '\0');
            in.read(head.data(), static_cast<std::streamsize>(head.size()));
            head.resize(static_cast<std::size_t>(in.gcount()));
            const korvane::MessageHead fields = korvane::HeaderFieldsOf(head);
            // lstat reads the entry itself; links never reach add, because the loops below skip
            // them first.
            struct stat status {};
            ::lstat(file.c_str(), &status);
            // stem drops only the last extension, so "m9.TMP" gives "m9" and the administrator's
            // "anything.txt" gives "anything".
            rows.emplace(account, kind, folder, file.stem().string(), fields.sender, fields.subject, status.st_mtim.tv_sec);
        };
        for (const auto& account : fs::directory_iterator(Spam())) {
            // is_directory follows a link, so a link to a folder would pass the first test;
            // is_symlink keeps it out.
            if (!account.is_directory() || account.is_symlink())
                continue;
            const std::string name = account.path().filename();
            for (const auto& entry : fs::directory_iterator(account.path())) {
                if (entry.is_symlink())
                    continue;
                // The administrator's page lists every file of the folder but a scanner's verdict.
                if (name == "admin" && entry.is_regular_file() && platform::ascii::Lowered(entry.path().extension().string()) != ".why")
                    add(entry.path(), name, 1, "");
                if (!entry.is_directory())
                    continue;
                for (const auto& file : fs::directory_iterator(entry.path()))
                    if (!file.is_symlink() && file.is_regular_file() && platform::ascii::Lowered(file.path().extension().string()) == ".tmp")
                        add(file.path(), name, 0, entry.path().filename());
            }
        }
        return rows;
    }

    // What the index says, read through a connection of its own, as the pages read it.
    std::set<Row> IndexRows() const
    {
        std::string problem;
        auto db = qi::Database::Open(File(), qi::Database::Mode::Read, problem);
        // EXPECT and not ASSERT, since a fatal assertion needs a void function. A failed open then
        // gives an empty set, which fails the caller's comparison.
        EXPECT_TRUE(db) << problem;
        std::set<Row> rows;
        if (!db)
            return rows;
        // Inner joins: a message row whose account or folder row is missing is not returned, and
        // so shows up as a difference.
        qi::Statement query(db->Handle(), "SELECT a.name, a.kind, f.name, m.message, m.sender, m.subject, m.written FROM messages m "
                                          "JOIN accounts a ON a.id = m.account JOIN folders f ON f.id = m.folder");
        while (query.Step() == SQLITE_ROW)
            rows.emplace(query.Text(0), static_cast<int>(query.Integer(1)), query.Text(2), query.Text(3), query.Text(4),
                         query.Text(5), query.Integer(6));
        return rows;
    }

    std::optional<qi::IndexState> State() const
    {
        auto reader = qi::IndexReader::Open(File());
        // nullopt while no index can be opened, for instance before the keeper has made the file.
        return reader ? reader->State() : std::nullopt;
    }

    // Starts the keeper and waits until its check at start has been made.
    void StartIndex()
    {
        // checked is compared with a system-clock nanosecond count taken before Start. A state
        // left in the file by an earlier run, ready but older, does not end the wait; only a check
        // made after this Start does.
        const std::int64_t started =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        index.Start();
        // 3000 polls of 10 ms bound the wait at about 30 seconds.
        for (int i = 0; i < 3000; ++i) {
            if (const auto state = State(); state && state->ready && state->checked > started)
                return;
            std::this_thread::sleep_for(10ms);
        }
        // FAIL leaves only this helper; the calling test goes on and fails again at its own
        // comparisons.
        FAIL() << "the index was not made";
    }

    testsupport::TempPrefix prefix;
    // The index file lies in the prefix beside drive_c, outside the quarantine folder, so FileRows
    // never counts it.
    kvserver::QuarantineIndex index{{prefix.Path() / "quarantine-index.db"}};
};

TEST_F(QuarantineIndexTest, TheServicesOwnChangesAreInTheIndexAndDeletionsBeforeTheCommandReturns)
{
    Put("jo/jo@example.com/m1.tmp", "a@x.org", "First");
    Put("jo/jo@other.org/m2.tmp", "b@x.org", "Second");
    Put("ann/ann@example.com/m3.tmp", "c@x.org", "Third");
    Put("admin/m4.tmp", "d@x.org", "For the administrator");
    StartIndex();
    // Kept alive to the end of the test, over all the service commands below, none of which is
    // given the index.
    const kvserver::ActiveQuarantineIndex active(index);
    EXPECT_EQ(IndexRows(), FileRows());

    // Quarantined by the service, with a score the verdict passes; new rows are committed together.
    const auto id = kvserver::QuarantineMessage("C:\\Spam\\", {"jo", "jo@example.com"}, "spam@x.org", "jo@example.com",
                                                "Subject: Quarantined\r\n\r\nbuy\r\n", 7.5);
    ASSERT_TRUE(id);
    // New rows are written in batches; without CommitNow the separate read connection could miss
    // the quarantined message.
    index.CommitNow();
    EXPECT_EQ(IndexRows(), FileRows());
    {
        std::string problem;
        auto db = qi::Database::Open(File(), qi::Database::Mode::Read, problem);
        ASSERT_TRUE(db) << problem;
        qi::Statement score(db->Handle(), "SELECT score FROM messages WHERE message = ?1");
        score.Bind(1, std::string_view(*id));
        ASSERT_EQ(score.Step(), SQLITE_ROW);
        // 7.5 is exact in binary floating point, so the equality holds after the round trip
        // through the database.
        EXPECT_EQ(score.OptionalReal(0), 7.5);
    }
    // The scanner's verdict beside a message is no message of its own.
    std::ofstream(Spam() / "jo" / "jo@example.com" / (*id + ".why")) << "score 7.5\r\n";

    // Each command that deletes: the index is in step when it returns, with no commit asked for.
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"DEL of jo's message", [&] { EXPECT_TRUE(kvserver::DeleteMessage("jo", "m1").ok); }},
        {"DEL of the administrator's message", [&] { EXPECT_TRUE(kvserver::DeleteMessage("admin", "m4").ok); }},
        {"DED of an address", [&] { EXPECT_TRUE(kvserver::DeleteAddress("jo\\jo@other.org").ok); }},
        {"DEA of an account", [&] { EXPECT_TRUE(kvserver::DeleteAccount("ann").ok); }},
    };
    // The cases run in order on one quarantine, each from the state the last left. Five rows
    // become 4 after DEL m1, then 3 after DEL m4, then 2 when DED removes m2's folder, then 1 when
    // DEA removes ann's m3. Only the service's own message is left.
    for (const Case& c : cases) {
        c.change();
        // Neither CheckNow nor CommitNow runs between a deletion and this comparison.
        EXPECT_EQ(IndexRows(), FileRows()) << c.what;
    }
    EXPECT_EQ(IndexRows().size(), 1u);
}

TEST_F(QuarantineIndexTest, TheCheckFindsWhatChangedBehindTheServicesBack)
{
    Put("jo/jo@example.com/m1.tmp", "a@x.org", "One");
    Put("jo/jo@example.com/m2.tmp", "b@x.org", "Two");
    Put("ann/ann@example.com/m3.tmp", "c@x.org", "Three");
    StartIndex();
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a message dropped in by hand", [&] { Put("jo/jo@example.com/m5.tmp", "e@x.org", "Dropped in"); }},
        {"a message removed by hand", [&] { fs::remove(Spam() / "jo" / "jo@example.com" / "m2.tmp"); }},
        {"a new address folder with a message", [&] { Put("jo/jo@new.org/m6.tmp", "f@x.org", "New folder"); }},
        {"an address folder removed", [&] { fs::remove_all(Spam() / "jo" / "jo@new.org"); }},
        {"an account renamed", [&] { fs::rename(Spam() / "ann", Spam() / "anne"); }},
        {"an account removed", [&] { fs::remove_all(Spam() / "anne"); }},
        {"files that are no messages: a list file, a half-written one, a link, a verdict",
         [&] {
             std::ofstream(Spam() / "jo" / "friends.txt") << "a@x.org\r\n";
             std::ofstream(Spam() / "jo" / "jo@example.com" / "m7.part") << "MAIL FROM:<half@x.org>\r\n";
             std::ofstream(Spam() / "jo" / "jo@example.com" / "m1.why") << "why\r\n";
             // The link's target lies outside the quarantine. FileRows skips every link, so a row
             // for m8 in the index would be a difference.
             fs::create_symlink("/etc/hostname", Spam() / "jo" / "jo@example.com" / "m8.tmp");
         }},
        {"a message in upper case and the administrator's files",
         [&] {
             Put("jo/jo@example.com/m9.TMP", "g@x.org", "Upper case");
             Put("admin/anything.txt", "h@x.org", "Any name counts");
             std::ofstream(Spam() / "admin" / "anything.WHY") << "score 9\r\n";
             Put("admin/admin@example.com/m10.tmp", "i@x.org", "An address folder of the account admin");
         }},
    };
    // Changes build on each other: the account renamed to "anne" is the one the next case removes.
    for (const Case& c : cases) {
        c.change();
        const kvserver::CheckOutcome outcome = index.CheckNow();
        EXPECT_TRUE(outcome.checked) << c.what;
        EXPECT_EQ(IndexRows(), FileRows()) << c.what;
    }
    // With nothing changed, nothing is listed again.
    std::this_thread::sleep_for(2100ms); // folder times settle: a change within their clock's tick could hide
    // This check may still list folders touched by the last case. Only the second, with nothing
    // changed since, must list none.
    index.CheckNow();
    EXPECT_EQ(index.CheckNow().foldersListed, 0u);
}

TEST_F(QuarantineIndexTest, ADamagedOrForeignIndexIsMadeAgainFromTheFiles)
{
    Put("jo/jo@example.com/m1.tmp", "a@x.org", "One");
    Put("jo/jo@example.com/m2.tmp", "b@x.org", "Two");
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"no index at all", [] {}},
        {"garbage in the file", [&] { std::ofstream(File(), std::ios::binary | std::ios::trunc) << std::string(8192, 'x'); }},
        {"an index of another quarantine folder",
         [&] {
             std::string problem;
             auto db = qi::Database::Open(File(), qi::Database::Mode::Write, problem);
             ASSERT_TRUE(db) << problem;
             // The state read here is the one the previous case's start just wrote. A root other
             // than the configured mail path, with ready set, must still lead to a full rebuild
             // that drops the ghost rows.
             auto state = qi::ReadIndexState(db->Handle());
             state->root = "C:\\Elsewhere\\";
             state->ready = true;
             ASSERT_TRUE(qi::WriteIndexState(db->Handle(), *state));
             ASSERT_EQ(db->Execute("INSERT INTO accounts(name) VALUES ('ghost'); "
                                   "INSERT INTO folders(account, name) VALUES (last_insert_rowid(), 'ghost@x.org'); "
                                   "INSERT INTO messages(account, folder, file, message, written, minute, arrived, size, sender, subject) "
                                   "VALUES (1, 1, 'g.tmp', 'g', 0, 0, 0, 0, 'ghost', 'ghost')"),
                       SQLITE_OK);
         }},
    };
    for (const Case& c : cases) {
        // The keeper is stopped before each spoiling, so nothing holds the file while it is
        // overwritten. The first case stops a keeper never started.
        index.Stop();
        c.spoil();
        StartIndex();
        EXPECT_EQ(IndexRows(), FileRows()) << c.what;
    }
}

TEST_F(QuarantineIndexTest, ExpiryTakesWhatIsOlderThanItsBoundAndNothingElse)
{
    const std::time_t now = ::time(nullptr);
    constexpr unsigned Days = 30;
    // With Days at 30 the bound is 30 × 86400 = 2592000 seconds before now. Expiry takes only what
    // is strictly older, so cutoff - 1 goes and cutoff itself stays.
    const std::time_t cutoff = now - Days * 86400;
    Put("jo/jo@example.com/old.tmp", "a@x.org", "A second too old", cutoff - 1);
    Put("jo/jo@example.com/boundary.tmp", "b@x.org", "Exactly at the bound", cutoff);
    Put("jo/jo@example.com/young.tmp", "c@x.org", "A second younger", cutoff + 1);
    Put("jo/jo@example.com/verdict.tmp", "d@x.org", "Old, with its verdict", cutoff - 86400);
    std::ofstream(Spam() / "jo" / "jo@example.com" / "verdict.why") << "score 9\r\n";
    Put("jo/jo@example.com/rewritten.tmp", "e@x.org", "Old when indexed, written again since", cutoff - 100);
    Put("admin/adminold.tmp", "f@x.org", "The administrator's, old", cutoff - 5);
    StartIndex();
    // Written again after the index saw it: its new time counts.
    Age("jo/jo@example.com/rewritten.tmp", now);

    // A bound of 0 expires nothing, though three messages are past any bound.
    EXPECT_EQ(index.ExpireNow(0, now), 0u) << "0 keeps messages for ever";
    // The three are old.tmp, verdict.tmp and adminold.tmp. verdict.why goes with its message but
    // is not counted. rewritten.tmp stays because its file time, now, wins over the cutoff - 100
    // the index saw.
    EXPECT_EQ(index.ExpireNow(Days, now), 3u);
    for (const char* gone : {"old.tmp", "verdict.tmp", "verdict.why"})
        EXPECT_FALSE(fs::exists(Spam() / "jo" / "jo@example.com" / gone)) << gone;
    EXPECT_FALSE(fs::exists(Spam() / "admin" / "adminold.tmp"));
    for (const char* kept : {"boundary.tmp", "young.tmp", "rewritten.tmp"})
        EXPECT_TRUE(fs::exists(Spam() / "jo" / "jo@example.com" / kept)) << kept;
    EXPECT_EQ(IndexRows(), FileRows());

    // A second later the one at the bound is older than it.
    EXPECT_EQ(index.ExpireNow(Days, now + 1), 1u);
    EXPECT_FALSE(fs::exists(Spam() / "jo" / "jo@example.com" / "boundary.tmp"));
    EXPECT_EQ(IndexRows(), FileRows());
}

TEST_F(QuarantineIndexTest, AReaderNeverWritesAndReadsWithoutTheRightToWrite)
{
    Put("jo/jo@example.com/m1.tmp", "a@x.org", "One");
    StartIndex();
    index.Stop();
    std::string problem;
    auto reader = qi::Database::Open(File(), qi::Database::Mode::Read, problem);
    ASSERT_TRUE(reader) << problem;
    // Both statements must be refused by the read-mode connection; the keeper is already stopped,
    // so no other writer is open.
    EXPECT_NE(reader->Execute("INSERT INTO meta(name, value) VALUES ('written', 'by a reader')"), SQLITE_OK);
    EXPECT_NE(reader->Execute("DELETE FROM messages"), SQLITE_OK);
    struct stat status {};
    ASSERT_EQ(::stat(File().c_str(), &status), 0);
    // The mask keeps the set-id and sticky bits, so 0640 also shows none of them is set.
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "group-readable, never group-writable";
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write whatever the modes say; the pass as a normal user reads through files it may not write";
    // The database and its -wal and -shm companions all lose the write bit. chmod's result is not
    // checked, so a companion that does not exist is passed over.
    for (const char* suffix : {"", "-wal", "-shm"})
        ::chmod((File().string() + suffix).c_str(), 0440);
    auto pages = qi::IndexReader::Open(File());
    ASSERT_TRUE(pages);
    qi::PageQuery query;
    query.account = "jo";
    // Account "jo" holds the single message m1, so the page has one line, read from files the
    // process may not write.
    EXPECT_EQ(pages->Page(query).lines.size(), 1u);
}

} // namespace

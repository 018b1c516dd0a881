// The links of a quarantine digest on the site: the confirmation page, the one action of a
// confirmed link, and every way a link is refused without changing anything.
#include "SiteHandlerFixture.h"
#include "UsedDigestLinks.h"

#include "domain/digest/DigestToken.h"

#include <atomic>
#include <ctime>
#include <thread>

using namespace sitetest;
using domain::digest::DigestAction;
using domain::digest::DigestLink;
using domain::digest::DigestSecret;

namespace {

class DigestLinkTest : public SiteWithServiceTest {
protected:
    void SetUp() override
    {
        SiteWithServiceTest::SetUp();
        secret = DigestSecret::LoadOrCreate();
        ASSERT_TRUE(secret);
        PutMessage("jo/jo@example.com/m1.tmp", "a@x.org", "Cheap <b>watches</b>");
    }

    // Signs a link for account "jo" that expires `lifetime` seconds from now, one hour by default;
    // a negative lifetime gives a link that has already expired, e.g. -1 makes the expiry one
    // second ago.
    std::string LinkFor(DigestAction action, const std::string& messageId = "m1", std::int64_t lifetime = 3600) const
    {
        return secret->Sign(DigestLink{"jo", messageId, action, std::time(nullptr) + lifetime});
    }

    // As a mail client follows a link: no session cookie comes with it.
    Answer Follow(const std::string& link) { return Exchange("GET", "/digest", "t=" + UrlEncode(link), {}, {}); }
    // An empty sessionToken sends no session cookie, as a mail client would; the link and the form
    // value travel URL-encoded in the POST body, not the query.
    Answer Confirm(const std::string& link, const std::string& formValue, const std::string& sessionToken = {})
    {
        return Exchange("POST", "/digest", {}, "t=" + UrlEncode(link) + "&form=" + UrlEncode(formValue), sessionToken);
    }
    // Uses the form value the secret derives for this exact link, which is the value the
    // confirmation page embeds, so this confirms the way a real click on the page would.
    Answer Confirm(const std::string& link) { return Confirm(link, secret->FormValue(link)); }

    // Counts how often `what` occurs in everything the scripted service received; the search
    // restarts one past each hit, so overlapping hits count too. A single DEL of m1 gives 1.
    std::size_t Sent(const std::string& what) const
    {
        const std::string all = Received();
        std::size_t count = 0;
        for (auto at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
            ++count;
        return count;
    }

    // Optional because a DigestSecret only exists once SetUp has loaded or created it; SetUp
    // asserts that it did.
    std::optional<DigestSecret> secret;
};

TEST_F(DigestLinkTest, FollowingALinkShowsTheMessageAndAConfirmationAndChangesNothing)
{
    const std::string link = LinkFor(DigestAction::Delete);
    // Following the same link twice and getting the same page both times shows the GET has no side
    // effects and does not use the link up.
    for (int time = 0; time < 2; ++time) {
        const Answer answer = Follow(link);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_NE(answer.body.find("Delete this message from the quarantine."), std::string::npos);
        EXPECT_NE(answer.body.find("a@x.org"), std::string::npos);
        // The subject's markup comes back HTML-escaped, not as live tags.
        EXPECT_NE(answer.body.find("Cheap &lt;b&gt;watches&lt;/b&gt;"), std::string::npos) << answer.body;
        // The confirmation form carries the form value derived from this link; a POST has to send
        // it back.
        EXPECT_NE(answer.body.find("name=\"form\" value=\"" + secret->FormValue(link) + "\""), std::string::npos);
        EXPECT_NE(answer.body.find("method=\"post\" action=\"/korvane/digest\""), std::string::npos);
        EXPECT_EQ(answer.Header("Set-Cookie"), "") << "a link made a session";
        EXPECT_EQ(answer.Header("Referrer-Policy"), "no-referrer");
    }
    // The other actions each name their own effect on the page, so the reader knows what
    // confirming will do.
    const std::map<DigestAction, std::string> words{
        {DigestAction::Salvage, "deliver it to your mailbox"},
        {DigestAction::SalvageAndAddFriend, "add its sender to your friends"}};
    for (const auto& [action, text] : words)
        EXPECT_NE(Follow(LinkFor(action)).body.find(text), std::string::npos) << text;
    // No connection to the filtering service means showing the pages only read the quarantine.
    EXPECT_EQ(service->Connections(), 0);
}

TEST_F(DigestLinkTest, ALinkNeitherSignsInNorTouchesTheSessionThatComesWithIt)
{
    SignInAs("mary");
    const std::string link = LinkFor(DigestAction::Delete);
    // The same link followed while mary's session cookie comes along.
    const Answer page = Exchange("GET", "/digest", "t=" + UrlEncode(link), {}, token);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Set-Cookie"), "");
    EXPECT_EQ(page.body.find("Sign out"), std::string::npos) << "the page shows the session";
    EXPECT_EQ(page.body.find(">mary<"), std::string::npos) << "the page shows the session's user";
    // The link acts for its own account, whoever's session comes along.
    Confirm(link, secret->FormValue(link), token);
    const std::string sent = Received();
    EXPECT_NE(sent.find("UID0000000002jo"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("mary"), std::string::npos) << sent;
    // A session that did not exist is not made by a confirmation either.
    EXPECT_EQ(Confirm(LinkFor(DigestAction::Delete, "m1", 60)).Header("Set-Cookie"), "");
}

TEST_F(DigestLinkTest, AConfirmedLinkActsOnceAndIsRefusedFromThenOn)
{
    const std::string link = LinkFor(DigestAction::Delete);
    const Answer first = Confirm(link);
    // The scripted service answers but deletes nothing, so the page reads the message back and
    // says it stays: what matters here is that the command went once.
    EXPECT_EQ(first.status, 502) << first.body;
    EXPECT_NE(first.body.find("could not be deleted"), std::string::npos);
    EXPECT_EQ(Sent("DEL0000000002m1"), 1u);
    // The same link and form value a second time: the one use is gone, so it is refused with 410.
    const Answer second = Confirm(link);
    EXPECT_EQ(second.status, 410);
    EXPECT_NE(second.body.find("already been used"), std::string::npos);
    // After use, even the GET page refuses and offers no form to confirm again.
    const Answer again = Follow(link);
    EXPECT_EQ(again.status, 410);
    EXPECT_EQ(again.body.find("name=\"form\""), std::string::npos);
    // Neither refusal reached the service: the DEL count stays at one.
    EXPECT_EQ(Sent("DEL0000000002m1"), 1u);
}

TEST_F(DigestLinkTest, RefusedLinksAndConfirmationsChangeNothing)
{
    const std::string valid = LinkFor(DigestAction::Delete);
    std::string tampered = valid;
    // Flips the last character between 'A' and 'B', so the result always differs from the valid
    // link.
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    // Only its form value is used, to test a form value that belongs to a different link.
    const std::string otherMessage = secret->Sign(DigestLink{"jo", "m2", DigestAction::Delete, std::time(nullptr) + 60});
    // Same account, message and action, but another account's name in place: the signature no longer fits.
    std::string otherAccount = valid;
    // Replaces the three characters from offset 3 and keeps the rest, signature included.
    otherAccount.replace(3, 3, "bWFyeQ");
    struct Case {
        const char* name;
        std::string link;
        std::string formValue;
        int status;
        const char* says;
    };
    // Each link gets the form value the real secret derives for it, so those cases are refused for
    // the link itself, not for the form.
    const auto own = [&](const std::string& link) { return secret->FormValue(link); };
    // Signed with a different secret, so its signature cannot match this installation's.
    const std::string foreign =
        DigestSecret(std::string(32, 'k')).Sign(DigestLink{"jo", "m1", DigestAction::Delete, std::time(nullptr) + 60});
    const std::string expired = LinkFor(DigestAction::Delete, "m1", -1);
    const std::vector<Case> cases{
        {"tampered", tampered, own(tampered), 403, "not one this gateway made"},
        {"another account", otherAccount, own(otherAccount), 403, "not one this gateway made"},
        {"another secret's", foreign, own(foreign), 403, "not one this gateway made"},
        {"expired", expired, own(expired), 410, "has expired"},
        {"malformed", "v1.am8", own("v1.am8"), 400, "incomplete"},
        {"empty", "", own(""), 400, "incomplete"},
        {"wrong form value", valid, "0000", 403, "did not come from the"},
        {"another link's form value", valid, own(otherMessage), 403, "did not come from the"},
        {"no form value", valid, "", 403, "did not come from the"},
    };
    for (const Case& test : cases) {
        const Answer answer = Confirm(test.link, test.formValue);
        EXPECT_EQ(answer.status, test.status) << test.name << "\n" << answer.body;
        EXPECT_NE(answer.body.find(test.says), std::string::npos) << test.name;
        EXPECT_NE(answer.body.find("Nothing was changed."), std::string::npos) << test.name;
        EXPECT_EQ(answer.body.find("name=\"form\""), std::string::npos) << test.name;
        // The valid link is only refused for its form value; following it would show the normal
        // page, so only the bad links are followed too.
        if (test.link != valid) {
            const Answer followed = Follow(test.link);
            EXPECT_EQ(followed.status, test.status) << test.name << " followed";
            EXPECT_EQ(followed.body.find("name=\"form\""), std::string::npos) << test.name;
        }
    }
    EXPECT_EQ(service->Connections(), 0);
    // A refused confirmation did not use the link up.
    const Answer still = Follow(valid);
    EXPECT_EQ(still.status, 200) << still.body;
}

TEST_F(DigestLinkTest, WithoutTheInstallationsSecretEveryLinkIsRefused)
{
    const std::string link = LinkFor(DigestAction::Salvage);
    // The form value is taken while the secret still exists; the secret file is removed only
    // afterwards.
    const std::string formValue = secret->FormValue(link);
    std::filesystem::remove(domain::digest::DigestSecretPath());
    for (const Answer& answer : {Follow(link), Confirm(link, formValue)}) {
        EXPECT_EQ(answer.status, 503);
        EXPECT_NE(answer.body.find("cannot be checked"), std::string::npos);
    }
    // Unlike SetUp, which calls LoadOrCreate, the page must not create a secret when none is
    // found.
    EXPECT_FALSE(std::filesystem::exists(domain::digest::DigestSecretPath())) << "the page made a secret";
    EXPECT_EQ(service->Connections(), 0);
}

TEST_F(DigestLinkTest, AMessageNoLongerInTheQuarantineIsSaidToBeGone)
{
    // No message m7 was ever put, so the link is validly signed but points at nothing.
    const std::string link = LinkFor(DigestAction::Salvage, "m7");
    for (const Answer& answer : {Follow(link), Confirm(link)}) {
        EXPECT_EQ(answer.status, 410);
        EXPECT_NE(answer.body.find("no longer in your quarantine"), std::string::npos);
    }
    EXPECT_EQ(service->Connections(), 0);
}

TEST_F(DigestLinkTest, ConfirmationsAtOnceActExactlyOnce)
{
    const std::string link = LinkFor(DigestAction::Delete);
    // Every thread posts the same link and form value, with no session.
    const std::string body = "t=" + UrlEncode(link) + "&form=" + UrlEncode(secret->FormValue(link));
    constexpr int Threads = 8;
    std::atomic<int> ready{0}, refused{0}, acted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&] {
            // Each thread waits until all eight have started, so the POSTs arrive as close
            // together as possible.
            ++ready;
            while (ready < Threads)
                std::this_thread::yield();
            const Answer answer = Exchange("POST", "/digest", {}, body, {});
            // A 410 that says the link was used counts as refused; a page that reports the failed
            // delete counts as the one that acted.
            if (answer.status == 410 && answer.body.find("already been used") != std::string::npos)
                ++refused;
            else if (answer.body.find("could not be deleted") != std::string::npos)
                ++acted;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(refused, Threads - 1);
    // Only one DEL reached the service, whichever thread won.
    EXPECT_EQ(Sent("DEL0000000002m1"), 1u);
}

// The store on its own: the one use survives a restart of the page host and is decided by the
// database, not by a lock in one process.
class UsedDigestLinksTest : public ::testing::Test {
protected:
    // Each test gets its own temporary prefix; the store's database is created under it.
    testsupport::TempPrefix prefix;
};

TEST_F(UsedDigestLinksTest, AUseSurvivesARestartUntilTheLinkHasExpired)
{
    {
        UsedDigestLinks store;
        EXPECT_EQ(store.WasUsed("link-a"), std::optional<bool>(false));
        // The arguments are the link, its expiry and the current time: the first use at time 500
        // of a link that expires at 1000 is First, and any later use is AlreadyUsed.
        EXPECT_EQ(store.Use("link-a", 1000, 500), LinkUse::First);
        EXPECT_EQ(store.Use("link-a", 1000, 501), LinkUse::AlreadyUsed);
    }
    // A new store opens the same database file, so it sees the use recorded before the restart.
    UsedDigestLinks restarted;
    EXPECT_EQ(restarted.WasUsed("link-a"), std::optional<bool>(true));
    EXPECT_EQ(restarted.Use("link-a", 1000, 600), LinkUse::AlreadyUsed);
    // At time 1001, link-a's expiry of 1000 has passed, so recording link-b also drops link-a's
    // record; that is why WasUsed then reports false for it.
    EXPECT_EQ(restarted.Use("link-b", 5000, 1001), LinkUse::First); // drops link-a, expired by now
    EXPECT_EQ(restarted.WasUsed("link-a"), std::optional<bool>(false));
    EXPECT_EQ(restarted.WasUsed("link-b"), std::optional<bool>(true));
    EXPECT_TRUE(std::filesystem::exists(prefix.Path() / KV_PAGE_STATE_FOLDER / "used-digest-links.db"));
}

TEST_F(UsedDigestLinksTest, TwoConnectionsRacingForOneLinkGiveItOnce)
{
    // Two stores are two separate connections: odd threads use `one`, even threads `other`, so
    // only the database can decide which use comes first.
    UsedDigestLinks one, other;
    constexpr int Threads = 8;
    std::atomic<int> ready{0}, first{0}, used{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&, i] {
            UsedDigestLinks& store = i % 2 ? one : other;
            ++ready;
            while (ready < Threads)
                std::this_thread::yield();
            // An expiry far past the time of 1 keeps the record from being dropped during the
            // race.
            const LinkUse use = store.Use("the-link", 4000000000, 1);
            (use == LinkUse::First ? first : used)++;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(used, Threads - 1);
}

TEST_F(UsedDigestLinksTest, AStoreThatCannotBeOpenedRefusesEveryUse)
{
    const auto blocker = prefix.Path() / "not-a-folder";
    // A plain file takes the place of the folder, so the database under it cannot be opened.
    std::ofstream(blocker) << "x";
    UsedDigestLinks store(blocker / "used.db");
    // A store that cannot be opened answers Unavailable and nullopt; it never treats a link as
    // unused.
    EXPECT_EQ(store.Use("link", 1000, 1), LinkUse::Unavailable);
    EXPECT_EQ(store.WasUsed("link"), std::nullopt);
}

} // namespace

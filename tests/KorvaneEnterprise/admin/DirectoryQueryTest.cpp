/*
 * Runs a local slapd server seeded with People and maps port 389 to it. Each test then calls
 * QueryServerForMailboxes and checks which account and address folders appear under C:\Spam, what
 * the method returns and what it writes to the debug log. Each test starts with an existing Spam
 * folder and Debug Mode set to 1.
 */
#include "../ObjectFixture.h"
#include "support/SlapdServer.h"

using namespace platform::com;
using testsupport::AnonymousSearch;
using testsupport::SlapdServer;

namespace {

const std::string People =
    "dn: uid=jo,dc=example,dc=com\nobjectClass: inetOrgPerson\nobjectClass: extensibleObject\ncn: Jo\nsn: Smith\n"
    "uid: jo\nmail: jo;@example.com\notherMailbox: smtp$jo.smith@example.com\notherMailbox: SMTP$upper@example.com\n"
    "otherMailbox: x400$c=us\notherMailbox: smtp$\n\n"
    "dn: cn=Two Ids,dc=example,dc=com\nobjectClass: inetOrgPerson\nobjectClass: extensibleObject\ncn: Two Ids\nsn: Ids\n"
    "uid: first\nuid: second\nmail: two@example.com\nmail: ;;\n\n"
    "dn: cn=No Id,dc=example,dc=com\nobjectClass: inetOrgPerson\ncn: No Id\nsn: Id\nmail: noid@example.com\n\n"
    "dn: cn=Dotted,dc=example,dc=com\nobjectClass: inetOrgPerson\ncn: Dotted\nsn: D\nuid: ..\nmail: dots@example.com\n\n";

class DirectoryQueryTest : public ObjectFixture {
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        // Debug Mode 1 turns on the debug log that LogMessages reads.
        SetConfigDword("Debug Mode", 1);
        std::filesystem::create_directories(Spam());
    }

    std::optional<std::string> Query(const SlapdServer& server, const std::u16string& user, const std::u16string& password)
    {
        // The port mapping is written before the object is made, so its connection to 389 reaches
        // the test server.
        MapPort(389, server.Port());
        korvane::KorvaneEnterprise& object = NewObject();
        Bstr host(u"127.0.0.1"), userId(user), pwd(password);
        return TextResult([&](auto out) { return object.QueryServerForMailboxes(host.Get(), userId.Get(), pwd.Get(), out); });
    }

    bool Folder(const std::string& relative) const { return std::filesystem::is_directory(Spam() / relative); }
};

TEST_F(DirectoryQueryTest, AnonymousSearchFilesEveryPerson)
{
    SlapdServer server(prefix.Path() / "ldap", People, AnonymousSearch::Allowed);
    // A wrong password does not matter: no bind takes place.
    EXPECT_FALSE(Query(server, u"cn=nobody", u"wrong").has_value());
    EXPECT_TRUE(Folder("jo/jo@example.com"));
    EXPECT_TRUE(Folder("jo/jo.smith@example.com"));
    EXPECT_FALSE(Folder("jo/upper@example.com"));
    EXPECT_TRUE(Folder("first"));
    EXPECT_TRUE(Folder("second/two@example.com"));
    EXPECT_FALSE(Folder("first/two@example.com"));
    // Spam should hold just jo, first and second.
    std::size_t accounts = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Spam()))
        ++accounts;
    EXPECT_EQ(accounts, 3u) << "no folder for the entry without uid or with a uid that is no single name";
    std::size_t joAddresses = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Spam() / "jo"))
        ++joAddresses;
    EXPECT_EQ(joAddresses, 2u);
    EXPECT_EQ(LogMessages().back(), "Done with LDAP process");
}

TEST_F(DirectoryQueryTest, RefusedAnonymousSearchBindsWithTheGivenCredentials)
{
    SlapdServer server(prefix.Path() / "ldap", People, AnonymousSearch::Refused);
    EXPECT_EQ(Query(server, u"cn=admin,dc=example,dc=com", u"wrong"),
              "The supplied user id and password invalid. Please try again.");
    EXPECT_TRUE(std::filesystem::is_empty(Spam()));
    EXPECT_FALSE(Query(server, u"cn=admin,dc=example,dc=com", u"secret").has_value());
    EXPECT_TRUE(Folder("jo/jo@example.com"));
    EXPECT_EQ(LogText().find("secret"), std::string::npos) << "the password goes to the bind only";
}

TEST_F(DirectoryQueryTest, OtherRefusalsCreateNothingAndSayNothing)
{
    // NothingSeen expects no returned text and no folders, even with the correct password.
    SlapdServer server(prefix.Path() / "ldap", People, AnonymousSearch::NothingSeen);
    EXPECT_FALSE(Query(server, u"cn=admin,dc=example,dc=com", u"secret").has_value());
    EXPECT_TRUE(std::filesystem::is_empty(Spam()));
}

TEST_F(DirectoryQueryTest, ExistingFoldersStayAsTheyAre)
{
    std::filesystem::create_directories(Spam() / "jo" / "jo@example.com");
    std::ofstream(Spam() / "jo" / "jo@example.com" / "m1.tmp") << "kept";
    SlapdServer server(prefix.Path() / "ldap", People, AnonymousSearch::Allowed);
    // The result is ignored; only the file kept in the existing folder is checked.
    Query(server, u"", u"");
    EXPECT_TRUE(std::filesystem::exists(Spam() / "jo" / "jo@example.com" / "m1.tmp"));
}

TEST_F(DirectoryQueryTest, UnreachableServerIsLogged)
{
    std::uint16_t closed;
    {
        // The server is destroyed at the end of this block, so its port is closed when the query
        // connects.
        SlapdServer gone(prefix.Path() / "ldap", People, AnonymousSearch::Allowed);
        closed = gone.Port();
    }
    MapPort(389, closed);
    korvane::KorvaneEnterprise& object = NewObject();
    // The query loads no settings before it connects: an earlier call must have turned the log on.
    Bstr setting(u"SpamFolder");
    BSTR ignored = nullptr;
    object.GetSettingValue(setting.Get(), Out<BSTR>(&ignored));
    FreeBstr(ignored);
    Bstr host(u"127.0.0.1"), none(u"");
    EXPECT_FALSE(TextResult([&](auto out) { return object.QueryServerForMailboxes(host.Get(), none.Get(), none.Get(), out); })
                     .has_value());
    const auto log = LogMessages();
    ASSERT_GE(log.size(), 2u);
    // rfind from position 0 checks that the line starts with "LDAP Error = "; the text after it is
    // not fixed.
    EXPECT_EQ(log[log.size() - 2].rfind("LDAP Error = ", 0), 0u) << log[log.size() - 2];
    EXPECT_EQ(log.back(), "Done with LDAP process");
    EXPECT_TRUE(std::filesystem::is_empty(Spam()));
}

} // namespace

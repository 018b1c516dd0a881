/*
 * Covers the import paths of the enterprise object. The ImportParsingTest cases call the parsing
 * functions directly: the headers of a mailbox export, the account id and smtp: addresses of a
 * row, and the email column and field of an address book. ImportTest feeds whole texts to
 * ImportMailboxes and checks the folders made under C:\Spam. It also feeds them to
 * ImportAddressBook and checks the AFD payload that a scripted filtering service receives on port
 * 25.
 */
#include "../ObjectFixture.h"
#include "domain/imports/internal/ImportParsing.h"
#include "support/ScriptedPeer.h"

#include <algorithm>

using namespace platform::com;
using namespace testsupport;

namespace {

TEST(ImportParsingTest, MailboxHeaders)
{
    struct Case {
        std::string header;
        bool email;
        int account;
    };
    // Columns count from 1, and 0 means no account column; "Primary Windows NT Account" is the
    // seventh name in the first case. The email flag accepts "E-mail Addresses", "Email" and
    // "E-Mail" but not "Other".
    const Case cases[] = {
        {"a,b,c,d,e,f,Primary Windows NT Account,E-mail Addresses,Secondary-Proxy-Addresses,\r\n", true, 7},
        {"Primary Windows NT Account,Email,\r\n", true, 1},
        {"Name,E-Mail,Primary Windows NT Account,x\r\n", true, 2},
        {"Name,Other,Primary Windows NT Account,\r\n", false, 3},
        {"Name,Primary Windows NT Account,Email\r\n", false, 2}, // the last column is not examined
        {"Name, Email,\r\n", false, 0},                           // names are not trimmed
    };
    for (const Case& c : cases) {
        const korvane::MailboxHeader header = korvane::ReadMailboxHeader(c.header);
        EXPECT_EQ(header.hasEmailColumn, c.email) << c.header;
        EXPECT_EQ(header.accountColumn, c.account) << c.header;
    }
}

TEST(ImportParsingTest, MailboxAccountFields)
{
    // MailboxAccountId returns field n-1, counting from 1, which in an export is the column before
    // the account column. For n 7 that is the sixth field, "jsmith".
    const std::pair<std::pair<std::string, int>, std::optional<std::string>> cases[] = {
        {{"f1,f2,f3,f4,f5,jsmith,nt,mail", 7}, "jsmith"},
        {{"f1,acct", 3}, "acct"},
        {{",f2,acct,x", 3}, "acct"},    // the first character is not searched: ",f2" is field 1
        {{"f1,f2", 7}, std::nullopt},    // too few commas: no wrapping around
        {{"f1,f2,f3", 2}, std::nullopt}, // n below 3
        {{"f1,f2,f3", 0}, std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(korvane::MailboxAccountId(input.first, input.second), expected) << input.first;
}

TEST(ImportParsingTest, SmtpAddressesOfARow)
{
    using A = std::vector<std::string>;
    const std::pair<std::string, A> cases[] = {
        {"x,smtp:jo@x.com%x400:c=us;a= ;p=org%smtp:j.o@x.com,y", {"jo@x.com", "j.o@x.com"}},
        {"smtp:a@b.c,smtp:d@e.f", {"a@b.c"}},
        {"smtp:%smtp:smtp:x@y.z", {"x@y.z"}},
        {"no addresses here", {}},
    };
    for (const auto& [row, expected] : cases)
        EXPECT_EQ(korvane::SmtpAddresses(row), expected) << row;
}

TEST(ImportParsingTest, AddressBookColumns)
{
    std::vector<std::string> log;
    auto keep = [&](const std::string& line) { log.push_back(line); };
    // Each header name is logged in lower case in brackets, followed by whether it matched. The
    // result is the matching column counted from 1, or 0 when nothing matched, as for a first line
    // that is already an address.
    EXPECT_EQ(korvane::AddressBookEmailColumn("Name,E-mail Address,Phone\r\n", keep), 2);
    EXPECT_EQ(log, (std::vector<std::string>{"[name]", "email field NOT found", "[e-mail address]", "email field found"}));
    EXPECT_EQ(korvane::AddressBookEmailColumn("EMAIL\r\n", keep), 1);
    EXPECT_EQ(korvane::AddressBookEmailColumn("jo@example.com\r\n", keep), 0);
    // The field is trimmed of spaces. An empty field gives "", while a row too short for the
    // column gives nullopt.
    const std::pair<std::pair<std::string, int>, std::optional<std::string>> fields[] = {
        {{"jo smith,jo@x.com,123", 2}, "jo@x.com"},
        {{"jo smith, jo@x.com ", 2}, "jo@x.com"},
        {{"jo smith,", 2}, ""},
        {{"jo smith", 2}, std::nullopt},
        {{"only@x.com", 1}, "only@x.com"},
    };
    for (const auto& [input, expected] : fields)
        EXPECT_EQ(korvane::AddressBookField(input.first, input.second), expected) << input.first;
}

class ImportTest : public ObjectFixture {
protected:
    void ImportMailboxes(const std::string& text)
    {
        korvane::KorvaneEnterprise& object = NewObject();
        Bstr input(std::u16string(text.begin(), text.end()));
        // error starts as the marker 0x1, so the check after the call shows whether the method
        // wrote it.
        BSTR error = reinterpret_cast<BSTR>(0x1);
        EXPECT_EQ(object.ImportMailboxes(input.Get(), Out<BSTR>(&error)), S_OK);
        EXPECT_EQ(error, reinterpret_cast<BSTR>(0x1)) << "ErrorStr is never set";
    }

    // The AFD payload the filtering service received, or nullopt when no command came.
    std::optional<std::string> ImportAddressBook(const std::string& text)
    {
        SetConfigText("KorvaneServer", "127.0.0.1");
        // ScriptedPeer plays one conversation: a 220 greeting, then the reply +OK to the command
        // that arrives.
        ScriptedPeer service({PeerConversation{Reply("220 ready\r\n"), false, {}, Reply("+OK\r\n")}});
        MapPort(25, service.Port());
        korvane::KorvaneEnterprise& object = SignedIn("jo");
        Bstr input(std::u16string(text.begin(), text.end()));
        EXPECT_EQ(object.ImportAddressBook(input.Get()), S_OK);
        service.Stop();
        const auto received = service.Received();
        if (received.empty())
            return std::nullopt;
        const std::size_t at = received[0].find("KVE 1.0AFD");
        const std::size_t length = std::stoul(received[0].substr(at + 10, 10));
        return received[0].substr(at + 20, length);
    }

    bool Folder(const std::string& relative) { return std::filesystem::is_directory(Spam() / relative); }
};

TEST_F(ImportTest, MailboxExportCreatesAccountsAndAddresses)
{
    std::filesystem::create_directories(Spam());
    ImportMailboxes("Obj-Class,First,Last,Display,Alias,Directory Name,Primary Windows NT Account,E-mail Addresses,"
                    "Secondary-Proxy-Addresses,Home-Server\r\n"
                    "Mailbox,Jo,Smith,Jo Smith,jsmith,JSMITH,DOMAIN\\jsmith,SMTP:Jo.Smith@Example.com%X400:c=US;a= ;p=Org%"
                    "smtp:jo@example.com,x,srv\r\n"
                    "Mailbox,Ann,Lee,Ann Lee,alee,ALEE,DOMAIN\\alee,SMTP:ann@example.com,,srv\r\n"
                    "Mailbox,Too,Short\r\n"
                    "Mailbox,Bad,Id,x,y,..,z,SMTP:evil@example.com,,srv\r\n"
                    "\r\n"
                    "Mailbox,After,Blank,x,y,LATE,z,SMTP:late@example.com,,srv\r\n");
    EXPECT_TRUE(Folder("JSMITH/jo.smith@example.com"));
    EXPECT_TRUE(Folder("JSMITH/jo@example.com"));
    EXPECT_TRUE(Folder("ALEE/ann@example.com"));
    // The row too short for the account column and the row whose id is ".." make no folder.
    EXPECT_FALSE(Folder("evil@example.com"));
    EXPECT_FALSE(Folder("LATE")) << "an empty line ends the import";
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Spam()))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(ImportTest, MailboxExportsThatCreateNothing)
{
    std::filesystem::create_directories(Spam());
    // Each text is expected to make nothing. They cover no email column, a one-column header, an
    // Email column that is last and so unexamined, a blank first line that ends the import at
    // once, and lines ended by a bare LF.
    for (const std::string& text : {
             std::string("A,B,C,D,E,F,Primary Windows NT Account,Other,\r\nm,j,s,j,j,J,n,SMTP:a@b.c,\r\n"),
             std::string("Primary Windows NT Account\r\nSMTP:a@b.c\r\n"),
             std::string("A,B,Primary Windows NT Account,Email\r\nx,ACC,n,SMTP:a@b.c\r\n"),
             std::string("\r\nA,B,Primary Windows NT Account,Email,\r\nx,ACC,n,SMTP:a@b.c,\r\n"),
             std::string("A,B,Primary Windows NT Account,Email,\nx,ACC,n,SMTP:a@b.c,\n"),
         })
        ImportMailboxes(text);
    EXPECT_TRUE(std::filesystem::is_empty(Spam()));
}

TEST_F(ImportTest, AddressBooks)
{
    // With a header, the email column's values are lower-cased and joined by single spaces;
    // without one, each line is taken whole in its own case. An empty field keeps its place as an
    // empty entry, and a row too short for the column is dropped. Text with no data line sends no
    // command.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Name,E-mail Address\r\nJo,Jo@Example.com\r\nAnn,ann@example.com\r\n", "jo@example.com ann@example.com"},
        {"EMAIL\r\nA@x.com\r\nb@x.com", "a@x.com b@x.com"},
        {"Jo@Example.com\r\nAnn@Example.com\r\n", "Jo@Example.com Ann@Example.com"},
        {"Name,Email\r\nJo,\r\nAnn,ann@x.com\r\n", " ann@x.com"},
        {"Name,Email\r\nAnn,ann@x.com\r\nJo,\r\n", "ann@x.com "},
        {"Name,Email\r\nJo\r\nAnn,ann@x.com\r\n", "ann@x.com"},
        {"Name,Email\r\n", std::nullopt},
        {"\r\nJo@Example.com\r\n", std::nullopt},
        {"Name,Email\nJo,jo@x.com\n", "Name,Email\nJo,jo@x.com"}, // one line: a plain list of one
    };
    for (const auto& [text, payload] : cases)
        EXPECT_EQ(ImportAddressBook(text), payload) << text;
}

// Uploads shaped to hurt: one line of 10 MiB, a row of 100,000 commas, NULs, a run of '%' around
// one "smtp:", a row that names folders outside its account. Each is imported as far as it reads
// or refused, and nothing is made outside the quarantine. How the time of such uploads grows with
// their size is measured by ImportsBench (HostileUpload).
TEST_F(ImportTest, HostileUploadsAreImportedOrRefusedWithinTheQuarantine)
{
    std::filesystem::create_directories(Spam());
    const std::string header = "A,B,Primary Windows NT Account,Email,\r\n";
    // withNuls puts a zero byte inside the account id and another inside the address. The expected
    // payload keeps the one in the address.
    std::string withNuls = header + "x,AC";
    withNuls += '\0';
    withNuls += "C,n,SMTP:a@b";
    withNuls += '\0';
    withNuls += ".c,\r\n";
    const std::string percents = std::string(50000, '%') + "smtp:" + std::string(50000, '%');
    const struct {
        const char* what;
        std::string text;
        std::optional<std::string> friends; // what the address book's import sends
    } cases[] = {
        {"10 MiB without a line end", std::string(10 * 1024 * 1024, 'x'), std::string(10 * 1024 * 1024, 'x')},
        {"a row of commas", header + std::string(100000, ',') + "\r\n", ""},
        {"NULs", withNuls, "smtp:a@b" + std::string(1, '\0') + ".c"},
        {"a run of '%'", percents, percents},
        {"folders outside the account", header + "x,ACC,n,SMTP:..\\..\\outside%smtp:ok@b.c%smtp:../up,\r\n",
         "smtp:..\\..\\outside%smtp:ok@b.c%smtp:../up"},
    };
    // A payload of megabytes is shown by its size and start.
    auto shown = [](const std::optional<std::string>& payload) {
        return payload ? std::to_string(payload->size()) + " bytes: " + payload->substr(0, 60) : std::string("nothing");
    };
    for (const auto& c : cases) {
        ImportMailboxes(c.text);
        const std::optional<std::string> sent = ImportAddressBook(c.text);
        EXPECT_TRUE(sent == c.friends) << c.what << ": sent " << shown(sent) << ", not " << shown(c.friends);
    }
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix.Path() / "drive_c"))
        made.push_back(entry.path().lexically_relative(prefix.Path() / "drive_c").string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"Spam", "Spam/ACC", "Spam/ACC/ok@b.c"}));
}

} // namespace

/*
 * Parses the comma-separated text of mailbox exports and address books, splitting at every comma
 * without any handling of quotes. ReadMailboxHeader looks in a mailbox header for an email column
 * and an account column; MailboxAccountId takes the account id from a row, and SmtpAddresses takes
 * each "smtp:" address from a lowered row. AddressBookEmailColumn finds an address book's email
 * column and AddressBookField reads that column from a row.
 */
#include "domain/imports/internal/ImportParsing.h"

#include "ascii/Ascii.h"
#include "domain/base/WhiteSpace.h"

#include <algorithm>

namespace korvane {

namespace {

// Compared with names already lowered; ReadMailboxHeader compares them untrimmed,
// AddressBookEmailColumn trimmed.
constexpr std::string_view EmailColumnNames[] = {
    "email", "e-mail", "e mail", "email address", "e-mail address", "e mail address",
    "email addresses", "e-mail addresses", "e mail addresses",
};

} // namespace

std::string LowerAscii(std::string_view text)
{
    return platform::ascii::Lowered(text);
}

std::string TrimText(std::string_view text) { return TrimWhiteSpace(text); }

bool IsEmailColumnName(std::string_view loweredName)
{
    return std::find(std::begin(EmailColumnNames), std::end(EmailColumnNames), loweredName) != std::end(EmailColumnNames);
}

// Only names followed by a comma are visited; the text after the last comma is never read.
// `counter` starts at 1 and grows only for names of none of the three kinds, so "x,email,primary
// windows nt account," gives accountColumn 2. A later account name overwrites an earlier one,
// unless all three kinds have already been seen.
MailboxHeader ReadMailboxHeader(std::string_view header)
{
    MailboxHeader found;
    bool proxyNoted = false;
    int counter = 1;
    for (std::size_t start = 0, comma; (comma = header.find(',', start)) != std::string_view::npos; start = comma + 1) {
        const std::string name = LowerAscii(header.substr(start, comma - start));
        if (IsEmailColumnName(name))
            found.hasEmailColumn = true;
        else if (name == "secondary-proxy-addresses")
            proxyNoted = true;
        else if (name == "primary windows nt account")
            found.accountColumn = counter;
        else
            ++counter;
        if (found.hasEmailColumn && proxyNoted && found.accountColumn != 0)
            break;
    }
    return found;
}

// Finds accountColumn - 2 commas, the first searched from index 1, and returns the field after the
// last of them: with accountColumn 3, "x,acct,rest" gives "acct"; with 4 it would give "rest".
std::optional<std::string> MailboxAccountId(std::string_view row, int accountColumn)
{
    // Values below 3 find no comma to count from, so there is no account then.
    if (accountColumn < 3 || row.size() < 2)
        return std::nullopt;
    std::size_t comma = 0; // the search starts at the row's second character and never wraps
    for (int found = 0; found < accountColumn - 2; ++found) {
        comma = row.find(',', found == 0 ? 1 : comma + 1);
        if (comma == std::string_view::npos)
            return std::nullopt;
    }
    // The field runs to the row's end when no comma follows.
    const std::size_t end = row.find(',', comma + 1);
    return std::string(row.substr(comma + 1, end == std::string_view::npos ? std::string_view::npos : end - comma - 1));
}

std::vector<std::string> SmtpAddresses(std::string_view loweredRow)
{
    constexpr std::string_view Prefix = "smtp:";
    std::vector<std::string> addresses;
    for (std::size_t at = loweredRow.find(Prefix); at != std::string_view::npos;) {
        const std::size_t percent = loweredRow.find('%', at);
        std::string value(loweredRow.substr(at, percent == std::string_view::npos ? std::string_view::npos : percent - at));
        value = value.substr(0, value.find(','));
        for (std::size_t p; (p = value.find(Prefix)) != std::string::npos;)
            value.erase(p, Prefix.size());
        if (!value.empty())
            addresses.push_back(value);
        if (percent == std::string_view::npos)
            break;
        // The next search starts after the '%', so text between a cutting comma and that '%' is
        // not searched again.
        at = loweredRow.find(Prefix, percent + 1);
    }
    return addresses;
}

// Returns the 1-based column of the first trimmed, lowered name that is an email name, or 0 when
// none is; unlike ReadMailboxHeader it also reads the name after the last comma, and it logs each
// name and whether it matched.
int AddressBookEmailColumn(std::string_view header, const std::function<void(const std::string&)>& log)
{
    int counter = 1;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = header.find(',', start);
        const std::string name = TrimText(LowerAscii(header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        log("[" + name + "]");
        if (IsEmailColumnName(name)) {
            log("email field found");
            return counter;
        }
        log("email field NOT found");
        ++counter;
        if (comma == std::string_view::npos)
            return 0;
        start = comma + 1;
    }
}

std::optional<std::string> AddressBookField(std::string_view loweredRow, int column)
{
    if (column < 1)
        return std::nullopt;
    std::size_t start = 0;
    for (int field = 1; field < column; ++field) {
        const std::size_t comma = loweredRow.find(',', start);
        if (comma == std::string_view::npos)
            return std::nullopt; // fewer than k fields
        start = comma + 1;
    }
    const std::size_t end = loweredRow.find(',', start);
    std::string field(loweredRow.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    std::erase(field, ',');
    return TrimText(field);
}

} // namespace korvane

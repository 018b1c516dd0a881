#pragma once
// Reading a mail server's directory export and an address book: the header's columns, a row's
// account field and SMTP addresses, an address book's e-mail field.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

std::string LowerAscii(std::string_view text);
std::string TrimText(std::string_view text); // blanks, tabs, CR, LF, VT, FF at both ends

// The nine names of an e-mail column, compared with the lower-cased column name.
bool IsEmailColumnName(std::string_view loweredName);

struct MailboxHeader {
    bool hasEmailColumn = false;
    int accountColumn = 0; // the "primary windows nt account" column n; 0 when absent
};

// Columns are the texts that commas end; the counter advances only on unrecognised names.
MailboxHeader ReadMailboxHeader(std::string_view header);

// The account id of a row: the text after the (n-2)-th comma (searched from the second
// character) up to the next comma. Nothing when n is below 3 or the row has too few commas.
std::optional<std::string> MailboxAccountId(std::string_view row, int accountColumn);

// The SMTP addresses of a lower-cased row: each "smtp:" up to the next "%" or the end, cut at its
// first comma, every "smtp:" removed; empty ones are left out.
std::vector<std::string> SmtpAddresses(std::string_view loweredRow);

// The e-mail column k of an address book's header (all columns, the last one too); 0 when none.
// `log` receives the lines that the import writes to the debug log.
int AddressBookEmailColumn(std::string_view header, const std::function<void(const std::string&)>& log);

// Field k of a lower-cased row, commas removed and trimmed; nothing for a row with fewer fields.
std::optional<std::string> AddressBookField(std::string_view loweredRow, int column);

} // namespace korvane

// A mail server's directory export, as the administrator uploads it: a header of columns, then
// rows with the account and its SMTP addresses.
#include "FuzzInput.h"
#include "domain/imports/internal/ImportParsing.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::SplitInput split = fuzz::SplitAtFirstLine(data, size);
    const korvane::MailboxHeader header = korvane::ReadMailboxHeader(split.first);
    std::string_view rows = split.rest;
    while (!rows.empty()) {
        const std::size_t end = rows.find('\n');
        const std::string_view row = rows.substr(0, end);
        rows = end == std::string_view::npos ? std::string_view() : rows.substr(end + 1);
        // The header's column, and the small ones around it that a header may name.
        for (int column : {header.accountColumn, 0, 1, 2, 3, 4})
            korvane::MailboxAccountId(row, column);
        const std::string lowered = korvane::LowerAscii(row);
        for (const std::string& address : korvane::SmtpAddresses(lowered)) {
            if (address.empty() || address.find(',') != std::string::npos)
                fuzz::Broken("an empty address or one with a comma");
        }
    }
    return 0;
}

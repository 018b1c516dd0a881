// An address book export: a header whose e-mail column is found by name, then rows.
#include "FuzzInput.h"
#include "domain/imports/internal/ImportParsing.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::SplitInput split = fuzz::SplitAtFirstLine(data, size);
    // The column is looked up by name in the first line; whatever the function reports through the
    // callback is discarded.
    const int column = korvane::AddressBookEmailColumn(split.first, [](const std::string&) {});
    std::string_view rows = split.rest;
    while (!rows.empty()) {
        const std::size_t end = rows.find('\n');
        const std::string_view row = rows.substr(0, end);
        // A last row without LF ends the loop.
        rows = end == std::string_view::npos ? std::string_view() : rows.substr(end + 1);
        const std::string lowered = korvane::LowerAscii(row);
        // Besides the found column, small fixed indices are tried, so fields are also requested
        // for columns the header may not name.
        for (int k : {column, 0, 1, 2, 7}) {
            // Any field returned must no longer hold a comma; one that does aborts the run.
            if (const auto field = korvane::AddressBookField(lowered, k); field && field->find(',') != std::string::npos)
                fuzz::Broken("a field that still holds a comma");
        }
    }
    return 0;
}

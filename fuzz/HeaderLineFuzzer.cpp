// The head of a message file comes from the Internet: its MAIL FROM and SUBJECT lines become the
// header line that the pages split by its length prefixes.
#include "FuzzInput.h"
#include "domain/quarantine/HeaderLine.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    const korvane::MessageHead scanned = korvane::ScanMessageHead(head);
    if (scanned.sender.size() > head.size() || scanned.subject.size() > head.size())
        fuzz::Broken("a field longer than the head it came from");
    const std::string line = korvane::FormatHeaderLine(scanned.sender, "address", scanned.subject, "id", "date");
    if (line.size() < scanned.sender.size() + scanned.subject.size())
        fuzz::Broken("the header line lost text");
    const fuzz::SplitInput split = fuzz::SplitAtFirstLine(data, size);
    korvane::AddressOf(split.rest, split.first);
    return 0;
}

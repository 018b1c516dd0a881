/*
 * Reads an update server's "Name: value" answer and compares dotted version numbers.
 * ParseVersionDocument splits the text into lines and keeps the product, version and address
 * fields. It accepts the result only if IsDottedVersion and IsPrintableAddress agree.
 * CompareVersions turns each version into numbers through VersionParts before comparing them.
 */
#include "VersionDocument.h"

#include "ascii/Ascii.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace netupdate {

using platform::ascii::EqualIgnoringCase;

namespace {

std::string Trimmed(const std::string& text)
{
    // Carriage returns are trimmed too, so lines ending in CRLF read the same as LF lines.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<unsigned long> VersionParts(const std::string& version)
{
    std::vector<unsigned long> parts;
    std::istringstream stream(version);
    for (std::string part; std::getline(stream, part, '.');)
        parts.push_back(std::stoul(part));
    // Dropping trailing zeros makes "1.0" and "1" equal, since both become [1].
    while (!parts.empty() && parts.back() == 0)
        parts.pop_back();
    return parts;
}

bool IsPrintableAddress(const std::string& address)
{
    // Only lowercase schemes are accepted here. The character test refuses spaces, control
    // characters and any byte outside printable ASCII.
    const bool knownScheme = address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0;
    return knownScheme && address.size() <= 512 &&
           std::all_of(address.begin(), address.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

} // namespace

bool IsDottedVersion(const std::string& text)
{
    // Allows at most 32 characters of digits and single dots, with no dot first or last. "1.10"
    // passes, while "1..2" and ".1" do not.
    if (text.empty() || text.size() > 32 || text.front() == '.' || text.back() == '.' ||
        text.find("..") != std::string::npos)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

int CompareVersions(const std::string& left, const std::string& right)
{
    const auto a = VersionParts(left);
    const auto b = VersionParts(right);
    // Numbers compare part by part, and a prefix counts as smaller. "1.10" against "1.9" gives 1
    // since 10 > 9, and "1.2" against "1.2.1" gives -1.
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()))
        return -1;
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end()) ? 1 : 0;
}

std::optional<VersionDocument> ParseVersionDocument(const std::string& text)
{
    VersionDocument document;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // The name ends at the first colon, so an address value keeps its own colons.
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = Trimmed(line.substr(0, colon));
        const std::string value = Trimmed(line.substr(colon + 1));
        // Names match without case, and a repeated name overwrites the earlier value.
        if (EqualIgnoringCase<char>(name, "product"))
            document.product = value;
        else if (EqualIgnoringCase<char>(name, "version"))
            document.version = value;
        else if (EqualIgnoringCase<char>(name, "address"))
            document.address = value;
    }
    // A document without a product, or with a missing or malformed version, is refused; an absent
    // address is allowed.
    if (document.product.empty() || !IsDottedVersion(document.version))
        return std::nullopt;
    if (!document.address.empty() && !IsPrintableAddress(document.address))
        return std::nullopt;
    return document;
}

} // namespace netupdate

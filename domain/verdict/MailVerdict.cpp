/*
 * Judges a message for one account by reading its lists through a ListReader built on a fresh
 * Session for that account. Each list is split into trimmed non-empty lines. It tests, in order:
 * skip scanning, friends, From filters, then body filters, and acceptable phrases last.
 */
#include "domain/verdict/MailVerdict.h"

#include "ascii/Ascii.h"
#include "domain/accounts/Accounts.h"
#include "domain/config/Session.h"
#include "domain/lists/ListReader.h"

#include <optional>
#include <vector>

namespace korvane {

namespace {

// Splits on "\n", trims spaces, tabs and trailing "\r", and drops empty lines: " a \r\n\n b" gives
// {"a", "b"}, and an absent list gives none.
std::vector<std::string> Lines(const std::optional<std::string>& text)
{
    std::vector<std::string> lines;
    if (!text)
        return lines;
    std::size_t at = 0;
    while (at < text->size()) {
        std::size_t end = text->find('\n', at);
        if (end == std::string::npos)
            end = text->size();
        std::string line = text->substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        line.erase(0, line.find_first_not_of(" \t"));
        if (!line.empty())
            lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

std::optional<std::string> FirstFound(const std::vector<std::string>& needles, std::initializer_list<std::string_view> places)
{
    // Needles form the outer loop, so the first list entry found in any place is the one reported.
    for (const std::string& needle : needles) {
        for (std::string_view place : places) {
            if (ContainsWithoutCase(place, needle))
                return needle;
        }
    }
    return std::nullopt;
}

} // namespace

bool ContainsWithoutCase(std::string_view haystack, std::string_view needle)
{
    // An empty needle is refused here before the library search.
    return !needle.empty() && platform::ascii::ContainsIgnoringCase(haystack, needle);
}

Verdict JudgeMessage(const std::string& accountId, const std::string& sender, const MessageText& text)
{
    if (accountId.empty())
        return {false, "no account"};
    // Any non-zero value means the account skips scanning.
    if (Accounts::SkipScanning(accountId) != 0)
        return {false, "skip scanning"};
    Session session;
    session.userId = accountId;
    ListReader lists(session);
    // Friends must equal the sender without regard to case, whereas filters only need to be
    // contained in it.
    for (const std::string& friendAddress : Lines(lists.Friends())) {
        if (platform::ascii::EqualIgnoringCase(friendAddress, sender))
            return {false, "friend"};
    }
    std::string rule;
    // A From filter wins over body filters; the body filters are searched only when no From filter
    // matches.
    if (const auto from = FirstFound(Lines(lists.FromFilters()), {sender}))
        rule = "From filter \"" + *from + "\"";
    else if (const auto body = FirstFound(Lines(lists.BodyFilters()), {text.subject, text.body}))
        rule = "body filter \"" + *body + "\"";
    else
        return {false, "no filter"};
    // Phrases are searched only once a filter has matched, and the filter's rule is kept in the
    // reason.
    if (const auto phrase = FirstFound(Lines(lists.Phrases()), {text.subject, text.body}))
        return {false, "acceptable phrase \"" + *phrase + "\" over " + rule};
    return {true, rule};
}

} // namespace korvane

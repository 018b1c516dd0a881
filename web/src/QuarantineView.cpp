#include "QuarantineView.h"

#include "ascii/Ascii.h"

#include <algorithm>

namespace korvane::web {

namespace {

using platform::ascii::Lowered;

const std::string& SortKeyText(const HeaderRecord& record, const std::string& sort)
{
    return sort == "sender" ? record.sender : record.subject;
}

} // namespace

namespace {

// The lines a query keeps, sound ones apart from damaged ones, which show last and only unsearched.
struct MatchingRecords {
    std::vector<HeaderRecord> sound, damaged;
};

MatchingRecords Matching(std::vector<HeaderRecord> records, const std::string& searchText)
{
    const std::string search = Lowered(searchText);
    MatchingRecords matching;
    for (auto& record : records) {
        if (record.damaged) {
            if (search.empty())
                matching.damaged.push_back(std::move(record));
        } else if (search.empty() || Lowered(record.sender).find(search) != std::string::npos ||
                   Lowered(record.subject).find(search) != std::string::npos) {
            matching.sound.push_back(std::move(record));
        }
    }
    return matching;
}

using SortKey = std::pair<std::string, std::size_t>; // the folded key and the line's place

// Keys are made once per line, not once per comparison: a quarantine may hold 100,000.
std::vector<SortKey> SortKeys(const std::vector<HeaderRecord>& sound, const QuarantineQuery& query)
{
    std::vector<SortKey> keys;
    keys.reserve(sound.size());
    for (std::size_t i = 0; i < sound.size(); ++i)
        keys.emplace_back(query.sort == "sender" || query.sort == "subject" ? Lowered(SortKeyText(sound[i], query.sort))
                                                                            : SortableDate(sound[i].date),
                          i);
    return keys;
}

// Equal keys keep listing order, as a stable sort keeps them; the order is total, so sorting only
// the lines up to a page's end gives those lines exactly as a full sort would.
auto KeyOrder(const QuarantineQuery& query)
{
    return [descending = query.descending](const SortKey& a, const SortKey& b) {
        if (a.first != b.first)
            return descending ? b.first < a.first : a.first < b.first;
        return a.second < b.second;
    };
}

} // namespace

std::vector<HeaderRecord> MatchingLines(std::vector<HeaderRecord> records, const QuarantineQuery& query)
{
    MatchingRecords matching = Matching(std::move(records), query.search);
    std::vector<SortKey> keys = SortKeys(matching.sound, query);
    std::sort(keys.begin(), keys.end(), KeyOrder(query));
    std::vector<HeaderRecord> sorted;
    sorted.reserve(matching.sound.size() + matching.damaged.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(matching.sound[key.second]));
    for (auto& record : matching.damaged)
        sorted.push_back(std::move(record));
    return sorted;
}

QuarantinePageLines SelectPage(std::vector<HeaderRecord> records, const QuarantineQuery& query)
{
    QuarantinePageLines result;
    result.total = records.size();
    MatchingRecords matching = Matching(std::move(records), query.search);
    const std::size_t sound = matching.sound.size();
    result.matching = sound + matching.damaged.size();
    const std::size_t size = std::max<std::size_t>(query.pageSize, 1);
    result.pages = std::max<std::size_t>((result.matching + size - 1) / size, 1);
    result.page = std::clamp<std::size_t>(query.page, 1, result.pages);
    const std::size_t first = (result.page - 1) * size;
    const std::size_t end = std::min(first + size, result.matching);
    // Only the sound lines up to the page's end are put in order: a page shows 50 of 100,000.
    std::vector<SortKey> keys = SortKeys(matching.sound, query);
    const std::size_t ordered = std::min(end, sound);
    std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(ordered), keys.end(), KeyOrder(query));
    for (std::size_t i = first; i < end; ++i)
        result.lines.push_back(i < sound ? std::move(matching.sound[keys[i].second])
                                         : std::move(matching.damaged[i - sound]));
    result.hasPrevious = result.page > 1;
    result.hasNext = result.page < result.pages;
    return result;
}

} // namespace korvane::web

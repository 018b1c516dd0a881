#include "QuarantineView.h"

#include <algorithm>
#include <cctype>

namespace korvane::web {

namespace {

std::string Folded(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const std::string& SortKeyText(const HeaderRecord& record, const std::string& sort)
{
    return sort == "sender" ? record.sender : record.subject;
}

} // namespace

std::vector<HeaderRecord> MatchingLines(std::vector<HeaderRecord> records, const QuarantineQuery& query)
{
    const std::string search = Folded(query.search);
    std::vector<HeaderRecord> sound, damaged;
    for (auto& record : records) {
        if (record.damaged) {
            if (search.empty())
                damaged.push_back(std::move(record));
        } else if (search.empty() || Folded(record.sender).find(search) != std::string::npos ||
                   Folded(record.subject).find(search) != std::string::npos) {
            sound.push_back(std::move(record));
        }
    }
    // Keys are made once per line, not once per comparison: a quarantine may hold 100,000.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(sound.size());
    for (std::size_t i = 0; i < sound.size(); ++i)
        keys.emplace_back(query.sort == "sender" || query.sort == "subject" ? Folded(SortKeyText(sound[i], query.sort))
                                                                            : SortableDate(sound[i].date),
                          i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        return query.descending ? b.first < a.first : a.first < b.first;
    });
    std::vector<HeaderRecord> sorted;
    sorted.reserve(sound.size() + damaged.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(sound[key.second]));
    sound = std::move(sorted);
    for (auto& record : damaged)
        sound.push_back(std::move(record));
    return sound;
}

QuarantinePageLines SelectPage(std::vector<HeaderRecord> records, const QuarantineQuery& query)
{
    QuarantinePageLines result;
    result.total = records.size();
    std::vector<HeaderRecord> matching = MatchingLines(std::move(records), query);
    result.matching = matching.size();
    const std::size_t size = std::max<std::size_t>(query.pageSize, 1);
    result.pages = std::max<std::size_t>((matching.size() + size - 1) / size, 1);
    result.page = std::clamp<std::size_t>(query.page, 1, result.pages);
    const std::size_t first = (result.page - 1) * size;
    for (std::size_t i = first; i < matching.size() && i < first + size; ++i)
        result.lines.push_back(std::move(matching[i]));
    return result;
}

} // namespace korvane::web

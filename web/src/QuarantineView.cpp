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
    if (query.sort == "sender" || query.sort == "subject") {
        std::stable_sort(sound.begin(), sound.end(), [&](const HeaderRecord& a, const HeaderRecord& b) {
            const std::string x = Folded(SortKeyText(a, query.sort)), y = Folded(SortKeyText(b, query.sort));
            return query.descending ? y < x : x < y;
        });
    } else {
        std::stable_sort(sound.begin(), sound.end(), [&](const HeaderRecord& a, const HeaderRecord& b) {
            const std::string x = SortableDate(a.date), y = SortableDate(b.date);
            return query.descending ? y < x : x < y;
        });
    }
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

#pragma once
// The header-line cache's store, for the header-line builder.
#include "domain/quarantine/HeaderCache.h"
#include "files/File.h"

#include <string>
#include <string_view>

namespace korvane {

// The parts of a header line that a file's content decides, packed in one text.
struct CachedHead {
    std::string text; // sender, subject, date one after another
    std::size_t senderLength = 0;
    std::size_t subjectLength = 0;

    std::string_view Sender() const { return std::string_view(text).substr(0, senderLength); }
    std::string_view Subject() const { return std::string_view(text).substr(senderLength, subjectLength); }
    std::string_view Date() const { return std::string_view(text).substr(senderLength + subjectLength); }
};

// Copies the parts kept for that identity into `head` (its memory reused); false when none is kept.
bool FindCachedHead(const platform::files::FileIdentity& identity, CachedHead& head);
void StoreCachedHead(const platform::files::FileIdentity& identity, const CachedHead& head);

// Whether a file read at `nowSeconds` changed long enough before to be kept: a file changed within
// the same tick of the file system's clock as a later change would keep its identity. Two seconds
// unless set; the time the file last changed (not its last-write time, which callers can set back)
// is what counts.
bool SettledForHeaderCache(const platform::files::FileIdentity& identity, std::int64_t nowSeconds);
void SetHeaderCacheSettleSeconds(std::int64_t seconds);

} // namespace korvane

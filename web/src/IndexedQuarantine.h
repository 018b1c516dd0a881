#pragma once
// The quarantine page's lines from the filtering service's index of the quarantine, a page at a
// time, as the web object's header lines would give them for the same files. The page host only
// reads the index (each of its threads through a read-only connection of its own). While there is
// no index for the configured quarantine (the service has not made one yet, or it is making one
// for another quarantine folder or code page), these give nothing and the page reads the header
// lines instead.
#include "QuarantineView.h"

#include "domain/quarantineindex/IndexReader.h"

#include <optional>
#include <string>
#include <vector>

namespace korvane::web {

// The index of the quarantine the settings name, for this thread; nullptr when there is none.
const quarantineindex::IndexReader* QuarantineIndexNow();

// One page for the user (UTF-8, as the session names it); nullopt without an index.
std::optional<QuarantinePageLines> IndexedQuarantinePage(const std::string& userId, const QuarantineQuery& query);
// The ids of every message of the user that matches the search ("all that match"); nullopt
// without an index.
std::optional<std::vector<std::string>> IndexedMatchingIds(const std::string& userId, const std::string& search);
// Which of `ids` are the user's messages, in their order; nullopt without an index.
std::optional<std::vector<std::string>> IndexedKnownIds(const std::string& userId, const std::vector<std::string>& ids);

} // namespace korvane::web

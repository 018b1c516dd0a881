#pragma once
// The session user's lists as the pages read them: friends, acceptable phrases, From filters and
// body filters, each from the file that applies to the user (ListFiles.h), with the settings
// reloaded first. Every result is nothing at all while nobody is signed in.
#include "domain/config/Session.h"

#include <optional>
#include <string>

namespace korvane {

class ListReader {
public:
    explicit ListReader(Session& session) : session_(session) {}

    // The friends file as it stands.
    std::optional<std::string> Friends();
    // One phrase per line, trailing white space removed, each line ended by CR LF.
    std::optional<std::string> Phrases();
    // Each filter once, in the order first met, each ended by CR LF.
    std::optional<std::string> FromFilters();
    std::optional<std::string> BodyFilters();

private:
    enum class FilterKind { From, Body };
    std::optional<std::string> Filters(FilterKind kind);

    Session& session_;
};

} // namespace korvane

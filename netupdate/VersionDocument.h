#pragma once
// The version document an update server answers with: "Name: value" lines, e.g.
//   Product: Korvane Enterprise
//   Version: 1.1
//   Address: https://updates.example.com/korvane/1.1/
// Unknown names are ignored, so the format can grow.
#include <optional>
#include <string>

namespace netupdate {

struct VersionDocument {
    std::string product;
    std::string version;
    std::string address;
};

// Empty when the text is not such a document: no product or version, a version that is not
// dotted numbers, an address that is not http(s) or holds control characters.
std::optional<VersionDocument> ParseVersionDocument(const std::string& text);

// Dotted numbers compared part by part; missing parts count as 0 ("1.0" equals "1").
// Returns <0, 0 or >0 like strcmp.
int CompareVersions(const std::string& left, const std::string& right);

bool IsDottedVersion(const std::string& text);

} // namespace netupdate

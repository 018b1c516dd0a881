#pragma once
// A fresh prefix folder for one test case, made current through KORVANE_PREFIX and removed with
// everything in it when the case ends.
#include <filesystem>
#include <string>

namespace testsupport {

class TempPrefix {
public:
    TempPrefix();
    ~TempPrefix();
    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace testsupport

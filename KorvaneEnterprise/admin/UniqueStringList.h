#pragma once
// Strings, each held once (equal means equal byte for byte), in the order they were first added.
// Adding and clearing take the collection's own lock.
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvane {

class CUniqueStringList {
public:
    CUniqueStringList() = default;
    CUniqueStringList(const CUniqueStringList&) = delete;
    CUniqueStringList& operator=(const CUniqueStringList&) = delete;

    void Add(const std::string& text);
    void Clear();
    std::size_t Count() const { return order_.size(); }

    // Iteration in the order of first insertion.
    std::vector<std::string>::const_iterator begin() const { return order_.begin(); }
    std::vector<std::string>::const_iterator end() const { return order_.end(); }

private:
    // A hash set answers "held already?" in constant time whatever order the strings come in.
    std::unordered_set<std::string> held_;
    std::vector<std::string> order_;
    std::mutex guard_;
};

} // namespace korvane

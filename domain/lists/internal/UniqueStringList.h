#pragma once
// Strings, each held once (equal means equal byte for byte), in the order they were first added.
// Adding and clearing take the collection's own lock.
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace korvane {

class CUniqueStringList {
public:
    CUniqueStringList() = default;
    CUniqueStringList(const CUniqueStringList&) = delete;
    CUniqueStringList& operator=(const CUniqueStringList&) = delete;

    void Add(std::string_view text);
    void Clear();
    // Room for this many strings without growing the lookup table on the way.
    void Reserve(std::size_t count);
    std::size_t Count() const { return order_.size(); }

    // Iteration in the order of first insertion.
    std::deque<std::string>::const_iterator begin() const { return order_.begin(); }
    std::deque<std::string>::const_iterator end() const { return order_.end(); }

private:
    // A hash set answers "held already?" in constant time whatever order the strings come in; it
    // refers to the strings in `order_`, whose elements never move.
    std::unordered_set<std::string_view> held_;
    std::deque<std::string> order_;
    std::mutex guard_;
};

} // namespace korvane

#pragma once
// Strings, each held once (equal means equal byte for byte), in the order they were first added.
// Adding and clearing take the collection's own lock.
//
// The strings live one after another in a single text, each followed by the terminator given at
// construction, so that the whole list is ready as one text without copying each string again;
// an open-addressing table of positions answers "held already?" without a node per string.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class CUniqueStringList {
public:
    explicit CUniqueStringList(std::string_view terminator = {}) : terminator_(terminator) {}
    CUniqueStringList(const CUniqueStringList&) = delete;
    CUniqueStringList& operator=(const CUniqueStringList&) = delete;

    void Add(std::string_view text);
    // The same as adding each in turn; a long list goes faster, its table slots fetched ahead.
    void AddAll(const std::vector<std::string_view>& texts);
    void Clear();
    // Room for this many strings (and this many bytes of them) without growing on the way.
    void Reserve(std::size_t count, std::size_t bytes = 0);
    std::size_t Count() const { return entries_.size(); }

    // Every string in the order of first insertion, each followed by the terminator.
    const std::string& Text() const { return text_; }
    std::string TakeText();

    // Iteration in the order of first insertion.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const CUniqueStringList* list, std::size_t at) : list_(list), at_(at) {}
        std::string_view operator*() const { return list_->At(at_); }
        const_iterator& operator++()
        {
            ++at_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        const CUniqueStringList* list_ = nullptr;
        std::size_t at_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, entries_.size()}; }

private:
    struct Entry {
        std::size_t offset;
        std::size_t length;
        std::uint64_t hash;
    };
    static constexpr std::uint64_t EmptySlot = 0;

    std::string_view At(std::size_t index) const { return {text_.data() + entries_[index].offset, entries_[index].length}; }
    void GrowTable(std::size_t count);
    void AddHashed(std::string_view text, std::uint64_t hash); // under the lock

    std::string terminator_;
    std::string text_;
    std::vector<Entry> entries_;
    // Per slot the high half of the string's hash and its entry number + 1 in the low half, so
    // that a probe past another string rarely reads that entry; EmptySlot where none. The size is
    // a power of two, kept at most half full.
    std::vector<std::uint64_t> slots_;
    std::mutex guard_;
};

} // namespace korvane

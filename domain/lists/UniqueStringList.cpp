/*
 * Keeps three parts in step: text_ holds the bytes, entries_ their offsets, lengths and full
 * hashes, and slots_ a linear-probing table pointing into entries_. Add and AddAll grow the table
 * before inserting so it stays at most half full, then AddHashed probes and appends. Clear and
 * TakeText empty all three together, since a slot left behind would name an entry that is gone.
 */
#include "domain/lists/internal/UniqueStringList.h"

#include <bit>
#include <cstring>

namespace korvane {

namespace {

// A multiply-and-fold hash over eight bytes at a time: the lists hold many short strings that
// share long prefixes ("filter0000001"), which a byte-at-a-time hash spreads no better.
std::uint64_t Mix(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t product = a * b;
    return product ^ (product >> 29);
}

std::uint64_t HashOf(std::string_view text)
{
    constexpr std::uint64_t Seed = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t Spread = 0xBF58476D1CE4E5B9ull;
    // The length is mixed into the seed because the last partial word is zero-padded: "ab" and
    // "ab\0" would otherwise hash alike.
    std::uint64_t hash = Seed ^ text.size();
    const char* at = text.data();
    std::size_t left = text.size();
    for (; left >= 8; at += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        hash = Mix(hash ^ word, Spread);
    }
    // A tail under eight bytes goes into a zeroed word; 13 bytes, for example, give one full word
    // and a five-byte tail.
    if (left > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, left);
        hash = Mix(hash ^ word, Spread);
    }
    // The table takes the low bits: fold every bit into them.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return hash;
}

std::uint64_t SlotOf(std::uint64_t hash, std::size_t index)
{
    // Storing index + 1 keeps the slot for entry 0 from equalling EmptySlot; entry numbers must
    // fit the low 32 bits.
    return (hash & 0xFFFFFFFF00000000ull) | static_cast<std::uint32_t>(index + 1);
}

std::size_t IndexIn(std::uint64_t slot) { return static_cast<std::uint32_t>(slot) - 1u; }

} // namespace

void CUniqueStringList::GrowTable(std::size_t count)
{
    // This is twice the count rounded up to a power of two, at least 16; 100 strings, for example,
    // give 256 slots. A smaller request returns early, so the table never shrinks.
    std::size_t size = std::bit_ceil(std::max<std::size_t>(16, count * 2));
    if (size <= slots_.size())
        return;
    // Every entry is reinserted from its stored hash, so no string is hashed again.
    slots_.assign(size, EmptySlot);
    const std::size_t mask = size - 1;
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        std::size_t slot = entries_[index].hash & mask;
        while (slots_[slot] != EmptySlot)
            slot = (slot + 1) & mask;
        slots_[slot] = SlotOf(entries_[index].hash, index);
    }
}

void CUniqueStringList::Add(std::string_view text)
{
    std::lock_guard lock(guard_);
    // The check counts the new string before knowing whether it is a duplicate, so the table may
    // grow for a string that is then not added.
    if ((entries_.size() + 1) * 2 > slots_.size())
        GrowTable(entries_.size() + 1);
    AddHashed(text, HashOf(text));
}

void CUniqueStringList::AddAll(const std::vector<std::string_view>& texts)
{
    // Each string's first slot lies anywhere in a table of megabytes: fetching it a few strings
    // ahead overlaps those memory waits instead of paying them one after another.
    constexpr std::size_t Ahead = 16;
    std::lock_guard lock(guard_);
    if ((entries_.size() + texts.size()) * 2 > slots_.size())
        GrowTable(entries_.size() + texts.size());
    const std::size_t mask = slots_.size() - 1;
    // hashes is a ring of Ahead places: the hash of texts[i] sits at i % Ahead, computed Ahead
    // strings earlier together with the prefetch of its first slot. AddHashed never grows the
    // table, so mask stays right for the whole batch.
    std::uint64_t hashes[Ahead];
    for (std::size_t i = 0; i < Ahead && i < texts.size(); ++i) {
        hashes[i] = HashOf(texts[i]);
        __builtin_prefetch(&slots_[hashes[i] & mask]);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Using place i % Ahead first frees it for text i + Ahead. With 40 texts, text 16's hash
        // overwrites place 0 just after text 0 is added.
        AddHashed(texts[i], hashes[i % Ahead]);
        if (const std::size_t next = i + Ahead; next < texts.size()) {
            hashes[next % Ahead] = HashOf(texts[next]);
            __builtin_prefetch(&slots_[hashes[next % Ahead] & mask]);
        }
    }
}

void CUniqueStringList::AddHashed(std::string_view text, std::uint64_t hash)
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    const std::uint64_t tag = hash & 0xFFFFFFFF00000000ull;
    // Probing ends at an empty slot, and one always exists because the table is kept at most half
    // full.
    for (; slots_[slot] != EmptySlot; slot = (slot + 1) & mask) {
        // The 32-bit tag rejects most other strings from the slot alone; the entry's full hash and
        // then its bytes are read only when the tags match.
        if ((slots_[slot] & 0xFFFFFFFF00000000ull) == tag && entries_[IndexIn(slots_[slot])].hash == hash &&
            At(IndexIn(slots_[slot])) == text)
            return;
    }
    slots_[slot] = SlotOf(hash, entries_.size());
    entries_.push_back({text_.size(), text.size(), hash});
    // Entries record offsets rather than pointers, so text_ may reallocate as it grows.
    text_ += text;
    text_ += terminator_;
}

void CUniqueStringList::Clear()
{
    std::lock_guard lock(guard_);
    text_.clear();
    entries_.clear();
    slots_.clear();
}

void CUniqueStringList::Reserve(std::size_t count, std::size_t bytes)
{
    std::lock_guard lock(guard_);
    entries_.reserve(count);
    // The terminator bytes are counted per string, so text_ does not reallocate while the reserved
    // strings are added.
    text_.reserve(bytes + count * terminator_.size());
    GrowTable(count);
}

std::string CUniqueStringList::TakeText()
{
    std::lock_guard lock(guard_);
    std::string taken = std::move(text_);
    // A moved-from string has unspecified contents, so text_ is cleared explicitly before the list
    // is reused.
    text_.clear();
    entries_.clear();
    slots_.clear();
    return taken;
}

} // namespace korvane

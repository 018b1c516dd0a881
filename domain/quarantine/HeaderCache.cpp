/*
 * Keeps one process-wide cache of packed header text, keyed by a file's identity, that drops the
 * least recently used entries first. The cache is split into sixteen shards, chosen by hashing the
 * identity. Each shard has its own mutex, a list ordered by last use and a map from identity to
 * list node, and gets an equal share of the bound. The hit, miss and eviction counts and the bound
 * live outside the shards as atomics. Every free function goes to one lazily built instance.
 */
#include "domain/quarantine/internal/HeaderCache.h"

#include <array>
#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>

namespace korvane {

namespace {

using platform::files::FileIdentity;

// 32768 KiB, or 33,554,432 bytes; each shard then gets 2,097,152.
constexpr std::size_t DefaultLimitBytes = 32768u * 1024u;
// Shards let many threads read at once; each holds an equal part of the bound.
constexpr std::size_t ShardCount = 16;
// What an entry costs beyond its text: the list node, the map node and its bucket.
constexpr std::size_t EntryOverhead = sizeof(FileIdentity) + sizeof(CachedHead) + 96;

// Mixes every field of the identity, so a change of size or of either time stamp gives another
// key; the closing shifts and multiply spread the bits before ShardOf takes the value modulo
// ShardCount.
struct IdentityHash {
    std::size_t operator()(const FileIdentity& identity) const
    {
        std::uint64_t hash = identity.inode * 0x9E3779B97F4A7C15ull;
        for (std::uint64_t part : {identity.device, identity.size, static_cast<std::uint64_t>(identity.writtenSeconds),
                                   static_cast<std::uint64_t>(identity.writtenNanoseconds),
                                   static_cast<std::uint64_t>(identity.changedSeconds),
                                   static_cast<std::uint64_t>(identity.changedNanoseconds)}) {
            hash ^= part + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
        }
        hash ^= hash >> 33;
        hash *= 0xFF51AFD7ED558CCDull;
        return static_cast<std::size_t>(hash ^ (hash >> 33));
    }
};

// Charges the text's capacity, the memory it really holds; cached text is never changed after
// storing, so what removal subtracts equals what storing added.
std::size_t CostOf(const CachedHead& head) { return EntryOverhead + head.text.capacity(); }

class Shard {
public:
    bool Find(const FileIdentity& identity, CachedHead& head)
    {
        std::lock_guard lock(guard_);
        const auto found = index_.find(identity);
        if (found == index_.end())
            return false;
        // Marks the entry most recently used; splice keeps the node, and so the iterator held in
        // the map, valid.
        order_.splice(order_.begin(), order_, found->second);
        const CachedHead& kept = found->second->second;
        head.text.assign(kept.text);
        head.senderLength = kept.senderLength;
        head.subjectLength = kept.subjectLength;
        return true;
    }

    // Returns how many lines went to make room.
    std::uint64_t Store(const FileIdentity& identity, const CachedHead& head, std::size_t limit)
    {
        // The copy is made before the lock is taken, so its allocation does not stall other
        // threads; the cost is measured on the copy's own capacity.
        CachedHead copy{std::string(head.text), head.senderLength, head.subjectLength};
        const std::size_t cost = CostOf(copy);
        std::lock_guard lock(guard_);
        // A single entry larger than the shard's share is not kept; with the default bound, that
        // means text near 2 MiB or more.
        if (cost > limit)
            return 0;
        // Storing again under the same identity replaces the entry and takes back its cost first,
        // so bytes_ stays the sum over the list.
        if (const auto found = index_.find(identity); found != index_.end()) {
            bytes_ -= CostOf(found->second->second);
            order_.erase(found->second);
            index_.erase(found);
        }
        order_.emplace_front(identity, std::move(copy));
        index_.emplace(identity, order_.begin());
        bytes_ += cost;
        // The new entry sits at the front and its cost fits the limit, so eviction from the back
        // never reaches it.
        return EvictDownTo(limit);
    }

    std::uint64_t Trim(std::size_t limit)
    {
        std::lock_guard lock(guard_);
        return EvictDownTo(limit);
    }

    void Clear()
    {
        std::lock_guard lock(guard_);
        index_.clear();
        order_.clear();
        bytes_ = 0;
    }

    void Count(HeaderCacheCounts& counts)
    {
        std::lock_guard lock(guard_);
        counts.entries += index_.size();
        counts.bytes += bytes_;
    }

private:
    std::uint64_t EvictDownTo(std::size_t limit)
    {
        std::uint64_t evicted = 0;
        // Takes entries from the back, the least recently used; the map entry is erased by the key
        // held in the node before the node is popped.
        while (bytes_ > limit && !order_.empty()) {
            bytes_ -= CostOf(order_.back().second);
            index_.erase(order_.back().first);
            order_.pop_back();
            ++evicted;
        }
        return evicted;
    }

    using Entry = std::pair<FileIdentity, CachedHead>;
    std::mutex guard_;
    std::list<Entry> order_; // most recently used first
    std::unordered_map<FileIdentity, std::list<Entry>::iterator, IdentityHash> index_;
    std::size_t bytes_ = 0;
};

class HeaderCache {
public:
    bool Find(const FileIdentity& identity, CachedHead& head)
    {
        const bool found = ShardOf(identity).Find(identity, head);
        (found ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed);
        return found;
    }

    void Store(const FileIdentity& identity, const CachedHead& head)
    {
        const std::size_t limit = ShardLimit();
        // A bound under ShardCount bytes gives each shard a share of 0, so nothing is stored.
        if (limit == 0)
            return;
        evictions_.fetch_add(ShardOf(identity).Store(identity, head, limit), std::memory_order_relaxed);
    }

    void SetLimit(std::size_t bytes)
    {
        // An unchanged bound skips the trim; a raised bound evicts nothing.
        if (limitBytes_.exchange(bytes, std::memory_order_relaxed) == bytes)
            return;
        const std::size_t limit = ShardLimit();
        for (Shard& shard : shards_)
            evictions_.fetch_add(shard.Trim(limit), std::memory_order_relaxed);
    }

    void Clear()
    {
        for (Shard& shard : shards_)
            shard.Clear();
        hits_ = 0;
        misses_ = 0;
        evictions_ = 0;
    }

    HeaderCacheCounts Counts()
    {
        HeaderCacheCounts counts;
        counts.hits = hits_.load(std::memory_order_relaxed);
        counts.misses = misses_.load(std::memory_order_relaxed);
        counts.evictions = evictions_.load(std::memory_order_relaxed);
        counts.limitBytes = limitBytes_.load(std::memory_order_relaxed);
        // Entries and bytes are summed one shard at a time, each under its own lock, so the totals
        // do not come from a single instant.
        for (Shard& shard : shards_)
            shard.Count(counts);
        return counts;
    }

private:
    Shard& ShardOf(const FileIdentity& identity) { return shards_[IdentityHash{}(identity) % ShardCount]; }
    // Integer division: a bound of 1000 bytes gives each shard 62, or 992 in all.
    std::size_t ShardLimit() const { return limitBytes_.load(std::memory_order_relaxed) / ShardCount; }

    std::array<Shard, ShardCount> shards_;
    std::atomic<std::size_t> limitBytes_{DefaultLimitBytes};
    std::atomic<std::uint64_t> hits_{0}, misses_{0}, evictions_{0};
};

std::atomic<std::int64_t> settleSeconds{2};

HeaderCache& TheHeaderCache()
{
    static HeaderCache cache;
    return cache;
}

} // namespace

bool FindCachedHead(const FileIdentity& identity, CachedHead& head) { return TheHeaderCache().Find(identity, head); }

void StoreCachedHead(const FileIdentity& identity, const CachedHead& head) { TheHeaderCache().Store(identity, head); }

HeaderCacheCounts HeaderCacheStatistics() { return TheHeaderCache().Counts(); }

void SetHeaderCacheLimit(std::size_t bytes) { TheHeaderCache().SetLimit(bytes); }

void ClearHeaderCache() { TheHeaderCache().Clear(); }

bool SettledForHeaderCache(const FileIdentity& identity, std::int64_t nowSeconds)
{
    // A file is settled once its change time lies at least the settling time before now: changed
    // at second 100, with the default of 2, it counts from 102 on.
    return identity.changedSeconds + settleSeconds.load(std::memory_order_relaxed) <= nowSeconds;
}

void SetHeaderCacheSettleSeconds(std::int64_t seconds) { settleSeconds.store(seconds, std::memory_order_relaxed); }

} // namespace korvane

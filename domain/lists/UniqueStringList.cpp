#include "domain/lists/internal/UniqueStringList.h"

namespace korvane {

void CUniqueStringList::Add(std::string_view text)
{
    std::lock_guard lock(guard_);
    // One lookup: keep the string, and take it back when it was held already.
    if (!held_.insert(order_.emplace_back(text)).second)
        order_.pop_back();
}

void CUniqueStringList::Clear()
{
    std::lock_guard lock(guard_);
    held_.clear();
    order_.clear();
}

} // namespace korvane

namespace korvane {

void CUniqueStringList::Reserve(std::size_t count)
{
    std::lock_guard lock(guard_);
    held_.reserve(count);
}

} // namespace korvane

/*
 * Add appends a string only when the set lacked it, keeping first-seen order.
 */
#include "admin/UniqueStringList.h"

namespace korvane {

void CUniqueStringList::Add(const std::string& text)
{
    std::lock_guard lock(guard_);
    if (held_.insert(text).second)
        order_.push_back(text);
}

void CUniqueStringList::Clear()
{
    std::lock_guard lock(guard_);
    held_.clear();
    order_.clear();
}

} // namespace korvane

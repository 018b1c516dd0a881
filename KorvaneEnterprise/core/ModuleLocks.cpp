/*
 * Atomic module lock count; positive means the library is in use.
 */
#include "internal/ModuleLocks.h"

#include <atomic>

namespace korvane {

namespace {
std::atomic<long> locks{0};
}

void LockModule() { ++locks; }
void UnlockModule() { --locks; }
bool ModuleInUse() { return locks.load() > 0; }

} // namespace korvane

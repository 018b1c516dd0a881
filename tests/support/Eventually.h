#pragma once
// Waiting in a test for what the code does on another thread or in another process, when the code
// gives no signal to block on: the condition is asked again and again until it holds. The ceiling
// is reached only when the code fails, so it is generous: a loaded machine running the suite under
// ThreadSanitizer beside another build must never reach it for code that works.
#include <chrono>
#include <functional>

namespace testsupport {

inline constexpr std::chrono::milliseconds Patience = std::chrono::seconds(60);

// Whether `condition` held before `ceiling` passed; it is asked once more at the ceiling, so a
// process descheduled for the whole wait still gets its answer counted.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds ceiling = Patience);

} // namespace testsupport

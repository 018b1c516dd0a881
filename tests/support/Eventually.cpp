#include "support/Eventually.h"

#include <algorithm>
#include <thread>

namespace testsupport {

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds ceiling)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    // Quick at first, since most conditions hold within milliseconds; slower later, since some
    // conditions start a program or ask a server each time.
    std::chrono::milliseconds pause = 2ms;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, 50ms);
    }
    return condition();
}

} // namespace testsupport

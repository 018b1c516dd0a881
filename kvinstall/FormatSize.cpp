/*
 * Formats a megabyte count for the drive list.
 */
#include "FormatSize.h"

#include <cstdio>

namespace kvinstall {

std::string FormatSize(std::uint32_t megabytes)
{
    char text[64];
    if (megabytes <= 1000) {
        std::snprintf(text, sizeof text, "%u MegaBytes", megabytes);
    } else {
        const std::uint32_t whole = megabytes / 1024;
        // E.g. 1536 gives 1 and 512*10/1024 = 5, "1.5 GigaBytes"; 1001 gives "0.9 GigaBytes".
        const std::uint32_t tenths = (megabytes % 1024) * 10 / 1024;
        std::snprintf(text, sizeof text, "%u.%u GigaBytes", whole, tenths);
    }
    return text;
}

} // namespace kvinstall

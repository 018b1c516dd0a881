#pragma once
#include <cstdint>
#include <string>

namespace kvinstall {

// A size in megabytes as the drive list shows it: "%d MegaBytes" up to 1000 megabytes, above
// that "%d.%d GigaBytes" with whole gigabytes (1024 megabytes each) and tenths of a gigabyte,
// cut off rather than rounded, so a size is never shown larger than it is.
std::string FormatSize(std::uint32_t megabytes);

} // namespace kvinstall

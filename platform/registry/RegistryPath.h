#pragma once
// Names and paths of the registry: root names, path splitting, limits and case folding.
#include "errors/ErrorCodes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

enum class RootKey { LocalMachine, ClassesRoot };

inline constexpr std::size_t MaxKeyNameLength = 255;
inline constexpr std::size_t MaxValueNameLength = 16383;
inline constexpr std::size_t MaxKeyDepth = 512;

// "HKEY_LOCAL_MACHINE" (or "HKLM") and "HKEY_CLASSES_ROOT" (or "HKCR"), without case.
std::optional<RootKey> ParseRootName(std::string_view name);
const char* RootName(RootKey root);

// Names compare without ASCII case; other bytes compare as they are.
std::string FoldName(std::string_view name);

// Splits "a\b\c" into its components. An empty path means the key itself and one trailing
// backslash is allowed; empty components elsewhere, NUL bytes, over-long names and paths that
// are too deep are refused with a clear code and nothing is touched.
ErrorCode SplitKeyPath(std::string_view path, std::vector<std::string>& components);

ErrorCode CheckValueName(std::string_view name);

} // namespace platform::registry

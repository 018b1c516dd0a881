/*
 * Finds the loaded library's own file through dladdr, canonicalised when possible, otherwise as
 * reported, and empty when unknown.
 */
#include "internal/ModuleFile.h"

#include <dlfcn.h>

namespace korvane {

std::filesystem::path ModuleFile()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModuleFile), &info) || !info.dli_fname)
        return {};
    std::error_code failure;
    const auto resolved = std::filesystem::canonical(info.dli_fname, failure);
    return failure ? std::filesystem::path(info.dli_fname) : resolved;
}

} // namespace korvane

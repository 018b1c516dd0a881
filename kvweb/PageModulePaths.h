#pragma once
// Where an application keeps its page module: one fixed name in the application's folder.
#include "KorvanePageModule.h"

#include <filesystem>

namespace kvweb {

inline std::filesystem::path PageModulePath(const std::filesystem::path& applicationFolder)
{
    return applicationFolder / KV_PAGE_MODULE_FILE;
}

} // namespace kvweb

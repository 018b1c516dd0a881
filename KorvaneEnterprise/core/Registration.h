#pragma once
// The registry entries of the class, written and removed by self-registration.
#include "com/Hresult.h"
#include "com/Registrar.h"

#include <string>
#include <vector>

namespace korvane {

// The entries for a library at `libraryPath` (the path as the registry holds it).
std::vector<platform::com::RegistryEntry> ClassRegistryEntries(const std::string& libraryPath);

platform::com::HRESULT RegisterServer(const std::string& libraryPath);
platform::com::HRESULT UnregisterServer();

} // namespace korvane

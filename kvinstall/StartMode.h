#pragma once
#include <string>
#include <vector>

namespace kvinstall {

enum class StartMode { AdministratorSheet, InstallWizard, Uninstall, None };

// From the second word of the command line only, compared exactly and with case; further words
// are ignored, and anything else shows nothing.
StartMode ChooseStartMode(const std::vector<std::string>& arguments);

} // namespace kvinstall

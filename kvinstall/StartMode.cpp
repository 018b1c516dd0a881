/*
 * Maps the command line to a start mode. No argument means the administrator sheet, and an unknown
 * argument means None.
 */
#include "StartMode.h"

namespace kvinstall {

StartMode ChooseStartMode(const std::vector<std::string>& arguments)
{
    if (arguments.size() < 2)
        return StartMode::AdministratorSheet;
    const std::string& mode = arguments[1];
    if (mode == "/Install")
        return StartMode::InstallWizard;
    if (mode == "/Uninstall")
        return StartMode::Uninstall;
    return StartMode::None;
}

} // namespace kvinstall

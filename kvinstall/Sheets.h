#pragma once
// The two property sheets and the order of their pages. The pages of the installation steps
// (Web Site, Link) and the status page plug in here.
#include <memory>

namespace kvinstall::ui {
class CPropertySheet;
}

namespace kvinstall {

class CConfigApp;

inline constexpr const char* AdministratorCaption = "Korvane Enterprise Administrator";

std::unique_ptr<ui::CPropertySheet> MakeAdministratorSheet(CConfigApp& app);
std::unique_ptr<ui::CPropertySheet> MakeInstallWizard(CConfigApp& app);

} // namespace kvinstall

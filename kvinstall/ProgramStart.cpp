#include "ProgramStart.h"

#include "ConfigApp.h"
#include "Sheets.h"
#include "UninstallDlg.h"
#include "net/Network.h"
#include "ui/PropertySheet.h"
#include "ui/Seam.h"

namespace kvinstall {

int RunMode(CConfigApp& app, StartMode mode)
{
    if (platform::net::StartNetworking() != platform::err::Success) {
        ui::ShowMessage(nullptr, "Windows sockets initialization failed.", "Korvane Enterprise");
        return 1;
    }
    app.LoadSettings(); // in every mode, so the uninstall also knows the web site
    switch (mode) {
    case StartMode::AdministratorSheet: {
        const auto sheet = MakeAdministratorSheet(app);
        sheet->DoModal();
        app.SaveSettings(); // on OK and on Cancel alike
        return 0;
    }
    case StartMode::InstallWizard: {
        app.Installing = true;
        const auto sheet = MakeInstallWizard(app);
        sheet->DoModal(); // the pages save as they go
        return 0;
    }
    case StartMode::Uninstall: {
        CUninstallDlg dialog(app);
        dialog.DoModal();
        return 0;
    }
    case StartMode::None:
        break;
    }
    return 0;
}

} // namespace kvinstall

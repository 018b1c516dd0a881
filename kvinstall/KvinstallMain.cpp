// kvinstall: the configuration program. No argument: the administrator sheet; "/Install": the
// install wizard; "/Uninstall": the uninstall. Anything else ends at once without a window.
#include "ConfigApp.h"
#include "ProgramStart.h"
#include "StartMode.h"
#include "ui/DialogUnits.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The mode comes from the command line as typed, before Qt takes its own options out of it,
    // and a wrong argument never needs a display.
    const std::vector<std::string> arguments(argv, argv + argc);
    const kvinstall::StartMode mode = kvinstall::ChooseStartMode(arguments);
    if (mode == kvinstall::StartMode::None)
        return 0;

    QApplication application(argc, argv);
    QApplication::setFont(kvinstall::ui::DialogFont());
    kvinstall::CConfigApp app;
    return kvinstall::RunMode(app, mode);
}

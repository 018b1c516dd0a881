/*
 * Both calls build one regsvr32 command line from the switches and the web object's path in
 * quotes. Here /s suppresses regsvr32's messages and /u unregisters.
 */
#include "WebObjectRegistration.h"

#include "InstallNames.h"
#include "ui/Seam.h"

namespace kvinstall {

namespace {

void OpenRegsvr32(const std::string& switches)
{
    const std::string folder = GetProgramFolder();
    ui::CurrentSeam().OpenProgram("regsvr32", switches + "\"" + WebObjectPath() + "\"", folder, true, folder);
}

} // namespace

void RegisterWebObject() { OpenRegsvr32("/s "); }

void UnregisterWebObject() { OpenRegsvr32("/u /s "); }

} // namespace kvinstall

#pragma once
// What the program does once it knows its mode: the start-up checks, the settings load and the
// one sheet or dialog of that mode. Ends when it closes.
#include "StartMode.h"

namespace kvinstall {

class CConfigApp;

// Needs a QApplication. Returns the process's exit status.
int RunMode(CConfigApp& app, StartMode mode);

} // namespace kvinstall

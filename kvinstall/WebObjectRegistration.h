#pragma once
// The web object's COM registration, done by the program folder's regsvr32 started through the
// shell, hidden. Neither call waits for regsvr32 or looks at its outcome: it runs on its own and
// the installation moves on.
namespace kvinstall {

void RegisterWebObject();
void UnregisterWebObject();

} // namespace kvinstall

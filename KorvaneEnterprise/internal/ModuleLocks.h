#pragma once
// Living instances and server locks: the library may be unloaded only when none are left.
namespace korvane {

void LockModule();
void UnlockModule();
bool ModuleInUse();

} // namespace korvane

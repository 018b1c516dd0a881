#pragma once
// What every piece of the administration side works from: the settings and who is signed in.
// One session per web object instance; a session is used by one thread at a time.
#include "domain/config/Settings.h"

#include <string>

namespace korvane {

struct Session {
    Settings settings;
    std::string userId; // "admin" is the administrator; empty is nobody

    bool SignedIn() const { return !userId.empty(); }
    void Reload() { ReloadSettings(settings); }
};

} // namespace korvane

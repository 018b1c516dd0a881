#pragma once
// What the filtering service keeps in the configuration key: settings, the administrator password,
// account values, domains and the net update's outcome.
#include "stores/CommandOutcome.h"

#include <string>
#include <string_view>

namespace kvserver {

// "name value" for one of the settings an administrator may change; anything else is refused,
// since the configuration key is also the service key (ImagePath would run any program).
CommandOutcome SaveSetting(std::string_view payload);
CommandOutcome SaveAdminPassword(const std::string& userId, std::string_view scrambled);
// The SAD layout: "%10d%s%10d%s%10d%s%d".
CommandOutcome SaveAccountData(std::string_view payload);
CommandOutcome AddDomain(std::string_view domain);
CommandOutcome DeleteDomain(std::string_view domain);
// The updater asked with the update server of korvane.ini beside this program; its outcome
// goes to NetUpdateError.
std::string ConfiguredUpdateServer();
CommandOutcome RunNetUpdate();

} // namespace kvserver

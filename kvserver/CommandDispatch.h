#pragma once
// Applies one command frame of a conversation for the user of its UID frame.
#include "stores/CommandOutcome.h"

#include <string>
#include <string_view>

namespace kvserver {

bool IsKnownCommand(std::string_view code);
CommandOutcome ApplyCommand(std::string_view code, std::string_view payload, const std::string& userId);

} // namespace kvserver

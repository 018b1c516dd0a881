#pragma once
// Applies one command frame of a conversation for the user of its UID frame.
#include "domain/protocol/CommandFrame.h"
#include "stores/CommandOutcome.h"

#include <string>
#include <string_view>

namespace kvserver {

// A store command (not UID or QIT); "unknown command" for any other.
CommandOutcome ApplyCommand(korvane::Command command, std::string_view payload, const std::string& userId);

} // namespace kvserver

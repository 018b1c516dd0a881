#pragma once
// The process-wide debug log "c:\quill.txt", written only while the debug switch is on. Every
// settings load sets the switch from its own `Debug Mode`: the last load decides for the process.
#include <cstdint>
#include <string_view>

namespace korvane {

void SetDebugSwitch(std::uint32_t value);
std::uint32_t DebugSwitch();

// Appends "<local time> : <message>" and a line break. Callers never pass a password.
void DebugLog(std::string_view message);

} // namespace korvane

#pragma once
// The command line of kvreg, read into one request.
#include "registry/Registry.h"

#include <optional>
#include <string>
#include <vector>

namespace kvreg {

enum class Verb { Query, Add, Delete, Export };

struct Request {
    Verb verb = Verb::Query;
    platform::registry::RootKey root = platform::registry::RootKey::LocalMachine;
    std::string keyPath;                  // below the root, in the registry's code page
    std::string keyDisplay;               // as the user spelled it
    std::optional<std::string> valueName; // /v NAME, or "" for /ve
    platform::registry::ValueType type = platform::registry::ValueType::String;
    std::optional<std::string> data;      // /d DATA, as typed
    std::string exportFile;               // export: file to write, empty for standard output
};

// Reads the arguments after the program name. On failure returns nullopt and sets `error`.
std::optional<Request> ParseArguments(const std::vector<std::string>& arguments, std::string& error);

const char* UsageText();

} // namespace kvreg

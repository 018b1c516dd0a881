// kvreg: reads and writes the registry from the command line, for administrators and scripts.
#include "KvregArguments.h"
#include "KvregCommands.h"

#include <iostream>

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty() || arguments[0] == "/?" || arguments[0] == "--help" || arguments[0] == "-h") {
        std::cout << kvreg::UsageText();
        return arguments.empty() ? 2 : 0;
    }
    std::string error;
    const auto request = kvreg::ParseArguments(arguments, error);
    if (!request) {
        std::cerr << "kvreg: " << error << "\n" << kvreg::UsageText();
        return 2;
    }
    return kvreg::RunRequest(*request, std::cout, std::cerr);
}

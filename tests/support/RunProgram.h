#pragma once
// Runs one of our programs as a child process and collects what it printed.
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
    int exitCode = -1; // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input = {});

} // namespace testsupport

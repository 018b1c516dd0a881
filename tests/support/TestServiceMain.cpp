// A small service for the service manager's tests. It runs until stopped, or until told to end on
// its own: "--crash-after MS" ends the process abruptly, "--exit-after MS" returns normally,
// "--slow-stop MS" lingers in stop pending, "--stop-when FILE" lingers there until FILE exists. It
// appends "started" and "stopped" to a file named by its first argument when one is given.
#include "services/ServiceRunner.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    std::string journal, stopWhen;
    int crashAfter = -1, exitAfter = -1, slowStop = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--crash-after" && i + 1 < argc)
            crashAfter = std::atoi(argv[++i]);
        else if (argument == "--exit-after" && i + 1 < argc)
            exitAfter = std::atoi(argv[++i]);
        else if (argument == "--slow-stop" && i + 1 < argc)
            slowStop = std::atoi(argv[++i]);
        else if (argument == "--stop-when" && i + 1 < argc)
            stopWhen = argv[++i];
        else
            journal = argument;
    }
    auto note = [&](const char* line) {
        if (!journal.empty())
            std::ofstream(journal, std::ios::app) << line << "\n";
    };
    std::mutex guard;
    std::condition_variable wake;
    bool stop = false;
    const std::string name = platform::services::ServiceNameFromEnvironment();
    return platform::services::RunService(
        name,
        [&] {
            note("started");
            if (crashAfter >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(crashAfter));
                std::_Exit(3);
            }
            std::unique_lock lock(guard);
            if (exitAfter >= 0)
                wake.wait_for(lock, std::chrono::milliseconds(exitAfter), [&] { return stop; });
            else
                wake.wait(lock, [&] { return stop; });
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(slowStop));
            while (!stopWhen.empty() && !std::filesystem::exists(stopWhen))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            note("stopped");
            return 0;
        },
        [&] {
            std::lock_guard lock(guard);
            stop = true;
            wake.notify_all();
        });
}

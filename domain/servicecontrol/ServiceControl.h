#pragma once
// The filtering service seen from the administration pages: its state, start and stop through the
// service manager. Each answer is the text the pages show as it stands.
#include <string>

namespace korvane {

class ServiceControl {
public:
    // "The service is running." and the like, or the failure's text.
    static std::string Status();
    // Empty when the start was asked; else the failure's text.
    static std::string Start();
    // Empty when the stop was asked (it is not waited for); else the failure's text.
    static std::string Stop();
};

} // namespace korvane

#pragma once
// Cases that put the filtering service into the service manager: a service "Korvane Enterprise"
// running the suite's test service or the real kvserver.exe, its own command port through the
// port map, and nothing left running afterwards.
#include "KvinstallFixture.h"
#include "services/ServiceManager.h"
#include "services/ServiceRecord.h"

#include <QCoreApplication>

#include <functional>
#include <string>

namespace kvtest {

class ServiceFixture : public KvinstallFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the service with `program` (a Linux path) and its arguments, stopped.
    void CreateService(const std::string& program, const std::string& arguments = {},
                       platform::services::StartType start = platform::services::StartType::Automatic);
    void StartService();
    platform::services::ServiceState State() const;
    bool ServiceExists() const;
    bool ServiceKeyExists() const;

    // testsupport::Eventually, handling the posted events (timers, queued signals) between tries.
    static bool EventuallyHandlingEvents(const std::function<bool()>& condition);
    bool WaitForState(platform::services::ServiceState state) const;

    std::uint16_t commandPort = 0;
};

} // namespace kvtest

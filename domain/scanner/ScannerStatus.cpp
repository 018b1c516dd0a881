/*
 * Keeps the scanner's status in a registry key under LocalMachine. WriteScannerStatus stores each
 * field as a string value. ReadScannerStatus reads them back, and any value that is absent or
 * unreadable keeps the default of ScannerStatus. The state is stored by its name from StateNames,
 * and counts and the update time as decimal text read back by Number. DescribeScannerStatus turns
 * a status into one sentence and warns when a state that should be refreshed has not been.
 */
#include "domain/scanner/ScannerStatus.h"

#include "registry/Registry.h"

#include <array>
#include <string_view>
#include <utility>

namespace korvane::scanner {

namespace {

using namespace platform::registry;

constexpr const char* StateValue = "State";
constexpr const char* VersionValue = "Version";
constexpr const char* LearnedSpamValue = "LearnedSpam";
constexpr const char* LearnedGoodValue = "LearnedGood";
constexpr const char* ScannedValue = "Scanned";
constexpr const char* UpdatedValue = "Updated";

// One table serves both directions: NameOf for writing, StateNamed for reading. A name that is not
// in it reads back as Unknown.
constexpr std::array<std::pair<ScannerState, std::string_view>, 5> StateNames = {{
    {ScannerState::Unknown, "unknown"},
    {ScannerState::Starting, "starting"},
    {ScannerState::Running, "running"},
    {ScannerState::NotAnswering, "not answering"},
    {ScannerState::Stopped, "stopped"},
}};

std::string_view NameOf(ScannerState state)
{
    for (const auto& [known, name] : StateNames)
        if (known == state)
            return name;
    return "unknown";
}

ScannerState StateNamed(std::string_view name)
{
    for (const auto& [state, known] : StateNames)
        if (known == name)
            return state;
    return ScannerState::Unknown;
}

std::uint64_t Number(const Key& key, const char* name)
{
    std::string text;
    // A value that is missing or cannot be read counts as 0.
    if (key.QueryString(name, 64, text) != platform::err::Success)
        return 0;
    std::uint64_t value = 0;
    for (const char c : text) {
        // Any character that is not a digit, a sign or space included, makes the whole value 0;
        // empty text also gives 0. "1234" gives 1234.
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

} // namespace

ScannerStatus ReadScannerStatus()
{
    ScannerStatus status;
    Key key;
    if (Key::Open(RootKey::LocalMachine, ScannerStatusKey, Access::Read, key) != platform::err::Success)
        return status;
    std::string text;
    // When the state cannot be read, the default state of ScannerStatus stays.
    if (key.QueryString(StateValue, 64, text) == platform::err::Success)
        status.state = StateNamed(text);
    key.QueryString(VersionValue, 64, status.version);
    status.learnedSpam = Number(key, LearnedSpamValue);
    status.learnedGood = Number(key, LearnedGoodValue);
    status.scanned = Number(key, ScannedValue);
    status.updated = static_cast<std::int64_t>(Number(key, UpdatedValue));
    return status;
}

bool WriteScannerStatus(const ScannerStatus& status)
{
    Key key;
    if (Key::Create(RootKey::LocalMachine, ScannerStatusKey, Access::ReadWrite, key) != platform::err::Success)
        return false;
    // Counts as decimal texts: a REG_DWORD would wrap on a busy gateway.
    const auto ok = [](platform::ErrorCode code) { return code == platform::err::Success; };
    // The writes stop at the first failure, which leaves the values after it as they were.
    return ok(key.SetString(StateValue, std::string(NameOf(status.state)))) &&
           ok(key.SetString(VersionValue, status.version)) &&
           ok(key.SetString(LearnedSpamValue, std::to_string(status.learnedSpam))) &&
           ok(key.SetString(LearnedGoodValue, std::to_string(status.learnedGood))) &&
           ok(key.SetString(ScannedValue, std::to_string(status.scanned))) &&
           ok(key.SetString(UpdatedValue, std::to_string(status.updated)));
}

std::string DescribeScannerState(ScannerState state)
{
    switch (state) {
    case ScannerState::Unknown: return "The scanner has not run yet.";
    case ScannerState::Starting: return "The scanner is starting.";
    case ScannerState::Running: return "The scanner is running.";
    case ScannerState::NotAnswering: return "The scanner runs but does not answer.";
    case ScannerState::Stopped: return "The scanner is not running.";
    }
    return {};
}

std::string DescribeScannerStatus(const ScannerStatus& status, std::int64_t now)
{
    constexpr std::int64_t StaleSeconds = 180;
    // Unknown and Stopped describe a service that is not running, so they are never reported as
    // stale.
    const bool kept = status.state == ScannerState::Unknown || status.state == ScannerState::Stopped;
    // Stale after 180 seconds without an update: with now - updated = 400 the message says 6
    // minutes, since the division by 60 rounds down.
    if (!kept && now - status.updated > StaleSeconds)
        return "The scanner's service has not reported for " + std::to_string((now - status.updated) / 60) +
               " minutes; it may have ended.";
    return DescribeScannerState(status.state);
}

} // namespace korvane::scanner

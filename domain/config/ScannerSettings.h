#pragma once
// The content scanner's settings: values of the configuration key that the administrator changes
// through the filtering service's SET (each bounded), read by the filtering service for its
// verdict, by kvscan for the scanner's configuration and by the pages. An account's own spam
// threshold lies below Accounts\<id>, changed only by the account itself or the administrator.
#include "domain/config/SiteSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::config {

inline constexpr const char* SpamScoreDefault = "SpamScoreDefault";   // REG_SZ "6.0": the threshold of accounts without their own
inline constexpr const char* RejectScore = "RejectScore";             // REG_SZ "15.0": refused at the end of DATA; "0.0" never
inline constexpr const char* ScannerTimeout = "ScannerTimeout";       // seconds a scan may take
inline constexpr const char* ScannerFailOpen = "ScannerFailOpen";     // 1: the lists' verdict when the scanner is away
inline constexpr const char* ScannerUseDns = "ScannerUseDns";         // 0: no check that looks anything up
inline constexpr const char* SpamReportAddress = "SpamReportAddress"; // REG_SZ: where users send missed spam

// Per account, below Accounts\<id> (REG_SZ, like the account's other values).
inline constexpr const char* SpamScore = "SpamScore"; // "6.5"; missing: SpamScoreDefault

// A score in tenths: the scanner's scores and the thresholds carry one decimal.
struct SpamScoreValue {
    int tenths = 0;
    friend bool operator==(SpamScoreValue, SpamScoreValue) = default;
    friend auto operator<=>(SpamScoreValue, SpamScoreValue) = default;
};

inline constexpr SpamScoreValue LowestThreshold{10};  // 1.0
inline constexpr SpamScoreValue HighestThreshold{500}; // 50.0
inline constexpr SpamScoreValue HighestRejectScore{1000}; // 100.0

struct ScannerSettingValues {
    SpamScoreValue spamScoreDefault{60};
    SpamScoreValue rejectScore{150}; // 0: never refused for its score
    std::uint32_t timeoutSeconds = 10;
    bool failOpen = false;
    bool useDns = true; // a real MX checks SPF, DKIM, DMARC and the DNS blocklists
    std::string reportAddress; // empty: none
};

// The numeric settings (REG_DWORD), with their bounds and defaults.
const std::vector<SiteNumberSetting>& ScannerNumberSettings();

// The values of the configuration key; a missing or out-of-bounds value gives the default.
ScannerSettingValues ReadScannerSettings();

// "6", "6.0" or "6.5": a decimal with at most one decimal digit; nullopt for anything else.
std::optional<SpamScoreValue> ParseSpamScore(std::string_view text);
// With its one decimal: "6.0".
std::string FormatSpamScore(SpamScoreValue score);
// A threshold: 1.0 to 50.0.
std::optional<SpamScoreValue> ParseThreshold(std::string_view text);

// What SET stores for a scanner setting (the scores in their canonical form); nullopt when `name`
// is not one of the scanner's settings (compared exactly, case counts).
std::optional<SiteSettingValue> ParseScannerSetting(std::string_view name, std::string_view value);

// The threshold that decides for an account: its own SpamScore, else SpamScoreDefault.
SpamScoreValue AccountThreshold(std::string_view accountId, const ScannerSettingValues& settings);

} // namespace korvane::config

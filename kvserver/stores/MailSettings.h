#pragma once
// The mail side's own settings in the configuration key, each a REG_DWORD that SET may change
// (they widen no trust): the largest message taken, how long good mail is retried, how long a
// recipient check by the mail server is remembered, whether source routes pass RCPT. The service
// reads them at its start.
#include "domain/config/SiteSettings.h"

#include <chrono>
#include <cstddef>

namespace kvserver {

inline constexpr const char* MessageSizeLimit = "MessageSizeLimit"; // bytes
inline constexpr const char* RetryTime = "RetryTime";               // seconds
inline constexpr const char* CalloutCacheTime = "CalloutCacheTime"; // seconds
// 1 lets a recipient's local part hold % or !, for a mail server that needs them and relays none.
inline constexpr korvane::config::SiteNumberSetting AllowSourceRoutes{"AllowSourceRoutes", 0, 1, 0};

struct MailSettings {
    std::size_t messageBytes = 10 * 1024 * 1024;
    std::chrono::seconds retryTime{5 * 24 * 3600};
    std::chrono::seconds calloutCacheTime{600};
    bool allowSourceRoutes = false;
};

// The values of the configuration key, defaults where one is missing or 0.
MailSettings ReadMailSettings();

} // namespace kvserver

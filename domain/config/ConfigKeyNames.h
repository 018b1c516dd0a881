#pragma once
// The configuration key: the filtering service's service key, shared by the web object,
// kvinstall and kvserver. Every name of the key lives here and nowhere else.

namespace korvane::config {

inline constexpr const char* ServiceName = "Korvane Enterprise";
inline constexpr const char* KeyPath = "System\\CurrentControlSet\\Services\\Korvane Enterprise";

// Values of the key itself.
inline constexpr const char* MailServerName = "MailServerName";
inline constexpr const char* KorvaneServer = "KorvaneServer";
inline constexpr const char* MailPath = "MailPath";
inline constexpr const char* UserName = "UserName";
inline constexpr const char* Password = "Password";
inline constexpr const char* WebSiteId = "WebSiteId";
inline constexpr const char* AdminPwd = "AdminPwd";
inline constexpr const char* DebugMode = "Debug Mode";
inline constexpr const char* ProgramPath = "Program Path";
inline constexpr const char* NetUpdateError = "NetUpdateError";
inline constexpr const char* PortName = "PortName";
// REG_DWORD: the most memory, in KiB, that a process keeps for header lines already read.
inline constexpr const char* HeaderCacheKB = "HeaderCacheKB";

// Subkey Threads: the filtering service's conversation counters.
inline constexpr const char* Threads = "Threads";
inline constexpr const char* Waiting = "Waiting";
inline constexpr const char* Processing = "Processing";
inline constexpr const char* Done = "Done";

// Subkey Domains: one empty text value per hosted domain, named by the domain.
inline constexpr const char* Domains = "Domains";

// Subkey Accounts: one subkey per account id.
inline constexpr const char* Accounts = "Accounts";
inline constexpr const char* AlternateMailServer = "AlternateMailServer";
inline constexpr const char* AlternateMailPwd = "AlternateMailPwd";
inline constexpr const char* SkipScanning = "SkipScanning";

// Largest texts the readers accept, as buffer sizes in bytes (the NUL included).
inline constexpr unsigned KeyTextBufferBytes = 256;
inline constexpr unsigned AccountValueBufferBytes = 512;
inline constexpr unsigned AccountValueOfferedBytes = 511;
inline constexpr unsigned NetUpdateErrorBufferBytes = 1024;

} // namespace korvane::config

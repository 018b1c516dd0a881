#pragma once
// The quarantine tree as the web object reads it: MailPath holds one account folder per account,
// each account folder one address folder per e-mail address, each address folder one
// "<message id>.tmp" file per quarantined message. The administrator's messages lie directly in
// the account folder "admin".
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

inline constexpr std::string_view AdministratorId = "admin";
inline constexpr std::string_view MessageExtension = ".tmp";

// A message file begins with the mail commands of its arrival, up to and including the line
// "DATA"; the message follows as it travelled. That message part; nullopt when the file has no
// DATA line.
std::optional<std::string_view> MessageAfterCommands(std::string_view fileText);

// Exactly "admin", with case.
bool IsAdministrator(std::string_view userId);

// The message id of a message file: its name without folder and extension.
std::string MessageIdOf(std::string_view path);
std::string_view MessageIdIn(std::string_view path); // the same, as part of `path`

// The full paths of a user's message files in listing order: for the administrator every entry
// of the account folder, for anyone else the "*.tmp" entries of each address folder. Empty when
// the user id is not a single name or the account folder is missing.
std::vector<std::string> ListMessageFiles(const std::string& quarantineRoot, const std::string& userId);

// The one walk over a user's message folders: offers the files that may hold a message id, in
// listing order, until `visit` returns true. For the administrator the one path in the
// administrator folder (unless `AddressFoldersOnly`), for anyone else each address folder's file of
// that name that exists. Nothing when either id is not a single name.
enum class MessageFolders { AsLaidOut, AddressFoldersOnly };
void ForEachMessageFile(const std::string& quarantineRoot, const std::string& userId, const std::string& messageId,
                        const std::function<bool(const std::string& path)>& visit,
                        MessageFolders folders = MessageFolders::AsLaidOut);

} // namespace korvane

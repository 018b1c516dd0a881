#pragma once
// Frames of the command protocol: "KVE 1.0", a three-letter code, the payload's byte length as ten
// zero-padded digits, the payload, CR LF.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::string_view FrameTag = "KVE 1.0";
inline constexpr std::size_t FrameHeaderSize = 7 + 3 + 10; // tag, code, length digits
inline constexpr std::size_t LargestPayload = 1024 * 1024;  // what the filtering service accepts

// Every command of the protocol; both sides name them here and meet only through their codes.
enum class Command {
    User,              // UID: the user whom the following commands concern
    Quit,              // QIT
    DeleteMessage,     // DEL
    AddFriends,        // AFD: blank-separated addresses
    DeleteFriend,      // DFD
    AddPhrase,         // AAP
    DeletePhrase,      // DAP
    AddFromFilter,     // AFF
    DeleteFromFilter,  // DFF
    AddBodyFilter,     // ABF
    DeleteBodyFilter,  // DBF
    AddAccount,        // AEA
    DeleteAccount,     // DEA
    AddAddress,        // AED: account\address
    DeleteAddress,     // DED
    SaveAdminPassword, // SAP
    SaveAccountData,   // SAD
    SaveSetting,       // SET: name, blank, value
    AddDomain,         // ADN
    DeleteDomain,      // DDN
    NetUpdate,         // SLU
    SaveDigestChoice,  // SDG: "%10d%s%d" of account and 1 (digest on) or 0 (off)
    SaveSpamScore,     // SSC: "%10d%s%s" of account and its own spam threshold ("" for the default)
    TeachScanner,      // LRN: "spam" or "ham", blank, the id of one of the user's quarantined messages
};

std::string_view CommandCode(Command command);
std::optional<Command> CommandFromCode(std::string_view code);

enum class HeaderCheck { Valid, NotAFrame, Malformed, TooLarge };

// Decodes the header at the start of `received`, which may be shorter than a header when the peer
// ended its line early: the tag, a code of three upper-case letters, ten decimal digits.
HeaderCheck DecodeFrameHeader(std::string_view received, std::string_view& code, std::size_t& payloadLength);

// A frame and the form of it that may be written to the debug log: the same text, but with any
// password left out.
struct CommandFrame {
    std::string text;
    std::string loggable;
};

std::string BuildFrameText(std::string_view code, std::string_view payload);
std::string BuildFrameText(Command command, std::string_view payload);
CommandFrame BuildFrame(Command command, std::string_view payload);

std::string UidFrame(std::string_view userId);
std::string QuitFrame();

// AED and DED: the account, a backslash, the address.
std::string AccountAddressPayload(std::string_view account, std::string_view address);
// SET: the name, one blank, the value.
std::string SettingPayload(std::string_view name, std::string_view value);
// SET as a frame: a setting whose name holds "Password" (any case) is logged by its name alone.
CommandFrame SettingFrame(std::string_view name, std::string_view value);

// SAP: the password scrambled in its whole form; the log shows the frame without it.
CommandFrame AdminPasswordFrame(std::string_view password);
// SAD: "%10d%s%10d%s%10d%s%d" of user id, alternate server, scrambled password and flag; the log
// shows the frame without the password's text.
CommandFrame AccountDataFrame(std::string_view userId, std::string_view alternateServer, std::string_view password,
                              std::int16_t skipScanning);

// SDG: the account counted as in SAD, then 1 (the quarantine digest on) or 0 (off).
std::string DigestChoicePayload(std::string_view userId, std::int16_t digest);
// The service's side: false when the payload is not that layout (the choice is then untouched).
bool DecodeDigestChoicePayload(std::string_view payload, std::string& userId, std::int16_t& digest);

// SSC: the account counted as in SAD, then its own threshold as typed ("6.5"), or nothing to
// take the default again.
std::string SpamScorePayload(std::string_view userId, std::string_view score);
// The service's side: false when the payload is not that layout.
bool DecodeSpamScorePayload(std::string_view payload, std::string& userId, std::string& score);

// What a user's action teaches the content scanner about a message: deleted, it was spam;
// salvaged, it was good.
enum class Lesson { Spam, Good };
// LRN: "spam" or "ham", one blank, the message id (the account is the UID frame's).
std::string LessonPayload(Lesson lesson, std::string_view messageId);
bool DecodeLessonPayload(std::string_view payload, Lesson& lesson, std::string& messageId);

} // namespace korvane

#pragma once
// Frames of the command protocol: "KVE 1.0", a three-letter code, the payload's byte length as ten
// zero-padded digits, the payload, CR LF.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// A frame and the form of it that may be written to the debug log: the same text, but with any
// password left out.
struct CommandFrame {
    std::string text;
    std::string loggable;
};

std::string BuildFrameText(std::string_view code, std::string_view payload);
CommandFrame BuildFrame(std::string_view code, std::string_view payload);

std::string UidFrame(std::string_view userId);
std::string QuitFrame();

// AED and DED: the account, a backslash, the address.
std::string AccountAddressPayload(std::string_view account, std::string_view address);
// SET: the name, one blank, the value.
std::string SettingPayload(std::string_view name, std::string_view value);

// SAP: the password scrambled in its whole form; the log shows the frame without it.
CommandFrame AdminPasswordFrame(std::string_view password);
// SAD: "%10d%s%10d%s%10d%s%d" of user id, alternate server, scrambled password and flag; the log
// shows the frame without the password's text.
CommandFrame AccountDataFrame(std::string_view userId, std::string_view alternateServer, std::string_view password,
                              std::int16_t skipScanning);

} // namespace korvane

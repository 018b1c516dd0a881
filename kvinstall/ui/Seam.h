#pragma once
// Everything the pages ask of the world outside the program: message boxes, the folder browser,
// the shell's "open" and the name resolver. Tests put a scripted seam in place, so nothing
// blocks on a real dialog or waits for DNS.
#include "errors/ErrorCodes.h"

#include <string>
#include <vector>

class QWidget;

namespace kvinstall::ui {

enum class MessageIcon { None, Error, Warning, Question, Information };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
// The values of the dialog results, as callers have always compared them.
enum class MessageResult { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

// The caption a message box shows when its caller gives none.
inline constexpr const char* DefaultMessageCaption = "Error";

// Texts are 8-bit text in the system's code page.
class Seam {
public:
    virtual ~Seam() = default;
    virtual MessageResult MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                                     MessageIcon icon, MessageButtons buttons) = 0;
    // Returns a drive path ("C:\Spam") or the empty text when the user cancelled.
    virtual std::string BrowseForFolder(QWidget* owner, const std::string& title, const std::string& initialFolder) = 0;
    virtual platform::ErrorCode OpenProgram(const std::string& program, const std::string& parameters,
                                            const std::string& workingFolder, bool hidden,
                                            const std::string& programFolder) = 0;
    // Runs a program of the program folder with these arguments and waits for it: its exit code,
    // or -1 when it could not be run.
    virtual int RunProgram(const std::string& programFolder, const std::string& program,
                           const std::vector<std::string>& arguments) = 0;
    virtual platform::ErrorCode OpenAddress(const std::string& address) = 0;
    // The first IPv4 address of the name in dotted form; empty when it does not resolve.
    virtual std::string ResolveHost(const std::string& name) = 0;
};

// The seam in force: the real one unless a test has put its own in place.
Seam& CurrentSeam();
// Puts `seam` in place (not owned); nullptr puts the real one back.
void SetSeam(Seam* seam);

// Shorthand for the pages.
MessageResult ShowMessage(QWidget* owner, const std::string& text, const std::string& caption = {},
                          MessageIcon icon = MessageIcon::None, MessageButtons buttons = MessageButtons::Ok);

} // namespace kvinstall::ui

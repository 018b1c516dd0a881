/*
 * Implements the scripted seam. While an instance lives it is the installed seam, so every message
 * box, folder browse, program start, address open and host lookup made by the code under test
 * lands here. Each call first appends its inputs to the matching public vector, then answers from
 * the queue or field the test filled, popping queued answers front first. Only OpenProgram can
 * reach the real platform, and only when runPrograms is set.
 */
#include "ScriptedSeam.h"

#include "shell/ShellOpen.h"

#include <gtest/gtest.h>

namespace kvtest {

using kvinstall::ui::MessageButtons;
using kvinstall::ui::MessageResult;

// Installing itself here gives a test the scripted answers for as long as this object exists.
ScriptedSeam::ScriptedSeam()
{
    kvinstall::ui::SetSeam(this);
}

ScriptedSeam::~ScriptedSeam()
{
    // Clears the installed seam, so later calls do not reach a destroyed object.
    kvinstall::ui::SetSeam(nullptr);
}

MessageResult ScriptedSeam::MessageBox(QWidget*, const std::string& text, const std::string& caption,
                                       kvinstall::ui::MessageIcon icon, MessageButtons buttons)
{
    messages.push_back({text, caption, icon, buttons});
    if (!answers.empty()) {
        const MessageResult answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // With nothing queued, a box whose buttons are just OK answers Ok, and every other box answers
    // Cancel.
    return buttons == MessageButtons::Ok ? MessageResult::Ok : MessageResult::Cancel;
}

// Returns every recorded text, not only matching ones. A message with another caption or icon
// fails the test, and the failure is labelled with that message's text.
std::vector<std::string> ScriptedSeam::TextsWith(const std::string& caption, kvinstall::ui::MessageIcon icon) const
{
    std::vector<std::string> texts;
    for (const ShownMessage& message : messages) {
        texts.push_back(message.text);
        EXPECT_EQ(message.caption, caption) << message.text;
        EXPECT_EQ(message.icon, icon) << message.text;
    }
    return texts;
}

std::string ScriptedSeam::BrowseForFolder(QWidget*, const std::string&, const std::string& initialFolder)
{
    browseStarts.push_back(initialFolder);
    // With no answer queued it returns an empty string; the starting folder was still recorded.
    if (browseAnswers.empty())
        return {};
    std::string answer = browseAnswers.front();
    browseAnswers.pop_front();
    return answer;
}

platform::ErrorCode ScriptedSeam::OpenProgram(const std::string& program, const std::string& parameters,
                                              const std::string& workingFolder, bool hidden,
                                              const std::string& programFolder)
{
    openedPrograms.push_back({program, parameters, workingFolder, hidden});
    // Recorded only: the program is reported as started but is never run.
    if (!runPrograms)
        return platform::err::Success;
    return platform::shell::OpenProgram(program, parameters, workingFolder,
                                        hidden ? platform::shell::Show::Hidden : platform::shell::Show::Normal,
                                        programFolder);
}

int ScriptedSeam::RunProgram(const std::string& programFolder, const std::string& program,
                             const std::vector<std::string>& arguments)
{
    (void)programFolder;
    ranPrograms.push_back({program, arguments});
    return runProgramResult;
}

platform::ErrorCode ScriptedSeam::OpenAddress(const std::string& address)
{
    openedAddresses.push_back(address);
    return openAddressResult;
}

std::string ScriptedSeam::ResolveHost(const std::string& name)
{
    lookups.push_back(name);
    const auto found = hosts.find(name);
    return found == hosts.end() ? std::string() : found->second;
}

} // namespace kvtest

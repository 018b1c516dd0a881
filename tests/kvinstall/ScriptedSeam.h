#pragma once
// The seam as tests script it: every message box, browse, shell call and lookup is recorded in
// order, and answered from what the test queued. Put in place for the fixture's lifetime.
#include "ui/Seam.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kvtest {

struct ShownMessage {
    std::string text;
    std::string caption;
    kvinstall::ui::MessageIcon icon;
    kvinstall::ui::MessageButtons buttons;

    bool operator==(const ShownMessage&) const = default;
};

class ScriptedSeam : public kvinstall::ui::Seam {
public:
    ScriptedSeam();
    ~ScriptedSeam() override;

    // Answers for message boxes in order; without one, a box answers Cancel (or OK when OK is its
    // only button).
    std::deque<kvinstall::ui::MessageResult> answers;
    std::vector<ShownMessage> messages;

    // The texts of the message boxes shown, after checking that each had `caption` and `icon`.
    std::vector<std::string> TextsWith(const std::string& caption, kvinstall::ui::MessageIcon icon) const;

    std::deque<std::string> browseAnswers;
    std::vector<std::string> browseStarts;

    struct OpenedProgram {
        std::string program, parameters, workingFolder;
        bool hidden;
        bool operator==(const OpenedProgram&) const = default;
    };
    std::vector<OpenedProgram> openedPrograms;
    // Whether programs are really started (through the platform's shell) or only recorded.
    bool runPrograms = false;

    struct RanProgram {
        std::string program;
        std::vector<std::string> arguments;
        bool operator==(const RanProgram&) const = default;
    };
    std::vector<RanProgram> ranPrograms;
    // Programs waited for (kvscan install) are only recorded, even where runPrograms starts the
    // others: a real scanner's setup makes an account and its start costs CPU-minutes; the scanner's
    // own tests cover it.
    int runProgramResult = 0; // what such a recorded program "exits" with

    std::vector<std::string> openedAddresses;
    platform::ErrorCode openAddressResult = platform::err::Success;

    // Names that resolve, and every name asked for in order.
    std::map<std::string, std::string> hosts;
    std::vector<std::string> lookups;

    kvinstall::ui::MessageResult MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                                            kvinstall::ui::MessageIcon icon,
                                            kvinstall::ui::MessageButtons buttons) override;
    std::string BrowseForFolder(QWidget* owner, const std::string& title, const std::string& initialFolder) override;
    platform::ErrorCode OpenProgram(const std::string& program, const std::string& parameters,
                                    const std::string& workingFolder, bool hidden,
                                    const std::string& programFolder) override;
    int RunProgram(const std::string& programFolder, const std::string& program,
                   const std::vector<std::string>& arguments) override;
    platform::ErrorCode OpenAddress(const std::string& address) override;
    std::string ResolveHost(const std::string& name) override;
};

} // namespace kvtest

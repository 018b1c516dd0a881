/*
 * Declares the Qt-backed implementation of every pure virtual method of Seam; CurrentSeam in
 * Seam.cpp hands out one static instance of it whenever no test seam is installed, so pages reach
 * these methods only through that function.
 */
#pragma once
// The real seam: Qt's message box and folder dialog, the platform's shell and resolver.
#include "ui/Seam.h"

namespace kvinstall::ui {

class QtSeam : public Seam {
public:
    MessageResult MessageBox(QWidget* owner, const std::string& text, const std::string& caption, MessageIcon icon,
                             MessageButtons buttons) override;
    std::string BrowseForFolder(QWidget* owner, const std::string& title, const std::string& initialFolder) override;
    // The argument order differs from RunProgram's: the program comes first and the program folder
    // last.
    platform::ErrorCode OpenProgram(const std::string& program, const std::string& parameters,
                                    const std::string& workingFolder, bool hidden,
                                            const std::string& programFolder) override;
    int RunProgram(const std::string& programFolder, const std::string& program,
                   const std::vector<std::string>& arguments) override;
    platform::ErrorCode OpenAddress(const std::string& address) override;
    std::string ResolveHost(const std::string& name) override;
};

} // namespace kvinstall::ui

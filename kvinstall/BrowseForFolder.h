#pragma once
#include <string>

class QWidget;

namespace kvinstall {

// The folder browser, opened at `initialFolder`; the chosen folder as a drive path, or empty.
std::string BrowseForFolder(QWidget* owner, const std::string& title, const std::string& initialFolder);

} // namespace kvinstall

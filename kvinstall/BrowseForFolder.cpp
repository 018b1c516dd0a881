/*
 * Forwards to the current UI seam's folder browser, so the dialog shown depends on which seam is
 * installed.
 */
#include "BrowseForFolder.h"

#include "ui/Seam.h"

namespace kvinstall {

std::string BrowseForFolder(QWidget* owner, const std::string& title, const std::string& initialFolder)
{
    return ui::CurrentSeam().BrowseForFolder(owner, title, initialFolder);
}

} // namespace kvinstall

/*
 * Holds the process-wide seam choice, which is a test pointer set through SetSeam or else a lazily
 * built QtSeam, and routes ShowMessage through whichever is current.
 */
#include "ui/Seam.h"

#include "ui/QtSeam.h"

namespace kvinstall::ui {

namespace {

Seam* installed = nullptr;

} // namespace

Seam& CurrentSeam()
{
    static QtSeam real;
    return installed ? *installed : real;
}

void SetSeam(Seam* seam)
{
    installed = seam;
}

MessageResult ShowMessage(QWidget* owner, const std::string& text, const std::string& caption, MessageIcon icon,
                          MessageButtons buttons)
{
    return CurrentSeam().MessageBox(owner, text, caption.empty() ? DefaultMessageCaption : caption, icon, buttons);
}

} // namespace kvinstall::ui

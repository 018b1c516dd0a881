/*
 * Pushes Qt's wait cursor on construction and pops it on destruction; nested instances stack.
 */
#include "ui/WaitCursor.h"

#include <QApplication>
#include <QCursor>

namespace kvinstall::ui {

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace kvinstall::ui

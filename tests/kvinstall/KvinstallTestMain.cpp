// The kvinstall tests drive real widgets on Qt's offscreen platform: one QApplication for the
// whole run, made before any test.
#include "ui/DialogUnits.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    QApplication::setFont(kvinstall::ui::DialogFont());
    return RUN_ALL_TESTS();
}

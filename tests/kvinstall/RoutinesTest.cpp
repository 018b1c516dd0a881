// The routines several pages share: the program folder, the real name lookup, column fitting.
#include "FitListColumns.h"
#include "KvinstallFixture.h"
#include "ProgramFolder.h"
#include "files/PathTranslation.h"
#include "ui/QtSeam.h"

#include <QTreeWidget>

#include <fstream>

namespace kvtest {
namespace {

using RoutinesTest = KvinstallFixture;

TEST_F(RoutinesTest, ProgramFolderIsTheRunningExecutablesFolder)
{
    // Whatever the current folder and argv[0], the folder is the executable's.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(prefix.Path());
    const std::string folder = kvinstall::GetProgramFolder();
    std::filesystem::current_path(before);
    const std::filesystem::path executableFolder = std::filesystem::canonical("/proc/self/exe").parent_path();
    std::string expected;
    ASSERT_EQ(platform::files::ToWindowsPath(executableFolder.string(), expected), platform::err::Success);
    EXPECT_EQ(folder, expected + "\\");
    EXPECT_EQ(kvinstall::ProgramFolderPath(), executableFolder);
}

TEST_F(RoutinesTest, RealLookupOfLocalhost)
{
    kvinstall::ui::QtSeam real;
    EXPECT_EQ(real.ResolveHost("localhost"), "127.0.0.1");
    // An empty name is this machine, which the Linux resolver would refuse as a name.
    EXPECT_FALSE(real.ResolveHost("").empty());
}

TEST_F(RoutinesTest, RealSeamRunsAProgramOfTheProgramFolderNamedByItsDrivePath)
{
    // The program folder comes as the drive path GetProgramFolder gives ("C:\\...\\"), never a
    // Linux path: the seam finds the program through it and hands back its exit code.
    const std::filesystem::path folder = prefix.Path() / "drive_c" / "Programs";
    std::filesystem::create_directories(folder);
    const std::filesystem::path script = folder / "ends-with";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nexit \"$1\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::string windowsFolder;
    ASSERT_EQ(platform::files::ToWindowsPath(folder.string(), windowsFolder), platform::err::Success);
    kvinstall::ui::QtSeam real;
    EXPECT_EQ(real.RunProgram(windowsFolder + "\\", "ends-with", {"3"}), 3);
    EXPECT_EQ(real.RunProgram(windowsFolder + "\\", "ends-with", {"0"}), 0);
    EXPECT_NE(real.RunProgram(windowsFolder + "\\", "not-there", {}), 0);
}

TEST_F(RoutinesTest, ColumnsWidenToTheirTextsAndNeverNarrow)
{
    QTreeWidget list;
    list.setColumnCount(2);
    list.setHeaderLabels({QStringLiteral("Drive"), QStringLiteral("A rather long header")});
    list.setColumnWidth(0, 0);
    list.setColumnWidth(1, 500);
    auto* row = new QTreeWidgetItem(&list);
    row->setText(0, QStringLiteral("C:\\ and a long text"));
    row->setText(1, QStringLiteral("x"));
    const QFontMetrics metrics(list.font());
    const int m = metrics.horizontalAdvance(QLatin1Char('M'));

    kvinstall::FitListColumns(&list, false);
    EXPECT_EQ(list.columnWidth(0), metrics.horizontalAdvance(QStringLiteral("C:\\ and a long text")) + m);
    EXPECT_EQ(list.columnWidth(1), 500);

    list.setColumnWidth(0, 0);
    row->setText(0, QStringLiteral("C:"));
    kvinstall::FitListColumns(&list, true);
    EXPECT_EQ(list.columnWidth(0), metrics.horizontalAdvance(QStringLiteral("Drive")) + m);
}

} // namespace
} // namespace kvtest

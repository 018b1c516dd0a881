#include "DiskSpacePage.h"

#include "BrowseForFolder.h"
#include "ConfigApp.h"
#include "FitListColumns.h"
#include "FormatSize.h"
#include "files/Drives.h"
#include "files/FileFinder.h"
#include "files/Folders.h"
#include "domain/base/SystemErrorText.h"
#include "ui/AnsiText.h"
#include "ui/Controls.h"
#include "ui/Seam.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace kvinstall {

namespace files = platform::files;

namespace {

// The folder is stored with one backslash added, so it holds at most one byte less unless it
// already ends with the backslash.
bool StorableFolder(const std::string& folder)
{
    const std::size_t limit = static_cast<std::size_t>(MaxSettingBytes);
    return folder.size() < limit || (folder.size() == limit && folder.back() == '\\');
}

std::uint32_t Megabytes(std::uint64_t bytes)
{
    return static_cast<std::uint32_t>(bytes >> 20);
}

} // namespace

CDiskSpacePage::CDiskSpacePage(CConfigApp& app) : CPropertyPage(110, "Spam Storage", QSize(279, 169)), app_(app) {}

void CDiskSpacePage::BuildControls()
{
    ui::ControlBuilder build(this);
    build.Static(ui::StaticId,
                 QStringLiteral("Where would you like to store the spam on this server?  We recommend that you use a "
                                "drive with a fair amount of disk space available.  Estimate 10 Meg per user."),
                 QRect(7, 5, 265, 27));
    QTreeWidget* list = build.ListView(DriveListId, QRect(7, 34, 265, 113),
                                       {QStringLiteral("Drive"), QStringLiteral("Label"), QStringLiteral("Free Space"),
                                        QStringLiteral("Total Space")});
    build.Edit(FolderId, QRect(7, 152, 210, 13), {.maxBytes = MaxSettingBytes, .accepts = StorableFolder});
    QPushButton* browse = build.Button(BrowseId, QStringLiteral("&Browse"), QRect(222, 151, 50, 14));

    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { FillFolderFromSelectedDrive(); });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(ui::FindControl<QLineEdit>(this, FolderId), &QLineEdit::textEdited, this, [this] { SetModified(); });
}

void CDiskSpacePage::DoDataExchange(bool save)
{
    ui::ExchangeText(this, FolderId, folder_, save);
}

void CDiskSpacePage::OnInitDialog()
{
    auto* list = ui::FindControl<QTreeWidget>(this, DriveListId);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string root = std::string(1, letter) + ":\\";
        if (files::GetDriveType(root) != files::DriveType::Fixed)
            continue;
        // A drive whose sizes cannot be read is listed with nothing, rather than left out.
        files::DiskSpace space;
        files::GetDiskSpace(root, space);
        std::string label;
        files::GetVolumeLabel(root, label);
        auto* row = new QTreeWidgetItem(list);
        row->setText(0, ui::FromAnsi(root));
        row->setText(1, ui::FromAnsi(label));
        row->setText(2, ui::FromAnsi(FormatSize(Megabytes(space.freeBytesForCaller))));
        row->setText(3, ui::FromAnsi(FormatSize(Megabytes(space.totalBytes))));
    }
    FitListColumns(list, true);
    if (list->topLevelItemCount() > 0) {
        // Current as well as selected, as a list's focused row is: the arrow keys go on from it.
        list->setCurrentItem(list->topLevelItem(0));
        list->topLevelItem(0)->setSelected(true); // fills the folder from that drive
    }

    folder_ = app_.MailPath;
    if (!folder_.empty())
        UpdateData(false);
    else
        FillFolderFromSelectedDrive();
}

void CDiskSpacePage::FillFolderFromSelectedDrive()
{
    auto* list = ui::FindControl<QTreeWidget>(this, DriveListId);
    const int row = ui::FirstSelectedRow(list);
    if (row < 0)
        return;
    folder_ = ui::ToAnsi(list->topLevelItem(row)->text(0)) + "Spam";
    UpdateData(false);
    SetModified();
}

void CDiskSpacePage::OnBrowse()
{
    // Starts at the folder last shown by the program, not at what was typed since.
    const std::string chosen = BrowseForFolder(this, "Folder where spam will be stored", folder_);
    if (chosen.empty())
        return;
    folder_ = chosen;
    UpdateData(false);
    SetModified(); // the edit changed, as if typed: the text set here does not signal it
}

bool CDiskSpacePage::StoreFolder(std::string folder)
{
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    app_.MailPath = folder;
    app_.SaveSettings();
    return true;
}

bool CDiskSpacePage::OnApply()
{
    UpdateData(true);
    std::string folder = folder_;
    if (!folder.empty() && folder.back() == '\\')
        folder.pop_back();

    files::FileFinder finder;
    files::FindData found;
    // Only a folder will do: a file of that name is no place to store spam in.
    if (!folder.empty() && finder.FindFirst(folder, found, files::FindDetail::NamesAndKinds) == platform::err::Success &&
        found.isDirectory)
        return StoreFolder(folder);
    finder.Close();

    const std::string question = "'" + folder + "' is not a valid folder.  Would you like to create it?";
    if (ui::ShowMessage(this, question, "Korvane Enterprise", ui::MessageIcon::Error,
                        ui::MessageButtons::YesNoCancel) != ui::MessageResult::Yes)
        return false;
    if (const platform::ErrorCode code = files::CreateFolder(folder); code != platform::err::Success) {
        ui::ShowMessage(this, korvane::SystemErrorText(static_cast<long>(code)), "Korvane Enterprise",
                        ui::MessageIcon::Error);
        return false;
    }
    return StoreFolder(folder);
}

} // namespace kvinstall

/*
 * Keeps the hosted domains in a list box and writes them back to the application's settings on
 * Apply. Each entry is inserted through ui::AddStringSorted and carries the name's own bytes as
 * item data, and every later read (edit, delete question, apply) takes those bytes rather than the
 * shown text. Add and Edit go through CDomainDlg, Delete asks first, and every change marks the
 * page modified. Apply refuses an empty list and otherwise replaces the stored domains with the
 * list's rows in their shown order, then saves.
 */
#include "DomainsPage.h"

#include "ConfigApp.h"
#include "DomainDlg.h"
#include "ui/AnsiText.h"
#include "ui/Controls.h"
#include "ui/Seam.h"

#include <QListWidget>
#include <QPushButton>

namespace kvinstall {

namespace {

// Entries keep the name's own bytes beside the text shown, so a name holding a byte that the
// code page cannot show is written back as it was read.
int AddDomain(QListWidget* list, const std::string& name)
{
    // The sorted insert decides the row, so the bytes are attached to the row it returns; assuming
    // the last row would label the wrong entry.
    const int row = ui::AddStringSorted(list, ui::FromAnsi(name));
    list->item(row)->setData(Qt::UserRole, QByteArray::fromStdString(name));
    return row;
}

// Expects a row filled by AddDomain: an item without the data gives an empty name, since an empty
// variant converts to an empty byte array.
std::string DomainAt(QListWidget* list, int row)
{
    return list->item(row)->data(Qt::UserRole).toByteArray().toStdString();
}

} // namespace

CDomainsPage::CDomainsPage(CConfigApp& app) : CPropertyPage(112, "Domains", QSize(294, 156)), app_(app) {}

void CDomainsPage::BuildControls()
{
    ui::ControlBuilder build(this);
    build.Static(ui::StaticId,
                 QStringLiteral("Please list all of the domains that you host mail for.  Email for these domains "
                                "will be scanned for spam as it comes in."),
                 QRect(7, 7, 280, 18));
    build.Static(ui::StaticId,
                 QStringLiteral("Your DNS needs a record called korvane in each of these domains, and an MX record "
                                "that sends all of the domain's mail to that host."),
                 QRect(7, 29, 280, 18));
    QListWidget* list = build.ListBox(ListId, QRect(7, 52, 172, 61));
    QPushButton* add = build.Button(AddId, QStringLiteral("&Add"), QRect(7, 118, 50, 14));
    QPushButton* edit = build.Button(EditId, QStringLiteral("&Edit"), QRect(68, 118, 50, 14));
    QPushButton* remove = build.Button(DeleteId, QStringLiteral("&Delete"), QRect(129, 118, 50, 14));
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(edit, &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { OnEdit(); });
}

void CDomainsPage::OnInitDialog()
{
    auto* list = ui::FindControl<QListWidget>(this, ListId);
    // The stored order does not matter here: each name is placed by the sorted insert.
    for (const std::string& domain : app_.Domains)
        AddDomain(list, domain);
}

void CDomainsPage::OnAdd()
{
    // DomainName starts empty, so the dialog opens with OK disabled until the text passes
    // IsValidDomainName.
    CDomainDlg dialog(this);
    if (dialog.DoModal() != ui::IdOk)
        return;
    // No check against the names already listed: adding one twice gives two entries.
    AddDomain(ui::FindControl<QListWidget>(this, ListId), dialog.DomainName);
    SetModified();
}

void CDomainsPage::OnEdit()
{
    auto* list = ui::FindControl<QListWidget>(this, ListId);
    const int row = list->currentRow();
    // A row can be current without being selected; then there is nothing to edit and the dialog is
    // not opened.
    if (row < 0 || !list->item(row)->isSelected())
        return;
    CDomainDlg dialog(this);
    // A non-empty name makes the dialog open with OK enabled, even if the stored name would not
    // pass the rule.
    dialog.DomainName = DomainAt(list, row);
    if (dialog.DoModal() != ui::IdOk)
        return;
    // The old entry is freed and the edited name inserted anew, so it lands in its sorted place,
    // and the current row follows it there.
    delete list->takeItem(row);
    list->setCurrentRow(AddDomain(list, dialog.DomainName));
    SetModified();
}

void CDomainsPage::OnDelete()
{
    auto* list = ui::FindControl<QListWidget>(this, ListId);
    const int row = list->currentRow();
    // Same guard as editing: only a current row that is also selected is deleted.
    if (row < 0 || !list->item(row)->isSelected())
        return;
    // The question shows the stored bytes of the name, not the list's text.
    const std::string question = "Are you sure you want to delete '" + DomainAt(list, row) + "'?";
    if (ui::ShowMessage(this, question, "Korvane Enterprise", ui::MessageIcon::Question,
                        ui::MessageButtons::YesNoCancel) != ui::MessageResult::Yes)
        return;
    delete list->takeItem(row);
    SetModified();
}

bool CDomainsPage::OnApply()
{
    auto* list = ui::FindControl<QListWidget>(this, ListId);
    if (list->count() == 0) {
        // The record keeps its domains: emptied here, a save on Cancel would delete them all.
        ui::ShowMessage(this, "You have not listed any domains yet.", "Korvane Enterprise", ui::MessageIcon::Error);
        return false;
    }
    // Reached only with at least one row, so the stored list is never replaced by an empty one.
    app_.Domains.clear();
    for (int row = 0; row < list->count(); ++row)
        app_.Domains.push_back(DomainAt(list, row));
    app_.SaveSettings();
    return true;
}

} // namespace kvinstall

#include "DomainDlg.h"

#include "ConfigApp.h"
#include "DomainRule.h"
#include "ui/AnsiText.h"
#include "ui/Controls.h"
#include "ui/Seam.h"

#include <QLineEdit>
#include <QPushButton>

namespace kvinstall {

CDomainDlg::CDomainDlg(QWidget* parent) : CDialog(130, "Domain Name", QSize(185, 65), parent) {}

void CDomainDlg::BuildControls()
{
    ui::ControlBuilder build(this);
    build.Static(ui::StaticId,
                 QStringLiteral("Type the name of a domain that you host e-mail for, for example yourcompany.com"),
                 QRect(7, 7, 114, 30));
    // The web object reads domain names of up to 255 bytes.
    build.Edit(NameId, QRect(7, 44, 171, 13), {.maxBytes = MaxSettingBytes});
    build.Button(ui::IdOk, QStringLiteral("OK"), QRect(128, 7, 50, 14), true);
    build.Button(ui::IdCancel, QStringLiteral("Cancel"), QRect(128, 24, 50, 14));
    connect(ui::FindControl<QLineEdit>(this, NameId), &QLineEdit::textChanged, this, [this] { OnNameChanged(); });
}

void CDomainDlg::DoDataExchange(bool save)
{
    ui::ExchangeText(this, NameId, DomainName, save);
}

void CDomainDlg::OnInitDialog()
{
    // The field is shown first: showing it counts as a change of the text, which would apply
    // the rule, and a name being edited opens with OK offered whatever it is.
    UpdateData(false);
    ui::FindControl<QPushButton>(this, ui::IdOk)->setEnabled(!DomainName.empty());
}

void CDomainDlg::OnNameChanged()
{
    UpdateData(true);
    DomainName = ui::TrimAnsi(DomainName);
    ui::FindControl<QPushButton>(this, ui::IdOk)->setEnabled(IsValidDomainName(DomainName));
}

void CDomainDlg::OnOK()
{
    UpdateData(true);
    DomainName = ui::TrimAnsi(DomainName);
    if (IsValidDomainName(DomainName)) {
        EndDialog(ui::IdOk);
        return;
    }
    ui::ShowMessage(this, "This is not a valid domain name.");
}

} // namespace kvinstall

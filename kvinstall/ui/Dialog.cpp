/*
 * Gives a QDialog the lifecycle of a dialog template. Create builds the controls once, wires the
 * OK and Cancel buttons by their ids and then runs OnInitDialog. DoModal adds the modal loop on
 * top of that. OK saves the fields before closing; Cancel closes without saving.
 */
#include "ui/Dialog.h"

#include "ui/AnsiText.h"
#include "ui/Controls.h"
#include "ui/DialogUnits.h"

#include <QPushButton>

namespace kvinstall::ui {

CDialog::CDialog(int templateId, std::string caption, QSize dluSize, QWidget* parent)
    : QDialog(parent), templateId_(templateId), timers_(this, [this](int id) { OnTimer(id); })
{
    setObjectName(IdName(templateId));
    setWindowTitle(FromAnsi(caption));
    setFont(DialogFont());
    setFixedSize(DluToPixels(dluSize));
}

void CDialog::Create()
{
    if (created_)
        return;
    created_ = true;
    // The controls must exist before the buttons are found by id and before OnInitDialog loads the
    // fields into them.
    BuildControls();
    if (auto* ok = FindControl<QPushButton>(this, IdOk))
        connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    if (auto* cancel = FindControl<QPushButton>(this, IdCancel))
        connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    OnInitDialog();
}

int CDialog::DoModal()
{
    Create();
    // exec returns the value passed to EndDialog, IdOk or IdCancel.
    return exec();
}

void CDialog::UpdateData(bool save)
{
    DoDataExchange(save);
}

void CDialog::EndDialog(int result)
{
    done(result);
}

void CDialog::OnOK()
{
    // Controls are read back into the fields before the dialog closes.
    UpdateData(true);
    EndDialog(IdOk);
}

void CDialog::OnCancel()
{
    EndDialog(IdCancel);
}

} // namespace kvinstall::ui

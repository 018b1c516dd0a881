/*
 * Holds a property page's template id, caption and timers. It builds the controls lazily the first
 * time the sheet asks for them, and reports modified state to the sheet the page was added to.
 */
#include "ui/PropertyPage.h"

#include "ui/Controls.h"
#include "ui/DialogUnits.h"
#include "ui/PropertySheet.h"

namespace kvinstall::ui {

CPropertyPage::CPropertyPage(int templateId, std::string caption, QSize dluSize)
    : templateId_(templateId), caption_(std::move(caption)), timers_(this, [this](int id) { OnTimer(id); })
{
    setObjectName(IdName(templateId));
    setFont(DialogFont());
    // The caption is not used as a window title here; the sheet reads it for the tab or the wizard
    // title.
    setFixedSize(DluToPixels(dluSize));
}

void CPropertyPage::EnsureCreated()
{
    if (created_)
        return;
    created_ = true;
    BuildControls();
    // Controls made while the page is already on screen would otherwise stay hidden.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!control->testAttribute(Qt::WA_WState_ExplicitShowHide))
            control->show();
    // OnInitDialog runs after the controls exist, since its default loads the fields into them.
    OnInitDialog();
}

void CPropertyPage::SetModified(bool modified)
{
    // Before the page has been added to a sheet, a change in modified state is dropped.
    if (sheet_)
        sheet_->PageModified(this, modified);
}

} // namespace kvinstall::ui

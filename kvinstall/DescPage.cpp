/*
 * The wizard page that describes the product. The constructor passes the page id, title and size.
 * BuildControls places three fixed paragraphs. OnSetActive enables Back and Next on the sheet
 * before the base class activates the page.
 */
#include "DescPage.h"

#include "ui/Controls.h"
#include "ui/PropertySheet.h"

namespace kvinstall {

CDescPage::CDescPage() : CPropertyPage(108, "Korvane Enterprise", QSize(279, 156)) {}

void CDescPage::BuildControls()
{
    ui::ControlBuilder build(this);
    build.Static(ui::StaticId,
                 QStringLiteral("Korvane Enterprise sits between the Internet and your mail server.  It filters all "
                                "incoming email into your organization."),
                 QRect(7, 10, 265, 20));
    build.Static(ui::StaticId,
                 QStringLiteral("If Korvane Enterprise does not think an email is Spam it sends it on to your mail "
                                "server for people to read as they normally would."),
                 QRect(7, 40, 265, 20));
    build.Static(ui::StaticId,
                 QStringLiteral("If a Spam is detected then it is stored locally on this machine.  You will be asked "
                                "for a folder to store this spam on in just a minute."),
                 QRect(7, 70, 265, 20));
}

bool CDescPage::OnSetActive()
{
    // Sheet() is checked first because the page may not be inside a sheet; then only the base
    // activation runs.
    if (Sheet())
        Sheet()->SetWizardButtons(ui::wizard::Back | ui::wizard::Next);
    // The page's answer is whatever the base class returns.
    return CPropertyPage::OnSetActive();
}

} // namespace kvinstall

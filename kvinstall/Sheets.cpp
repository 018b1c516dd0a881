/*
 * Builds the two property sheets and gives each of them newly allocated pages in display order.
 * Every page that needs settings gets the same CConfigApp, so later pages read what earlier pages
 * stored.
 */
#include "Sheets.h"

#include "ConfigApp.h"
#include "DescPage.h"
#include "DiskSpacePage.h"
#include "DomainsPage.h"
#include "FinishPage.h"
#include "IntroPage.h"
#include "MailServerPage.h"
#include "WebSitePage.h"
#include "WelcomePage.h"
#include "ui/PropertySheet.h"

namespace kvinstall {

std::unique_ptr<ui::CPropertySheet> MakeAdministratorSheet(CConfigApp& app)
{
    auto sheet = std::make_unique<ui::CPropertySheet>(ui::CPropertySheet::Mode::Tabbed, AdministratorCaption);
    sheet->AddPage(new CIntroPage);
    // The administrator sheet opens on the status page and has no welcome, description or web site
    // pages.
    sheet->AddPage(new CMailServerPage(app));
    sheet->AddPage(new CDiskSpacePage(app));
    sheet->AddPage(new CDomainsPage(app));
    sheet->AddPage(new CFinishPage(app));
    return sheet;
}

std::unique_ptr<ui::CPropertySheet> MakeInstallWizard(CConfigApp& app)
{
    // The wizard is built without a caption.
    auto sheet = std::make_unique<ui::CPropertySheet>(ui::CPropertySheet::Mode::Wizard);
    sheet->AddPage(new CWelcomePage);
    sheet->AddPage(new CDescPage);
    sheet->AddPage(new CMailServerPage(app));
    sheet->AddPage(new CDiskSpacePage(app));
    // Placed after the server-names page, whose Next applies and saves KorvaneServer; this page
    // looks that name up when it opens.
    sheet->AddPage(new CWebSitePage(app));
    sheet->AddPage(new CDomainsPage(app));
    sheet->AddPage(new CFinishPage(app));
    return sheet;
}

} // namespace kvinstall

/*
 * Lists the web server's numbered sites through the helper library, between IISInit and
 * IISRelease. It preselects the first site whose address matches the gateway's resolved address.
 * On Next, it stores the selected row's site number in the shared settings.
 */
#include "WebSitePage.h"

#include "ConfigApp.h"
#include "FitListColumns.h"
#include "HostLookup.h"
#include "ui/AnsiText.h"
#include "ui/Controls.h"
#include "ui/WaitCursor.h"
#include "webwire.h"

#include <QTreeWidget>

namespace kvinstall {

namespace {

// Buffer sizes as the helper library's callers have always passed them.
constexpr int DescriptionBufferBytes = 256;
constexpr int FolderBufferBytes = 260;
constexpr int AddressBufferBytes = 256;

// Copies up to the first NUL, so a zeroed buffer that a call left untouched gives an empty string.
std::string Text(const char* buffer) { return std::string(buffer); }

} // namespace

std::string SiteAddressPart(const std::string& addressText)
{
    const std::size_t colon = addressText.find(':');
    return colon == std::string::npos || colon == 0 ? addressText : addressText.substr(0, colon);
}

CWebSitePage::CWebSitePage(CConfigApp& app) : CPropertyPage(133, "Web Site", QSize(294, 156)), app_(app) {}

void CWebSitePage::BuildControls()
{
    ui::ControlBuilder build(this);
    build.Static(ui::StaticId,
                 QStringLiteral("Choose the web site to install Korvane Enterprise on.  Your users will go to this "
                                "web site to check their spam."),
                 QRect(7, 7, 280, 18));
    build.ListView(SiteListId, QRect(7, 28, 279, 100),
                   {QStringLiteral("Web Site"), QStringLiteral("Folder"), QStringLiteral("IP Address")});
    build.Static(ui::StaticId, QStringLiteral("Your Spam Server"), QRect(7, 137, 60, 9), {.wordWrap = false});
    build.Static(ServerNameId, {}, QRect(70, 135, 120, 12), {.sunken = true, .wordWrap = false});
    build.Static(ServerAddressId, {}, QRect(194, 135, 92, 12), {.sunken = true, .wordWrap = false});
}

void CWebSitePage::OnInitDialog()
{
    ui::WaitCursor wait;
    auto* list = ui::FindControl<QTreeWidget>(this, SiteListId);
    const std::string serverAddress = LookupHostAddress(app_.KorvaneServer);
    ui::SetControlText(this, ServerNameId, app_.KorvaneServer);
    ui::SetControlText(this, ServerAddressId, serverAddress);

    IISInit();
    QTreeWidgetItem* chosen = nullptr;
    for (int site = 1;; ++site) {
        char description[DescriptionBufferBytes] = {};
        // One byte less than the buffer is passed, so the last zeroed byte always remains as a
        // terminator.
        if (GetWebSiteDesc(site, description, DescriptionBufferBytes - 1) == 0)
            break; // a gap in the numbering ends the list
        char folder[FolderBufferBytes] = {};
        char address[AddressBufferBytes] = {};
        GetWebSiteDir(site, folder, FolderBufferBytes);
        GetWebSiteIPAddr(site, address, AddressBufferBytes - 1);
        auto* row = new QTreeWidgetItem(list);
        row->setText(0, ui::FromAnsi(Text(description)));
        row->setText(1, ui::FromAnsi(Text(folder)));
        row->setText(2, ui::FromAnsi(Text(address)));
        // The site number is kept on the row itself, so OnWizardNext reads it from the row rather
        // than from the row's position.
        row->setData(0, Qt::UserRole, site);
        // Only the first matching site is chosen, and later matches are still listed.
        if (!chosen && SiteAddressPart(Text(address)) == serverAddress)
            chosen = row;
    }
    IISRelease();

    FitListColumns(list, true);
    // With no match, the first row is selected. An empty list leaves nothing selected, and Next
    // then keeps the wizard here.
    if (!chosen && list->topLevelItemCount() > 0)
        chosen = list->topLevelItem(0);
    if (chosen) {
        list->setCurrentItem(chosen);
        chosen->setSelected(true);
    }
}

bool CWebSitePage::OnWizardNext()
{
    auto* list = ui::FindControl<QTreeWidget>(this, SiteListId);
    const int row = ui::FirstSelectedRow(list);
    if (row < 0)
        return false;
    // The number stored as an int in the row's data is read back unsigned.
    app_.WebSiteId = list->topLevelItem(row)->data(0, Qt::UserRole).toUInt();
    return true;
}

} // namespace kvinstall

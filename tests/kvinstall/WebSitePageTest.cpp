#include "KvinstallFixture.h"
#include "WebSitePage.h"
#include "WidgetDriver.h"
#include "Sheets.h"
#include "ui/Controls.h"
#include "ui/PropertySheet.h"
#include "webwire/WebSites.h"

#include <QTreeWidget>

namespace kvtest {
namespace {

namespace ui = kvinstall::ui;
using kvinstall::CWebSitePage;

class WebSitePageTest : public KvinstallFixture {
protected:
    void SetUp() override
    {
        KvinstallFixture::SetUp();
        seam.hosts = {{"gate.example.com", "10.0.0.5"}};
        app.KorvaneServer = "gate.example.com";
    }

    // Sites numbered from 1 in the order given, each with one binding.
    static void AddSites(const std::vector<std::string>& bindings)
    {
        for (std::size_t i = 0; i < bindings.size(); ++i)
            AddSite("Site " + std::to_string(i + 1), "C:\\inetpub\\site" + std::to_string(i + 1), bindings[i]);
    }

    // The page made and initialised as the wizard first shows it.
    std::unique_ptr<CWebSitePage> ShownPage()
    {
        auto page = std::make_unique<CWebSitePage>(app);
        page->EnsureCreated();
        return page;
    }

    static QTreeWidget* List(QWidget* page) { return ui::FindControl<QTreeWidget>(page, CWebSitePage::SiteListId); }

    static std::vector<int> SelectedRows(QWidget* page)
    {
        std::vector<int> rows;
        QTreeWidget* list = List(page);
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            if (list->topLevelItem(row)->isSelected())
                rows.push_back(row);
        return rows;
    }
};

TEST_F(WebSitePageTest, AddressPartOfASiteAddressText)
{
    const struct {
        const char* text;
        const char* part;
    } cases[] = {
        {"10.0.0.5:80:gate.example.com", "10.0.0.5"},
        {"10.0.0.5", "10.0.0.5"},           // no colon: the whole text
        {":80:", ":80:"},                   // a leading colon: the whole text, which never is an address
        {":80:gate.example.com", ":80:gate.example.com"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvinstall::SiteAddressPart(c.text), c.part) << c.text;
}

TEST_F(WebSitePageTest, ChoosesTheSiteOfTheGatewaysAddressInAdvance)
{
    const struct {
        const char* name;
        std::vector<std::string> bindings;
        std::string serverAddress; // what the server name resolves to; empty: it does not resolve
        std::vector<int> selected;
    } cases[] = {
        {"own address second", {":80:", "10.0.0.5:80:"}, "10.0.0.5", {1}},
        {"two with the address: the first", {"10.0.0.9:80:", "10.0.0.5:80:", "10.0.0.5:8080:"}, "10.0.0.5", {1}},
        {"no match: the first row", {"10.0.0.9:80:", ":80:"}, "10.0.0.5", {0}},
        {"leading colon never matches", {"10.0.0.9:80:", ":80:"}, "", {0}},
        {"unresolved name: the first row", {"10.0.0.9:80:", "10.0.0.5:80:"}, "", {0}},
        {"no site at all", {}, "10.0.0.5", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempPrefix own; // each case on its own sites
        ASSERT_EQ(platform::files::EnsureDrives(), platform::err::Success);
        AddSites(c.bindings);
        seam.hosts = {};
        if (!c.serverAddress.empty())
            seam.hosts["gate.example.com"] = c.serverAddress;
        auto page = ShownPage();
        EXPECT_EQ(List(page.get())->topLevelItemCount(), static_cast<int>(c.bindings.size()));
        EXPECT_EQ(SelectedRows(page.get()), c.selected);
        EXPECT_EQ(ui::ControlText(page.get(), CWebSitePage::ServerNameId), "gate.example.com");
        EXPECT_EQ(ui::ControlText(page.get(), CWebSitePage::ServerAddressId), c.serverAddress);
    }
}

TEST_F(WebSitePageTest, RowsShowDescriptionFolderAndAddress)
{
    AddSites({":80:", "10.0.0.5:80:gate.example.com"});
    auto page = ShownPage();
    QTreeWidgetItem* row = List(page.get())->topLevelItem(1);
    EXPECT_EQ(row->text(0).toStdString(), "Site 2");
    EXPECT_EQ(row->text(1).toStdString(), "C:\\inetpub\\site2");
    EXPECT_EQ(row->text(2).toStdString(), "10.0.0.5:80:gate.example.com");
    EXPECT_EQ(List(page.get())->headerItem()->text(2).toStdString(), "IP Address");
}

TEST_F(WebSitePageTest, NextStoresTheFirstSelectedSitesNumber)
{
    AddSites({":80:", "10.0.0.9:80:", "10.0.0.7:80:"});
    auto page = ShownPage();
    QTreeWidget* list = List(page.get());
    list->clearSelection();
    list->topLevelItem(2)->setSelected(true);
    list->topLevelItem(1)->setSelected(true);
    ASSERT_TRUE(page->OnWizardNext());
    EXPECT_EQ(app.WebSiteId, 2u);
}

TEST_F(WebSitePageTest, NextWithoutASelectionStaysAndKeepsTheSite)
{
    app.WebSiteId = 7;
    AddSites({":80:"});
    auto page = ShownPage();
    List(page.get())->clearSelection();
    EXPECT_FALSE(page->OnWizardNext());
    EXPECT_EQ(app.WebSiteId, 7u);
}

TEST_F(WebSitePageTest, TheWizardStaysOnThePageWithoutSitesAndBuildsTheListOnce)
{
    auto wizard = kvinstall::MakeInstallWizard(app);
    wizard->Start();
    wizard->SetActivePage(4);
    ASSERT_EQ(wizard->ActivePage()->Caption(), "Web Site");
    wizard->Next();
    EXPECT_EQ(wizard->ActiveIndex(), 4);
    AddSites({":80:"}); // appears only to a page that is built anew
    wizard->Back();
    wizard->SetActivePage(4);
    EXPECT_EQ(List(wizard->ActivePage())->topLevelItemCount(), 0);
}

} // namespace
} // namespace kvtest

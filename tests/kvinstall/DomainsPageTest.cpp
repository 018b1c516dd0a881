/*
 * Exercises the domains page and its add/edit dialog through their widgets. The page lists
 * app.Domains in control 1009; button 1022 opens the dialog for a new name, 1023 opens it on the
 * current entry, and 1024 asks before deleting the current entry. OnApply copies the list back to
 * app.Domains and the stored key. In the dialog, the text of edit 1025 decides whether OK is
 * enabled, and OnOK trims and checks the name before closing.
 */
#include "DomainDlg.h"
#include "DomainsPage.h"
#include "KvinstallFixture.h"
#include "WidgetDriver.h"
#include "ui/Controls.h"

#include <QListWidget>
#include <QPushButton>

namespace kvtest {
namespace {

using kvinstall::CDomainDlg;
using kvinstall::CDomainsPage;
using kvinstall::ui::FindControl;
using kvinstall::ui::MessageButtons;
using kvinstall::ui::MessageIcon;
using kvinstall::ui::MessageResult;

class DomainsPageTest : public KvinstallFixture {
protected:
    QListWidget* List() { return FindControl<QListWidget>(&page, 1009); }

    // Reads the rows top to bottom, so comparisons check order as well as content.
    std::vector<std::string> Listed()
    {
        std::vector<std::string> names;
        for (int row = 0; row < List()->count(); ++row)
            names.push_back(List()->item(row)->text().toStdString());
        return names;
    }

    // Clicks `button` and types `name` into the dialog it opens, then OK.
    void EnterThroughDialog(int button, const QString& name)
    {
        // The click opens the dialog modally; AnswerModal runs the second callback on that dialog
        // while the click is still waiting on it.
        AnswerModal([&] { Click(&page, button); },
                    [&](QWidget* dialog) {
                        TypeInto(dialog, 1025, name);
                        Click(dialog, kvinstall::ui::IdOk);
                    });
    }

    void Select(const char* name)
    {
        // Exact, case-sensitive match on the shown text; a missing name records a fatal failure
        // and returns before selecting anything.
        const auto found = List()->findItems(QString::fromLatin1(name), Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty());
        // The current item is what the edit and delete buttons act on.
        List()->setCurrentItem(found.front());
    }

    CDomainsPage page{app};
};

TEST_F(DomainsPageTest, ListIsSortedWithoutCaseAndKeepsDuplicates)
{
    app.Domains = {"zeta.org", "Beta.net", "alpha.com"};
    page.EnsureCreated();
    // Sorted without regard to case: Beta.net falls between alpha.com and zeta.org although 'B'
    // comes before 'a' by byte value.
    EXPECT_EQ(Listed(), (std::vector<std::string>{"alpha.com", "Beta.net", "zeta.org"}));
    // Surrounding spaces are trimmed before the name is listed, so it shows as gamma.io.
    EnterThroughDialog(1022, QStringLiteral("  gamma.io  "));
    EnterThroughDialog(1022, QStringLiteral("alpha.com"));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"alpha.com", "alpha.com", "Beta.net", "gamma.io", "zeta.org"}));
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(app.Domains, Listed());
    // The key holds each name once while app.Domains keeps the duplicate row, so duplicates are
    // dropped only when the settings are written.
    EXPECT_EQ(StoredDomains(), (std::vector<std::string>{"alpha.com", "Beta.net", "gamma.io", "zeta.org"}));
}

TEST_F(DomainsPageTest, NamesKeepTheirBytesThroughThePage)
{
    const std::string odd = "caf\xE9\x81.example"; // 0x81 has no character in code page 1252
    app.Domains = {odd, "plain.com"};
    page.EnsureCreated();
    ASSERT_TRUE(page.OnApply());
    // Names go into the list and back unchanged byte for byte, even a byte with no character in
    // the code page.
    EXPECT_EQ(app.Domains, (std::vector<std::string>{odd, "plain.com"}));
}

TEST_F(DomainsPageTest, EditMovesTheEntryToItsNewPlace)
{
    app.Domains = {"alpha.com", "beta.com", "gamma.com"};
    page.EnsureCreated();
    Select("alpha.com");
    bool okEnabledAtOnce = false;
    // The dialog opened by edit comes filled with the selected name, with OK already enabled.
    AnswerModal([&] { Click(&page, 1023); },
                [&](QWidget* dialog) {
                    okEnabledAtOnce = FindControl<QPushButton>(dialog, 1)->isEnabled();
                    EXPECT_EQ(kvinstall::ui::ControlText(dialog, 1025), "alpha.com");
                    TypeInto(dialog, 1025, QStringLiteral("zulu.com"));
                    Click(dialog, 1);
                });
    EXPECT_TRUE(okEnabledAtOnce);
    // The edited entry leaves its old place and is sorted in again, here moving from first to
    // last.
    EXPECT_EQ(Listed(), (std::vector<std::string>{"beta.com", "gamma.com", "zulu.com"}));
}

TEST_F(DomainsPageTest, EditAndDeleteWithoutSelectionDoNothing)
{
    app.Domains = {"alpha.com"};
    page.EnsureCreated();
    Click(&page, 1023);
    Click(&page, 1024);
    // Without a selection neither button asks anything or changes the list.
    EXPECT_TRUE(seam.messages.empty());
    EXPECT_EQ(Listed(), std::vector<std::string>{"alpha.com"});
}

TEST_F(DomainsPageTest, DeleteAsksAndOnlyYesDeletes)
{
    app.Domains = {"alpha.com", "beta.com"};
    page.EnsureCreated();
    const ShownMessage question{"Are you sure you want to delete 'alpha.com'?", "Korvane Enterprise",
                                MessageIcon::Question, MessageButtons::YesNoCancel};
    // No and Cancel both leave alpha.com listed, so each pass can select it again; only the Yes on
    // the third pass removes it.
    for (MessageResult answer : {MessageResult::No, MessageResult::Cancel, MessageResult::Yes}) {
        Select("alpha.com");
        seam.answers = {answer};
        Click(&page, 1024);
    }
    EXPECT_EQ(seam.messages, (std::vector<ShownMessage>{question, question, question}));
    EXPECT_EQ(Listed(), std::vector<std::string>{"beta.com"});
}

TEST_F(DomainsPageTest, AnEmptyListIsRefusedAndNothingIsWritten)
{
    app.Domains = {"alpha.com"};
    // Saved before the page exists, so the key already holds alpha.com when the refusal is
    // checked.
    ASSERT_EQ(app.SaveSettings(), platform::err::Success);
    page.EnsureCreated();
    Select("alpha.com");
    seam.answers = {MessageResult::Yes};
    Click(&page, 1024);
    // The deletion question is dropped so only OnApply's messages are compared.
    seam.messages.clear();
    // The refusal leaves app.Domains as it was, which is why the save below still writes
    // alpha.com.
    EXPECT_FALSE(page.OnApply());
    EXPECT_EQ(seam.messages, (std::vector<ShownMessage>{{"You have not listed any domains yet.", "Korvane Enterprise",
                                                         MessageIcon::Error, MessageButtons::Ok}}));
    // A save after the refusal (a Cancel of the administrator sheet) keeps the domains.
    ASSERT_EQ(app.SaveSettings(), platform::err::Success);
    EXPECT_EQ(StoredDomains(), std::vector<std::string>{"alpha.com"});
}

TEST_F(DomainsPageTest, DeletedDomainLeavesTheKeyOnApply)
{
    ConfigKey();
    app.Domains = {"alpha.com", "beta.com"};
    // The save and load make beta.com a domain the key knows, so applying without it has to remove
    // it from the key.
    ASSERT_EQ(app.SaveSettings(), platform::err::Success);
    ASSERT_EQ(app.LoadSettings(), platform::err::Success);
    page.EnsureCreated();
    Select("beta.com");
    seam.answers = {MessageResult::Yes};
    Click(&page, 1024);
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(StoredDomains(), std::vector<std::string>{"alpha.com"});
}

// The domain dialog's OK button follows the rule as the user types.
struct TypedCase {
    const char* typed;
    bool okEnabled;
};

// Names the case in test output (gtest would otherwise print its bytes).
[[maybe_unused]] void PrintTo(const TypedCase& c, std::ostream* os) { *os << "\"" << c.typed << "\""; }

class DomainDlgTest : public KvinstallFixture, public testing::WithParamInterface<TypedCase> {};

TEST_P(DomainDlgTest, OkFollowsTheRule)
{
    // A fresh dialog starts with OK disabled, and each typed text then sets it anew.
    CDomainDlg dialog;
    dialog.Create();
    EXPECT_FALSE(FindControl<QPushButton>(&dialog, 1)->isEnabled());
    TypeInto(&dialog, 1025, QString::fromLatin1(GetParam().typed));
    EXPECT_EQ(FindControl<QPushButton>(&dialog, 1)->isEnabled(), GetParam().okEnabled);
}

// The cases show that an empty name, a leading dot or a single character after the dot keeps OK
// disabled, while spaces around a valid name do not.
INSTANTIATE_TEST_SUITE_P(Cases, DomainDlgTest,
                         testing::Values(TypedCase{"a.bc", true}, TypedCase{"a.b", false}, TypedCase{" a.bc ", true},
                                         TypedCase{".abc", false}, TypedCase{"", false}));

// The OK command as it arrives from outside the button (the button is disabled meanwhile).
struct OpenDomainDlg : CDomainDlg {
    using CDomainDlg::OnOK;
};

using DomainDlgOkTest = KvinstallFixture;

TEST_F(DomainDlgOkTest, AnyNameBeingEditedOpensWithOkOffered)
{
    CDomainDlg dialog;
    dialog.DomainName = "ab.c"; // breaks the rule, as a name another program stored may
    dialog.Create();
    // A preset name opens with OK enabled, even one that typing would not enable OK for.
    EXPECT_TRUE(FindControl<QPushButton>(&dialog, 1)->isEnabled());
}

TEST_F(DomainDlgOkTest, ABadNameKeepsTheDialogOpenWithTheMessage)
{
    OpenDomainDlg dialog;
    dialog.Create();
    TypeInto(&dialog, 1025, QStringLiteral("nodot"));
    // OnOK is called directly because the button is disabled for this text; the check shows its
    // message with the default caption and no icon and leaves the dialog open.
    dialog.OnOK();
    EXPECT_EQ(seam.messages, (std::vector<ShownMessage>{{"This is not a valid domain name.",
                                                         kvinstall::ui::DefaultMessageCaption, MessageIcon::None,
                                                         MessageButtons::Ok}}));
    // A result of 0 means the dialog has not been accepted.
    EXPECT_EQ(dialog.result(), 0);
    TypeInto(&dialog, 1025, QStringLiteral("  good.com "));
    // Once the text passes the check, OnOK accepts with IdOk and keeps the name trimmed.
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), kvinstall::ui::IdOk);
    EXPECT_EQ(dialog.DomainName, "good.com");
}

} // namespace
} // namespace kvtest

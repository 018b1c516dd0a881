/*
 * Builds the server-names page and moves its six values between the controls, the page's own
 * fields and the shared CConfigApp. Names are resolved with LookupHostAddress at three points:
 * when the page opens, when focus leaves a name edit whose text changed, and for both names again
 * on apply. The address labels only show the last result. Apply stores the four settings and saves
 * them only when both names are non-empty and both resolve; otherwise it shows one message for
 * each name that failed.
 */
#include "MailServerPage.h"

#include "ConfigApp.h"
#include "HostLookup.h"
#include "domain/config/Scramble.h"
#include "text/ComputerName.h"
#include "ui/Controls.h"
#include "ui/Seam.h"
#include "ui/WaitCursor.h"

#include <QEvent>
#include <QLineEdit>

namespace kvinstall {

namespace {

// A password character that scrambles to NUL would cut the stored password short there.
bool StorablePassword(const std::string& password)
{
    // True when the password holds no ScrambleByte character. The password edit is given this as
    // its accepts check.
    return password.find(static_cast<char>(korvane::ScrambleByte)) == std::string::npos;
}

} // namespace

CMailServerPage::CMailServerPage(CConfigApp& app) : CPropertyPage(109, "Server Names", QSize(279, 169)), app_(app) {}

void CMailServerPage::BuildControls()
{
    ui::ControlBuilder build(this);
    build.Static(ui::StaticId,
                 QStringLiteral("What is the name of this server?  For example, korvane.yourcompany.com if you "
                                "call it korvane in your own domain."),
                 QRect(7, 5, 265, 18));
    build.Edit(ServerNameId, QRect(7, 25, 170, 13), {.maxBytes = MaxSettingBytes});
    build.Static(ServerAddressId, {}, QRect(184, 27, 88, 10), {.wordWrap = false});
    build.Static(ui::StaticId,
                 QStringLiteral("Your DNS needs a record called korvane in your domain, and an MX record that "
                                "sends all of your mail to that host."),
                 QRect(7, 42, 265, 18));
    build.Static(ui::StaticId, QStringLiteral("What is the name of the mail server (to send the good email too)?"),
                 QRect(7, 64, 265, 9), {.wordWrap = false});
    build.Edit(MailServerNameId, QRect(7, 75, 170, 13), {.maxBytes = MaxSettingBytes});
    build.Static(MailServerAddressId, {}, QRect(184, 77, 88, 10), {.wordWrap = false});
    build.Static(ui::StaticId,
                 QStringLiteral("WARNING: If you put Korvane Enterprise on the same physical machine as your email "
                                "server you must have it running on a different IP address than your mail server."),
                 QRect(7, 93, 265, 27));
    build.Static(ui::StaticId,
                 QStringLiteral("Some email servers require that you use an User Id and Password to send mail.  If "
                                "you do, please type the user id and password that will allow mail to be sent to it."),
                 QRect(7, 122, 265, 27));
    build.Static(ui::StaticId, QStringLiteral("User Id"), QRect(7, 153, 30, 9), {.wordWrap = false});
    build.Edit(UserIdId, QRect(40, 151, 92, 13), {.maxBytes = MaxSettingBytes});
    build.Static(ui::StaticId, QStringLiteral("Password"), QRect(140, 153, 36, 9), {.wordWrap = false});
    build.Edit(PasswordId, QRect(180, 151, 92, 13),
               {.password = true, .maxBytes = MaxPasswordBytes, .accepts = StorablePassword});

    // textEdited fires only on the user's own edits, not on text set through UpdateData, so
    // filling the page does not mark it modified.
    for (int id : {ServerNameId, MailServerNameId, UserIdId, PasswordId})
        connect(ui::FindControl<QLineEdit>(this, id), &QLineEdit::textEdited, this, [this] { SetModified(); });
    // Focus-out events of these two edits reach eventFilter, which starts the address refresh.
    ui::FindControl<QLineEdit>(this, ServerNameId)->installEventFilter(this);
    ui::FindControl<QLineEdit>(this, MailServerNameId)->installEventFilter(this);
}

// RefreshAddress relies on this exchange in both directions. UpdateData(true) fills the fields
// before a lookup, and UpdateData(false) shows the result afterwards.
void CMailServerPage::DoDataExchange(bool save)
{
    ui::ExchangeText(this, ServerNameId, serverName_, save);
    ui::ExchangeText(this, ServerAddressId, serverAddress_, save);
    ui::ExchangeText(this, MailServerNameId, mailServerName_, save);
    ui::ExchangeText(this, MailServerAddressId, mailServerAddress_, save);
    ui::ExchangeText(this, UserIdId, userId_, save);
    ui::ExchangeText(this, PasswordId, password_, save);
}

void CMailServerPage::OnInitDialog()
{
    ui::WaitCursor wait;
    serverName_ = app_.KorvaneServer;
    mailServerName_ = app_.MailServerName;
    // The host name, not the computer's short name: the short name may not resolve.
    if (serverName_.empty())
        serverName_ = platform::HostName();
    // Looked up even when the name came from the settings, so the label shows whether it still
    // resolves. A name that does not resolve leaves the label empty.
    serverAddress_ = LookupHostAddress(serverName_);
    // An unset mail server name is not looked up, so its label stays empty.
    if (!mailServerName_.empty())
        mailServerAddress_ = LookupHostAddress(mailServerName_);
    userId_ = app_.UserName;
    password_ = app_.Password;
    UpdateData(false);
}

bool CMailServerPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        if (watched == ui::FindControl<QLineEdit>(this, ServerNameId))
            OnServerNameLeft();
        else if (watched == ui::FindControl<QLineEdit>(this, MailServerNameId))
            OnMailServerNameLeft();
    }
    // The event is passed on rather than consumed, so the edit still handles its own focus loss.
    return CPropertyPage::eventFilter(watched, event);
}

void CMailServerPage::RefreshAddress(int editId, const std::string& name, std::string& address)
{
    auto* edit = ui::FindControl<QLineEdit>(this, editId);
    // Only an edit changed since its last lookup is resolved again, so leaving an untouched field
    // costs no lookup.
    if (!edit || !edit->isModified())
        return;
    ui::WaitCursor wait;
    // name refers to the page's own field, so after this call it already holds the edit's new
    // text.
    UpdateData(true);
    address = LookupHostAddress(name);
    UpdateData(false);
    // Cleared so that the next focus-out without an edit skips the lookup.
    edit->setModified(false);
}

void CMailServerPage::OnServerNameLeft()
{
    RefreshAddress(ServerNameId, serverName_, serverAddress_);
}

void CMailServerPage::OnMailServerNameLeft()
{
    RefreshAddress(MailServerNameId, mailServerName_, mailServerAddress_);
}

bool CMailServerPage::OnApply()
{
    UpdateData(true);
    // Both names are resolved again here rather than read from the labels. A name typed but never
    // left is therefore still checked.
    if (!serverName_.empty() && !mailServerName_.empty()) {
        ui::WaitCursor wait;
        serverAddress_ = LookupHostAddress(serverName_);
        mailServerAddress_ = LookupHostAddress(mailServerName_);
        // For example, if the mail server name resolves but the gateway name gives an empty
        // address, nothing is stored or saved, and only the first message below appears.
        if (!serverAddress_.empty() && !mailServerAddress_.empty()) {
            app_.KorvaneServer = serverName_;
            app_.MailServerName = mailServerName_;
            app_.UserName = userId_;
            app_.Password = password_;
            app_.SaveSettings();
            return true;
        }
    }
    // When either name is empty the lookups above are skipped, so these checks see the addresses
    // from the last lookup. An empty name is refused in any case, and both messages can appear in
    // one apply.
    if (serverAddress_.empty() || serverName_.empty())
        ui::ShowMessage(this,
                        "The name of your Korvane Enterprise Server is invalid.  Please enter the computer name of "
                        "the computer that Korvane Enterprise is installed on.",
                        "Korvane Enterprise", ui::MessageIcon::Error);
    if (mailServerAddress_.empty() || mailServerName_.empty())
        ui::ShowMessage(this,
                        "The name of your mail server is invalid.  Please enter the computer name of the computer "
                        "that mail server is installed on.",
                        "Korvane Enterprise", ui::MessageIcon::Error);
    // OnWizardNext returns this same result, so on a failure the wizard stays on this page.
    return false;
}

} // namespace kvinstall


/*
 * Shows whether the filtering service runs, offers Start, Stop and Restart, and shows the three
 * conversation counts read from the configuration key's Threads subkey. After the first refresh, a
 * page timer calls OnTimer every RefreshIntervalMs, which reads the counters and then refreshes
 * the service state. The state is looked up in a table that gives both the text shown and which
 * buttons are enabled. Failures to open the service manager or the service are reported once until
 * the same caption and code change or an open succeeds. About opens a modal dialog; Net Update
 * runs an update check and may close the window.
 */
#include "IntroPage.h"

#include "AboutDlg.h"
#include "ConfigApp.h"
#include "NetUpdate.h"
#include "ProgramFolder.h"
#include "ServiceRoutines.h"
#include "domain/base/SystemErrorText.h"
#include "domain/config/DeploymentSettings.h"
#include "registry/Registry.h"
#include "services/ServiceManager.h"
#include "ui/Controls.h"
#include "ui/Seam.h"
#include "ui/WaitCursor.h"

#include <QPushButton>

namespace kvinstall {

namespace {

namespace err = platform::err;
using platform::services::ServiceState;

// One row of the state table: the text shown for a state, and whether Start, Stop and Restart are
// enabled in it.
struct StateView {
    ServiceState state;
    const char* text;
    bool start, stop, restart;
};

// Stopped and Paused offer only Start, Running offers Stop and Restart, and every pending state
// offers none, so no button is pressed while the service is changing.
constexpr StateView StateTable[] = {
    {ServiceState::Stopped, "The service is not running.", true, false, false},
    {ServiceState::StartPending, "The service is starting.", false, false, false},
    {ServiceState::StopPending, "The service is stopping.", false, false, false},
    {ServiceState::Running, "The service is running.", false, true, true},
    {ServiceState::ContinuePending, "The service continue is pending.", false, false, false},
    {ServiceState::PausePending, "The service pause is pending.", false, false, false},
    {ServiceState::Paused, "The service is paused.", true, false, false},
};

// Linear search of the table; nullptr for a state it does not list, which the refresh takes as
// leaving the page as it was.
const StateView* ViewOf(ServiceState state)
{
    for (const StateView& view : StateTable)
        if (view.state == state)
            return &view;
    return nullptr;
}

} // namespace

CIntroPage::CIntroPage() : CPropertyPage(111, "Status", QSize(279, 156)) {}

void CIntroPage::BuildControls()
{
    ui::ControlBuilder build(this);
    build.Static(ui::StaticId,
                 QStringLiteral("Korvane Enterprise sits between the Internet and your mail server.  It filters all "
                                "incoming email into your organization."),
                 QRect(7, 7, 200, 26));
    build.Static(ui::StaticId,
                 QStringLiteral("If Korvane Enterprise does not think an email is Spam it sends it on to your mail "
                                "server for people to read as they normally would."),
                 QRect(7, 36, 200, 26));
    QPushButton* netUpdate = build.Button(NetUpdateId, QStringLiteral("&Net Update"), QRect(218, 7, 54, 14));
    QPushButton* about = build.Button(AboutId, QStringLiteral("&About"), QRect(218, 25, 54, 14));
    build.Static(ui::StaticId, QStringLiteral("Korvane Enterprise Status:"), QRect(7, 68, 140, 9), {.wordWrap = false});
    build.Static(StateId, {}, QRect(7, 79, 140, 12), {.centred = true, .sunken = true, .wordWrap = false});
    QPushButton* start = build.Button(StartId, QStringLiteral("&Start"), QRect(7, 97, 50, 14));
    QPushButton* stop = build.Button(StopId, QStringLiteral("S&top"), QRect(7, 115, 50, 14));
    QPushButton* restart = build.Button(RestartId, QStringLiteral("&Restart"), QRect(7, 133, 50, 14));
    build.GroupBox(QStringLiteral("Conversations"), QRect(155, 68, 117, 80));
    // Each counter has a label and a sunken field showing "0" at the same top, until the first
    // read of the counters fills them.
    const struct {
        const char* label;
        int id;
        int top;
    } rows[] = {{"Waiting", WaitingId, 82}, {"Processing", ProcessingId, 102}, {"Complete / Ready for Recycling", DoneId, 122}};
    for (const auto& row : rows) {
        build.Static(ui::StaticId, QString::fromLatin1(row.label), QRect(161, row.top, 68, 18));
        build.Static(row.id, QStringLiteral("0"), QRect(231, row.top, 35, 12), {.centred = true, .sunken = true, .wordWrap = false});
    }
    connect(start, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(stop, &QPushButton::clicked, this, [this] { OnStop(); });
    connect(restart, &QPushButton::clicked, this, [this] { OnRestart(); });
    connect(about, &QPushButton::clicked, this, [this] { OnAbout(); });
    connect(netUpdate, &QPushButton::clicked, this, [this] { OnNetUpdate(); });
}

void CIntroPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    RefreshServiceState();
    // The state is refreshed once before the timer starts, so it shows at once rather than after
    // the first interval.
    PageTimers().Set(RefreshTimer, RefreshIntervalMs);
}

void CIntroPage::OnTimer(int)
{
    // Counters are read before the state, so they still update while the service cannot be opened.
    ReadCounters();
    RefreshServiceState();
}

void CIntroPage::ReportRefreshFailure(const std::string& caption, std::uint32_t code)
{
    // A failure identical to the last one reported is not shown again, so a lasting failure gives
    // one message, not one per tick.
    if (caption == lastFailureCaption_ && code == lastFailureCode_)
        return;
    // Recorded before the message box opens: ticks that get in through its loop see the same
    // failure and return at the check above.
    lastFailureCaption_ = caption;
    lastFailureCode_ = code;
    ui::ShowMessage(this, korvane::SystemErrorText(code), caption, ui::MessageIcon::None);
}

void CIntroPage::RefreshServiceState()
{
    // Re-entrant: a message box's own loop lets further ticks in, which refresh inside this one.
    std::lock_guard guard(lock_);
    using namespace platform::services;
    ServiceManager manager;
    if (const auto code = ServiceManager::Open(ManagerAccess::All, manager); code != err::Success) {
        ReportRefreshFailure("Open SCM failed", code);
        return;
    }
    ServiceHandle service;
    if (const auto code = manager.OpenService(FilteringServiceName, serviceAccess::Interrogate, service);
        code != err::Success) {
        ReportRefreshFailure("Opening Korvane Enterprise Serivce failed", code);
        return;
    }
    // A successful open forgets the last failure, so the same failure coming back later is
    // reported again.
    lastFailureCaption_.clear();
    lastFailureCode_ = 0;
    ServiceStatus status;
    status.currentState = static_cast<ServiceState>(0); // "no status filled in" stays unknown
    service.Interrogate(status); // filled in for a service that is not running, too
    const StateView* view = ViewOf(status.currentState);
    // An unlisted state leaves the text and buttons as the previous refresh set them.
    if (!view)
        return;
    ui::SetControlText(this, StateId, view->text);
    ui::FindControl<QPushButton>(this, StartId)->setEnabled(view->start);
    ui::FindControl<QPushButton>(this, StopId)->setEnabled(view->stop);
    ui::FindControl<QPushButton>(this, RestartId)->setEnabled(view->restart);
}

void CIntroPage::ReadCounters()
{
    using namespace platform::registry;
    Key threads;
    // Without the Threads key, neither the counters nor the fields change.
    if (Key::Open(RootKey::LocalMachine, std::string(ConfigKeyPath) + "\\Threads", Access::Read, threads) != err::Success)
        return;
    // A value that is missing leaves its count as it was.
    for (auto [name, count] : {std::pair{"Waiting", &waiting_}, {"Processing", &processing_}, {"Done", &done_}}) {
        std::uint32_t value = 0;
        if (threads.QueryDword(name, value) == err::Success)
            *count = static_cast<std::int32_t>(value);
    }
    // Shows all three counts, including any that kept an earlier value.
    ShowCounts();
}

void CIntroPage::ShowCounts()
{
    ui::SetControlText(this, WaitingId, std::to_string(waiting_));
    ui::SetControlText(this, ProcessingId, std::to_string(processing_));
    ui::SetControlText(this, DoneId, std::to_string(done_));
}

void CIntroPage::OnStart()
{
    ui::WaitCursor wait;
    // The wait cursor lasts through the start; the refresh afterwards sets the text and buttons
    // for the new state.
    StartNamedService(this, FilteringServiceName, true);
    RefreshServiceState();
}

void CIntroPage::OnStop()
{
    ui::WaitCursor wait;
    StopNamedService(this, FilteringServiceName, true);
    RefreshServiceState();
}

void CIntroPage::OnRestart()
{
    // OnStop refreshes the page before the wait, so the stopping state can show meanwhile.
    OnStop();
    {
        // A start while the service is still stopping would fail; the stop is given its time.
        ui::WaitCursor wait;
        // The wait's result is not checked: the start follows whether or not the service stopped
        // within RestartStopLimit.
        WaitForServiceStopped(FilteringServiceName, RestartStopLimit);
    }
    OnStart();
}

void CIntroPage::OnAbout()
{
    // Returns only once the about box is closed.
    CAboutDlg about(this);
    about.DoModal();
}

void CIntroPage::OnNetUpdate()
{
    // The update server is read from the deployment settings on each click, not once for the page.
    const std::string server = korvane::ReadDeploymentSettings(ProgramFolderPath()).updateServerHost;
    int result = 0;
    // 1024 zero bytes for the outcome text; the count NetUpdateOutcome returns is taken as the
    // text's length, capped at 1023, so a reply of 40 keeps 40 bytes and one of 5000 keeps 1023.
    std::string outcome(1024, '\0');
    {
        ui::WaitCursor wait;
        result = NetUpdateCheck(FilteringServiceName, "1.0", server.c_str(), 0);
        outcome.resize(std::min<std::size_t>(NetUpdateOutcome(outcome.data(), outcome.size()), outcome.size() - 1));
    }
    ui::ShowMessage(this, outcome, "Net Update", ui::MessageIcon::Information);
    // A nonzero result closes the window after the message; queued, the close runs once this
    // handler has returned to the event loop.
    if (result != 0)
        QMetaObject::invokeMethod(window(), &QWidget::close, Qt::QueuedConnection);
}

} // namespace kvinstall

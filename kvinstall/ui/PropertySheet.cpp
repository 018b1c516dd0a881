/*
 * Lays out pages and buttons either as a wizard, where stacked pages are driven by Back, Next and
 * Finish, or with tabs driven by OK, Cancel and Apply. AddPage must come before Start or DoModal,
 * because the layout is built once from the largest page. Activate is the single path that makes a
 * page current: it creates the page, shows it, calls OnSetActive and moves the focus. The set of
 * modified pages decides whether Apply is enabled, and button clicks end the sheet through done
 * with IdOk or IdCancel.
 */
#include "ui/PropertySheet.h"

#include "ui/AnsiText.h"
#include "ui/Controls.h"
#include "ui/DialogUnits.h"
#include "ui/PropertyPage.h"

#include <QEventLoop>
#include <QFrame>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

namespace kvinstall::ui {

namespace {

constexpr int MarginDlu = 7;
constexpr QSize ButtonDlu(50, 14);

} // namespace

CPropertySheet::CPropertySheet(Mode mode, std::string caption) : mode_(mode)
{
    setFont(DialogFont());
    setWindowIcon(ProgramIcon());
    // A wizard takes its title from each page's caption in Activate instead.
    if (mode_ == Mode::Tabbed)
        setWindowTitle(FromAnsi(caption));
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    // Setting the back-pointer lets the page's SetModified reach this sheet.
    page->sheet_ = this;
    pages_.push_back(page);
}

QPushButton* CPropertySheet::AddButton(int id, const QString& text)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(IdName(id));
    // With autoDefault off, only a button made default explicitly reacts to Enter.
    button->setAutoDefault(false);
    return button;
}

void CPropertySheet::Start()
{
    if (started_)
        return;
    started_ = true;
    if (mode_ == Mode::Wizard)
        BuildWizard();
    else
        BuildTabbed();
    // Activating page 0 creates its controls, so later pages stay unbuilt until the user reaches
    // them.
    if (!pages_.empty())
        Activate(0);
}

int CPropertySheet::DoModal()
{
    Start();
    // Our own loop rather than exec(): a page may change the window's flags, which hides the
    // window for a moment, and a hidden exec() dialog would end there. Only done() ends this one.
    setWindowModality(Qt::ApplicationModal);
    // The result is reset, so the returned value is only what done set while this loop ran.
    setResult(0);
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    loop.exec(QEventLoop::DialogExec);
    return result();
}

QSize CPropertySheet::LargestPageSize() const
{
    QSize size;
    for (CPropertyPage* page : pages_)
        size = size.expandedTo(page->size());
    return size;
}

void CPropertySheet::BuildWizard()
{
    const QSize pageSize = LargestPageSize();
    const QSize margin = DluToPixels(QSize(MarginDlu, MarginDlu));
    const QSize button = DluToPixels(ButtonDlu);

    stack_ = new QStackedWidget(this);
    // All pages share one area the size of the largest page, at the top-left of the sheet.
    stack_->setGeometry(0, 0, pageSize.width(), pageSize.height());
    for (CPropertyPage* page : pages_)
        stack_->addWidget(page);

    auto* line = new QFrame(this);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    line->setGeometry(margin.width(), pageSize.height(), pageSize.width() - 2 * margin.width(), 2);

    const int top = pageSize.height() + margin.height();
    const int cancelLeft = pageSize.width() - margin.width() - button.width();
    const int nextLeft = cancelLeft - margin.width() - button.width();
    // Back sits flush against Next with no gap, Next is one margin to the left of Cancel, and
    // Cancel ends one margin from the right edge.
    const int backLeft = nextLeft - button.width();
    QPushButton* back = AddButton(IdBack, QStringLiteral("< &Back"));
    QPushButton* next = AddButton(IdNext, QStringLiteral("&Next >"));
    QPushButton* finish = AddButton(IdFinish, QStringLiteral("Finish"));
    QPushButton* cancel = AddButton(IdCancel, QStringLiteral("Cancel"));
    back->setGeometry(backLeft, top, button.width(), button.height());
    next->setGeometry(nextLeft, top, button.width(), button.height());
    // Finish shares Next's rectangle; UpdateWizardButtons shows only one of the two.
    finish->setGeometry(nextLeft, top, button.width(), button.height());
    cancel->setGeometry(cancelLeft, top, button.width(), button.height());
    connect(back, &QPushButton::clicked, this, [this] { Back(); });
    connect(next, &QPushButton::clicked, this, [this] { Next(); });
    connect(finish, &QPushButton::clicked, this, [this] { Finish(); });
    connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
    setFixedSize(pageSize.width(), top + button.height() + margin.height());
}

void CPropertySheet::BuildTabbed()
{
    const QSize pageSize = LargestPageSize();
    const QSize margin = DluToPixels(QSize(MarginDlu, MarginDlu));
    const QSize button = DluToPixels(ButtonDlu);

    tabs_ = new QTabWidget(this);
    for (CPropertyPage* page : pages_)
        tabs_->addTab(page, FromAnsi(page->Caption()));
    // The pages have fixed sizes; the tab widget adds its tab row and a frame round them.
    const int border = tabs_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs_) + 1;
    const QSize tabsSize = pageSize + QSize(2 * border, tabs_->tabBar()->sizeHint().height() + 2 * border);
    tabs_->setGeometry(margin.width(), margin.height(), tabsSize.width(), tabsSize.height());
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // Activate sets active_ before it changes the current tab, so the signal it triggers fails
        // this test and the page is not activated twice.
        if (index >= 0 && index != active_)
            Activate(index);
    });

    const int right = margin.width() + tabsSize.width();
    // With a margin height of 11, the buttons start 6 pixels below the tab widget, which ends at
    // 11 plus its height.
    const int top = margin.height() * 2 + tabsSize.height() - margin.height() / 2;
    QPushButton* ok = AddButton(IdOk, QStringLiteral("OK"));
    QPushButton* cancel = AddButton(IdCancel, QStringLiteral("Cancel"));
    QPushButton* apply = AddButton(IdApply, QStringLiteral("&Apply"));
    const int gap = margin.width() / 2;
    apply->setGeometry(right - button.width(), top, button.width(), button.height());
    cancel->setGeometry(right - 2 * button.width() - gap, top, button.width(), button.height());
    // From the tab widget's right edge leftwards come Apply, Cancel and OK, separated by
    // half-margin gaps.
    ok->setGeometry(right - 3 * button.width() - 2 * gap, top, button.width(), button.height());
    ok->setDefault(true);
    // Apply stays disabled until some page reports a modification.
    apply->setEnabled(false);
    connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(apply, &QPushButton::clicked, this, [this] { Apply(); });
    setFixedSize(right + margin.width(), top + button.height() + margin.height());
}

void CPropertySheet::Activate(int index)
{
    CPropertyPage* page = Page(index);
    active_ = index;
    // Controls are built before the page is shown or gets OnSetActive.
    page->EnsureCreated();
    if (stack_) {
        stack_->setCurrentWidget(page);
        setWindowTitle(FromAnsi(page->Caption()));
    } else if (tabs_ && tabs_->currentIndex() != index) {
        tabs_->setCurrentIndex(index);
    }
    // The value OnSetActive returns is not used here. In a wizard, a page that calls
    // SetWizardButtons from it sees its buttons updated only after this call, when the posted
    // request runs.
    page->OnSetActive();
    if (mode_ == Mode::Wizard)
        UpdateWizardButtons();
    // As a dialog does, the focus goes to the page's first control that takes it.
    for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if ((control->focusPolicy() & Qt::TabFocus) && control->isEnabled() && !control->isHidden()) {
            control->setFocus(Qt::TabFocusReason);
            if (auto* edit = qobject_cast<QLineEdit*>(control))
                edit->selectAll(); // typing replaces what the edit shows
            break;
        }
    }
}

void CPropertySheet::SetActivePage(int index)
{
    // An index out of range, or the index already active, changes nothing.
    if (index >= 0 && index < PageCount() && index != active_)
        Activate(index);
}

void CPropertySheet::SetWizardButtons(unsigned flags)
{
    // Posted, as the page's request to the sheet always was: it takes effect after what is
    // already queued, so a page may ask for its buttons while the sheet is still switching.
    QMetaObject::invokeMethod(this, [this, flags] {
        // wizardButtons_ changes only when the posted call runs, so WizardButtons() reports the
        // old flags until then.
        wizardButtons_ = flags;
        UpdateWizardButtons();
    }, Qt::QueuedConnection);
}

void CPropertySheet::UpdateWizardButtons()
{
    auto* back = FindControl<QPushButton>(this, IdBack);
    auto* next = FindControl<QPushButton>(this, IdNext);
    auto* finish = FindControl<QPushButton>(this, IdFinish);
    // A tabbed sheet has none of these buttons, so the update does nothing there.
    if (!back || !next || !finish)
        return;
    // Until the pages after it exist, the last page ends the wizard with Finish.
    const bool showFinish = (wizardButtons_ & wizard::Finish) || active_ == PageCount() - 1;
    back->setEnabled((wizardButtons_ & wizard::Back) != 0);
    next->setVisible(!showFinish);
    next->setEnabled((wizardButtons_ & wizard::Next) != 0);
    finish->setVisible(showFinish);
    // When shown, Finish is always enabled, whatever the Finish flag says; with three pages,
    // active page 2 and flags Back|Next, Finish is shown and Next is hidden.
    finish->setEnabled(showFinish);
    QPushButton* primary = showFinish ? finish : next;
    // The visible button of the pair becomes default and the other stops being default, so Enter
    // presses the one on screen.
    primary->setDefault(true);
    (showFinish ? next : finish)->setDefault(false);
}

void CPropertySheet::Next()
{
    CPropertyPage* page = ActivePage();
    // On the last page, or when the page refuses, the wizard stays where it is.
    if (!page || active_ + 1 >= PageCount() || !page->OnWizardNext())
        return;
    Activate(active_ + 1);
}

void CPropertySheet::Back()
{
    CPropertyPage* page = ActivePage();
    if (!page || active_ == 0 || !page->OnWizardBack())
        return;
    Activate(active_ - 1);
}

void CPropertySheet::Finish()
{
    CPropertyPage* page = ActivePage();
    // With no active page, the sheet finishes without asking any page.
    if (page && !page->OnWizardFinish())
        return;
    done(IdOk);
}

bool CPropertySheet::Apply()
{
    for (int index = 0; index < PageCount(); ++index) {
        CPropertyPage* page = Page(index);
        // A page that was never shown has no controls, so it is skipped.
        if (!page->IsCreated())
            continue;
        if (!page->OnApply()) {
            // The first page that refuses becomes current and stops the loop; pages before it have
            // already applied and left the modified set.
            SetActivePage(index);
            return false;
        }
        modified_.erase(page);
    }
    if (auto* apply = FindControl<QPushButton>(this, IdApply))
        apply->setEnabled(!modified_.empty());
    return true;
}

void CPropertySheet::Ok()
{
    // The sheet stays open when any page refuses to apply.
    if (Apply())
        done(IdOk);
}

void CPropertySheet::Cancel()
{
    for (CPropertyPage* page : pages_)
        if (page->IsCreated())
            page->OnCancel();
    done(IdCancel);
}

void CPropertySheet::PageModified(CPropertyPage* page, bool modified)
{
    // A set is used, so reporting the same page twice counts it once, and Apply stays enabled
    // while any page is modified.
    if (modified)
        modified_.insert(page);
    else
        modified_.erase(page);
    if (auto* apply = FindControl<QPushButton>(this, IdApply))
        apply->setEnabled(!modified_.empty());
}

} // namespace kvinstall::ui

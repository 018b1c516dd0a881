#pragma once
// A property sheet, as a wizard (Back, Next, Finish, Cancel; the title is the current page's
// caption) or with tabs (OK, Cancel, Apply).
#include "ui/Dialog.h"

#include <QDialog>

#include <set>
#include <string>
#include <vector>

class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace kvinstall::ui {

class CPropertyPage;

// Buttons of the sheet, named by their ids as the controls are.
inline constexpr int IdApply = 0x3021;
inline constexpr int IdBack = 0x3023;
inline constexpr int IdNext = 0x3024;
inline constexpr int IdFinish = 0x3025;

// Wizard buttons a page asks for.
namespace wizard {
inline constexpr unsigned Back = 0x1;
inline constexpr unsigned Next = 0x2;
inline constexpr unsigned Finish = 0x4;
} // namespace wizard

class CPropertySheet : public QDialog {
public:
    enum class Mode { Wizard, Tabbed };

    // A wizard has no caption of its own; its title is the current page's.
    CPropertySheet(Mode mode, std::string caption = {});

    Mode SheetMode() const { return mode_; }
    // The sheet owns its pages. Pages are added before the sheet is shown.
    void AddPage(CPropertyPage* page);
    int PageCount() const { return static_cast<int>(pages_.size()); }
    CPropertyPage* Page(int index) const { return pages_[static_cast<std::size_t>(index)]; }
    int ActiveIndex() const { return active_; }
    CPropertyPage* ActivePage() const { return active_ < 0 ? nullptr : Page(active_); }

    // Shows the first page and runs the sheet: IdOk (OK or Finish) or IdCancel.
    int DoModal();
    // Shows the first page without running the sheet (tests, screenshots).
    void Start();
    // Selects a page, as clicking its tab (or, in a wizard, as jumping to it) does.
    void SetActivePage(int index);

    // Asks for the wizard buttons; takes effect once the events posted so far are handled.
    void SetWizardButtons(unsigned flags);
    unsigned WizardButtons() const { return wizardButtons_; }

    // The buttons' actions, as their clicks run them.
    void Next();
    void Back();
    void Finish();
    bool Apply();
    void Ok();
    void Cancel();

    void PageModified(CPropertyPage* page, bool modified);

protected:
    void reject() override { Cancel(); }

private:
    QSize LargestPageSize() const;
    void BuildWizard();
    void BuildTabbed();
    void Activate(int index);
    void UpdateWizardButtons();
    QPushButton* AddButton(int id, const QString& text);

    Mode mode_;
    std::vector<CPropertyPage*> pages_;
    std::set<CPropertyPage*> modified_;
    int active_ = -1;
    unsigned wizardButtons_ = wizard::Back | wizard::Next;
    QStackedWidget* stack_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    bool started_ = false;
};

} // namespace kvinstall::ui

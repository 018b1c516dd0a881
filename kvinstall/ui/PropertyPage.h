#pragma once
// A page of a property sheet. Its controls are made and OnInitDialog runs the first time the
// page is shown, once; the sheet then calls OnSetActive each time it becomes current, and
// OnWizardNext or OnApply when the user leaves or applies it.
#include "ui/Timers.h"

#include <QWidget>

#include <string>

namespace kvinstall::ui {

class CPropertySheet;

class CPropertyPage : public QWidget {
public:
    CPropertyPage(int templateId, std::string caption, QSize dluSize);

    const std::string& Caption() const { return caption_; }
    int TemplateId() const { return templateId_; }
    bool IsCreated() const { return created_; }
    // Makes the controls and initialises the page, the first time only.
    void EnsureCreated();

    virtual bool OnSetActive() { return true; }
    // false keeps the wizard on this page.
    virtual bool OnWizardNext() { return true; }
    virtual bool OnWizardBack() { return true; }
    // The Finish button on this page; by default as Next.
    virtual bool OnWizardFinish() { return OnWizardNext(); }
    // false keeps the sheet open on this page.
    virtual bool OnApply() { return true; }
    virtual void OnCancel() {}

    void SetModified(bool modified = true);
    void UpdateData(bool save) { DoDataExchange(save); }
    CPropertySheet* Sheet() const { return sheet_; }
    Timers& PageTimers() { return timers_; }

protected:
    virtual void BuildControls() = 0;
    virtual void DoDataExchange(bool /*save*/) {}
    virtual void OnInitDialog() { UpdateData(false); }
    virtual void OnTimer(int /*id*/) {}

private:
    friend class CPropertySheet;
    int templateId_;
    std::string caption_;
    Timers timers_;
    CPropertySheet* sheet_ = nullptr;
    bool created_ = false;
};

} // namespace kvinstall::ui

#pragma once
// A modal dialog built from a dialog template: its size in dialog units, its controls made by
// BuildControls, OnInitDialog run once before it shows, and dialog data exchange.
#include "ui/Timers.h"

#include <QDialog>

#include <string>

namespace kvinstall::ui {

class CDialog : public QDialog {
public:
    CDialog(int templateId, std::string caption, QSize dluSize, QWidget* parent = nullptr);

    int TemplateId() const { return templateId_; }

    // Builds the controls (once) and runs the dialog; IdOk or IdCancel.
    int DoModal();
    // Builds the controls and initialises the dialog without running it (tests, screenshots).
    void Create();

    // Fields to controls (save false) or controls to fields (save true).
    void UpdateData(bool save);
    void EndDialog(int result);

    Timers& DialogTimers() { return timers_; }

protected:
    virtual void BuildControls() = 0;
    virtual void DoDataExchange(bool /*save*/) {}
    virtual void OnInitDialog() { UpdateData(false); }
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnTimer(int /*id*/) {}

    void reject() override { OnCancel(); }

private:
    int templateId_;
    Timers timers_;
    bool created_ = false;
};

} // namespace kvinstall::ui

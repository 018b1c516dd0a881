#pragma once
// Asks for one domain name; OK is offered only while the text looks like one.
#include "ui/Dialog.h"

#include <string>

namespace kvinstall {

class CDomainDlg : public ui::CDialog {
public:
    static constexpr int NameId = 1025;

    explicit CDomainDlg(QWidget* parent = nullptr);

    std::string DomainName;

protected:
    void BuildControls() override;
    void DoDataExchange(bool save) override;
    void OnInitDialog() override;
    void OnOK() override;

private:
    void OnNameChanged();
};

} // namespace kvinstall

#pragma once
// The wizard's second page: what the product does.
#include "ui/PropertyPage.h"

namespace kvinstall {

class CDescPage : public ui::CPropertyPage {
public:
    CDescPage();
    bool OnSetActive() override;

protected:
    void BuildControls() override;
};

} // namespace kvinstall

#pragma once
// An account's own spam threshold, as the user's settings page and the administrator's account
// page change it: through the web object (the filtering service takes it from the account itself
// or the administrator only), then read back to say what became of it.
#include "Site.h"

#include <string>

namespace korvane::web {

// Takes the form's "spamScore" (empty: the default decides again) and flashes the outcome.
void SaveAccountThreshold(PageContext& context, WebObject& object, const std::string& account);

// The account's own threshold ("" when it has none) and the default's, for a form.
void SetThresholdData(TemplateData& data, WebObject& object, const std::string& account);

} // namespace korvane::web

#pragma once
// Salvaging a quarantined message: it is delivered to the mail server after all (SMTP, with the
// mail account of the settings), and only once the server took it does the filtering service
// delete it from the quarantine.
#include "domain/config/Session.h"
#include "domain/quarantine/QuarantineReader.h"

#include <string>

namespace korvane {

class Salvage {
public:
    Salvage(Session& session, QuarantineReader& quarantine) : session_(session), quarantine_(quarantine) {}

    // Nothing happens while nobody is signed in or when an id is not a single name. A message
    // that was not delivered stays where it is, and the debug log says why.
    void Message(const std::string& messageId);

private:
    Session& session_;
    QuarantineReader& quarantine_;
};

} // namespace korvane

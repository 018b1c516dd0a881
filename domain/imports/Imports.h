#pragma once
// Imports of uploaded files: a mail server's directory export becomes account and address folders
// in the quarantine; an address book becomes friends of the session's user.
#include "domain/config/Session.h"

#include <string>

namespace korvane {

class Imports {
public:
    explicit Imports(Session& session) : session_(session) {}

    // A CSV export with an e-mail column and a "Primary Windows NT Account" column. Folders that
    // cannot be made (an existing one among them) go to the debug log only.
    void Mailboxes(const std::string& text);
    // A CSV address book with an e-mail column, or one address per line; all addresses go to the
    // filtering service in one AFD command.
    void AddressBook(const std::string& text);

private:
    Session& session_;
};

} // namespace korvane

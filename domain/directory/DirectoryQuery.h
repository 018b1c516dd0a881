#pragma once
// Accounts and addresses from a directory server over LDAP: each person's account id becomes an
// account folder in the quarantine, each of their SMTP addresses an address folder in it.
#include "domain/config/Session.h"

#include <string>

namespace korvane {

class DirectoryQuery {
public:
    explicit DirectoryQuery(Session& session) : session_(session) {}

    // Searches the whole directory, anonymously first and bound as `user` when that is refused.
    // The text for the caller when the directory refused the user id and password; empty
    // otherwise, whatever else went wrong (that goes to the debug log).
    std::string FileMailboxes(const std::string& server, const std::string& user, const std::string& password);

private:
    void FileEntry(void* connection, void* entry);

    Session& session_;
};

} // namespace korvane

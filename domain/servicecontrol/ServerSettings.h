#pragma once
// The filtering service's settings as the administration pages read and change them: values read
// from the configuration key, changes sent to the filtering service, which stores them.
#include "domain/config/Session.h"

#include <string>

namespace korvane {

class ServerSettings {
public:
    explicit ServerSettings(Session& session) : session_(session) {}

    // MailServerName, Waiting, Processing, MailUserId, MailPassword, SpamFolder or Domains (one per
    // line, each followed by ":"); empty for any other name.
    std::string Value(const std::string& name);

    void Save(const std::string& name, const std::string& value) const;
    void AddDomain(const std::string& domain) const;
    void DeleteDomain(const std::string& domain) const;
    // Sent only by the administrator, and never cut to fit: a password longer than the service
    // keeps is not sent at all.
    void SaveAdminPassword(const std::string& password) const;
    // Asks the service to look for a newer version, then reads the outcome it left in the key.
    std::string NetUpdate() const;

private:
    Session& session_;
};

} // namespace korvane

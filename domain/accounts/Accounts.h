#pragma once
// Accounts, their e-mail addresses and the per-account values. The account and address folders in
// the quarantine are the lists of accounts and addresses; every change goes to the filtering
// service.
#include "domain/config/Session.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

class Accounts {
public:
    explicit Accounts(Session& session) : session_(session) {}

    // One account per line (CR LF): the account folders' names without extension. Nothing while
    // nobody is signed in.
    std::optional<std::string> Names();
    // One address per line (CR LF): the account's address folders, an "admin" folder left out.
    // Nothing while nobody is signed in; empty when the account is not a single name.
    std::optional<std::string> Addresses(const std::string& account);

    // The per-account values as stored below the configuration key.
    static std::string AlternateServer(const std::string& userId);
    static std::string AlternatePassword(const std::string& userId); // unscrambled
    static std::int16_t SkipScanning(const std::string& userId);
    // 1 when the account gets the quarantine digest: its own choice, else the administrator's
    // default.
    static std::int16_t DigestChoice(const std::string& userId);
    // The account's own spam threshold ("6.5"); empty when it has none and the default decides.
    static std::string SpamScore(const std::string& userId);

    // Sent only while someone is signed in.
    void Add(const std::string& account) const;
    void Delete(const std::string& account) const;
    void AddAddress(const std::string& account, const std::string& address) const;
    void DeleteAddress(const std::string& account, const std::string& address) const;
    // Sent whoever is signed in, with the settings as they stand.
    void SaveAccountData(const std::string& userId, const std::string& alternateServer,
                         const std::string& alternatePassword, std::int16_t skipScanning) const;
    // 1 on, 0 off; sent only while someone is signed in (the service takes it from the account
    // itself or the administrator).
    void SaveDigestChoice(const std::string& userId, std::int16_t digest) const;
    // The account's own spam threshold, or "" for the default; sent only while someone is signed
    // in (the service takes it from the account itself or the administrator, within bounds).
    void SaveSpamScore(const std::string& userId, const std::string& score) const;

private:
    Session& session_;
};

} // namespace korvane

#pragma once
// kvweb install|uninstall (root): the one owner of the web server's setup.
//   install: the service "World Wide Web Publishing"; site 1 "Default Web Site" when there is no
//            site; the group and the web account; the account among the command port's trusted
//            accounts; the prefix's ownership and modes. Repeating it changes nothing.
//   uninstall: takes back what install added (the account and group only when install made them).
namespace kvweb {

inline constexpr const char* WebServiceName = "World Wide Web Publishing";
// Blank-separated account names that the filtering service's command port trusts.
inline constexpr const char* TrustedAccountsValue = "CommandAccounts";

int Install();
int Uninstall();

} // namespace kvweb

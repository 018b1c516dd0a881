#pragma once
// kvscan install|uninstall (root): the one owner of the scanner's setup.
//   install: the account that runs rspamd and Redis (ScanAccount, korvane-scan by default: a
//            system account with a group of its own, never in the group korvane), the service
//            "Korvane Scanner" (automatic), the folder scan/ in the prefix and the ACL entry on
//            the prefix through which the account reaches it. Repeating it changes nothing.
//   uninstall: stops and deletes the service, takes the ACL entry back and the account and its
//            group when install made them. The learned statistics in scan/ stay.
namespace kvscan {

int Install();
int Uninstall();

} // namespace kvscan

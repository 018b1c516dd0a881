#pragma once
// kvweb --list and kvweb site add|set: the administrator's view of the web server's key.
#include <string>
#include <vector>

namespace kvweb {

int ListSites();
// arguments after "site"
int SiteCommand(const std::vector<std::string>& arguments);

} // namespace kvweb

// kvweb: the service "World Wide Web Publishing". Keeps nginx serving the sites and applications
// of the web server's key, and the page host answering their pages.
#include "Install.h"
#include "SiteCommands.h"
#include "WebLog.h"
#include "WebServer.h"

#include "services/ServiceRunner.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: kvweb [--foreground]\n"
                         "       kvweb install | uninstall\n"
                         "       kvweb --list\n"
                         "       kvweb site add|set ...\n"
                         "Without arguments it runs as the service \"World Wide Web Publishing\" under kvsc.\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string mode = arguments.empty() ? "" : arguments[0];
    if (mode == "install" && arguments.size() == 1)
        return kvweb::Install();
    if (mode == "uninstall" && arguments.size() == 1)
        return kvweb::Uninstall();
    if (mode == "--list" && arguments.size() == 1)
        return kvweb::ListSites();
    if (mode == "site")
        return kvweb::SiteCommand({arguments.begin() + 1, arguments.end()});
    if (!mode.empty() && mode != "--foreground")
        return Usage();

    // The prefix is fixed here, once, before anything runs as another account.
    kvweb::WebServer server(kvweb::ResolveWebServerPaths());
    kvweb::OpenWebLog(kvweb::ResolveWebServerPaths().EventLog());
    std::signal(SIGPIPE, SIG_IGN);
    if (mode == "--foreground")
        return platform::services::RunInForeground([&] { return server.Run(); }, [&] { server.Stop(); });
    std::string name = platform::services::ServiceNameFromEnvironment();
    if (name.empty())
        name = kvweb::WebServiceName;
    return platform::services::RunService(name, [&] { return server.Run(); }, [&] { server.Stop(); });
}

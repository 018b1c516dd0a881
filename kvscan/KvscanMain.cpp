// kvscan: the service "Korvane Scanner". Keeps Debian's rspamd and Redis running for the content
// verdict and the learning, under an account of their own, configured into the prefix.
#include "Install.h"
#include "ScannerService.h"

#include "process/EventLog.h"
#include "services/ServiceRunner.h"
#include "domain/scanner/ScannerStatus.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: kvscan [--foreground]\n"
                         "       kvscan install | uninstall\n"
                         "       kvscan --render\n"
                         "Without arguments it runs as the service \"Korvane Scanner\" under kvsc.\n");
    return 2;
}

// Makes the folder and writes the configuration, as a start would, and stops there: what rspamd
// would be given can be looked at with rspamadm.
int Render(kvscan::ScannerService& scanner)
{
    std::string error;
    if (!scanner.Prepare(error)) {
        std::cerr << "kvscan --render: " << error << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string mode = arguments.empty() ? "" : arguments[0];
    if (arguments.size() > 1)
        return Usage();
    if (mode == "install")
        return kvscan::Install();
    if (mode == "uninstall")
        return kvscan::Uninstall();
    // The prefix is fixed here, once, before anything runs as another account.
    kvscan::ScannerService scanner(kvscan::ResolveScannerPaths());
    if (mode == "--render")
        return Render(scanner);
    if (!mode.empty() && mode != "--foreground")
        return Usage();
    platform::process::OpenEventLog(kvscan::ResolveScannerPaths().EventLog());
    std::signal(SIGPIPE, SIG_IGN);
    if (mode == "--foreground")
        return platform::services::RunInForeground([&] { return scanner.Run(); }, [&] { scanner.Stop(); });
    std::string name = platform::services::ServiceNameFromEnvironment();
    if (name.empty())
        name = korvane::scanner::ScannerServiceName;
    return platform::services::RunService(name, [&] { return scanner.Run(); }, [&] { scanner.Stop(); });
}

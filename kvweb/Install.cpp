#include "Install.h"
#include "WebServer.h"
#include "WebServerSettings.h"

#include "files/PathTranslation.h"
#include "prefix/Prefix.h"
#include "prefix/PrefixModes.h"
#include "registry/Registry.h"
#include "services/ServiceAccess.h"
#include "services/ServiceManager.h"
#include "domain/config/ConfigKeyNames.h"
#include "webwire/WebSites.h"

#include <algorithm>
#include <grp.h>
#include <iostream>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvweb {

namespace fs = std::filesystem;
using namespace platform;
using platform::registry::Access;
using platform::registry::Key;
using platform::registry::RootKey;

namespace {

// What install made, so that uninstall takes back exactly that.
constexpr const char* MadeAccountValue = "InstalledAccount";
constexpr const char* MadeGroupValue = "InstalledGroup";
constexpr const char* MadeSiteValue = "InstalledDefaultSite";

int RunAndWait(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool GroupExists(const std::string& name) { return ::getgrnam(name.c_str()) != nullptr; }
bool AccountExists(const std::string& name) { return ::getpwnam(name.c_str()) != nullptr; }

std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

bool Fail(const std::string& what)
{
    std::cerr << "kvweb install: " << what << "\n";
    return false;
}

bool InstallService()
{
    services::ServiceManager manager;
    if (services::ServiceManager::Open(services::ManagerAccess::All, manager) != err::Success)
        return Fail("cannot open the service manager");
    services::ServiceHandle service;
    if (manager.OpenService(WebServiceName, services::serviceAccess::QueryStatus, service) == err::Success)
        return true;
    std::string image;
    if (files::ToWindowsPath((ProgramFolder() / "kvweb").string(), image) != err::Success)
        return Fail("cannot name kvweb's path");
    const ErrorCode code = manager.CreateService(WebServiceName, WebServiceName, services::StartType::Automatic,
                                                 image, service);
    return code == err::Success || Fail("cannot create the service (error " + std::to_string(code) + ")");
}

bool InstallDefaultSite(const Key& settings)
{
    if (!webserver::ReadWebSites().empty())
        return true;
    webserver::WebSite site;
    site.description = "Default Web Site";
    site.homeFolder = "C:\\inetpub\\wwwroot";
    site.bindings.push_back(*webserver::ParseBinding(":80:"));
    if (webserver::AddWebSite(site) != err::Success)
        return Fail("cannot add the default web site");
    settings.SetDword(MadeSiteValue, site.id);
    std::string folder;
    if (files::ToLinuxPath(site.homeFolder, folder) == err::Success) {
        std::error_code ignored;
        fs::create_directories(folder, ignored);
    }
    return true;
}

bool InstallAccount(const Key& key, const WebServerSettings& settings)
{
    if (!GroupExists(settings.webGroup)) {
        if (RunAndWait({"/usr/sbin/groupadd", "--system", settings.webGroup}) != 0)
            return Fail("cannot add the group " + settings.webGroup);
        key.SetDword(MadeGroupValue, 1);
    }
    if (!AccountExists(settings.webAccount)) {
        if (RunAndWait({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                        "/usr/sbin/nologin", "--gid", settings.webGroup, settings.webAccount}) != 0)
            return Fail("cannot add the account " + settings.webAccount);
        key.SetDword(MadeAccountValue, 1);
    } else if (RunAndWait({"/usr/sbin/usermod", "--append", "--groups", settings.webGroup, settings.webAccount}) != 0) {
        return Fail("cannot put " + settings.webAccount + " into " + settings.webGroup);
    }
    return true;
}

bool TrustAccount(const std::string& account, bool trusted)
{
    Key config;
    if (Key::Create(RootKey::LocalMachine, korvane::config::KeyPath, Access::ReadWrite, config) != err::Success)
        return Fail("cannot open the configuration key");
    std::string text;
    config.QueryString(TrustedAccountsValue, 4096, text);
    std::vector<std::string> accounts = Words(text);
    const auto found = std::find(accounts.begin(), accounts.end(), account);
    if (trusted == (found != accounts.end()))
        return true;
    if (trusted)
        accounts.push_back(account);
    else
        accounts.erase(found);
    if (accounts.empty())
        return config.DeleteValue(TrustedAccountsValue) == err::Success;
    return config.SetString(TrustedAccountsValue, Joined(accounts)) == err::Success;
}

// root owns the prefix; the group reads it (and the registry) but never writes what root runs.
void SetPrefixModes(const WebServerSettings& settings)
{
    const group* webGroup = ::getgrnam(settings.webGroup.c_str());
    if (!webGroup)
        return;
    const gid_t gid = webGroup->gr_gid;
    const fs::path prefix = prefix::PrefixFolder();
    auto own = [&](const fs::path& path, mode_t mode) {
        std::error_code ignored;
        if (!fs::exists(path, ignored))
            return;
        if (::chown(path.c_str(), 0, gid) != 0 || ::chmod(path.c_str(), mode) != 0)
            std::cerr << "kvweb install: cannot set the owner and mode of " << path << "\n";
    };
    own(prefix, prefix::RootFolderMode); // setgid kept: what root makes inside stays in the group
    const std::string database = prefix::RegistryDatabasePath().string();
    for (const std::string& file : {database, database + "-wal", database + "-shm"})
        own(file, 0640);
    own(prefix / "log", 0750);
    own(prefix / "run", prefix::RootFolderMode);
    // The drive links: the web account resolves drive paths (the web object's library, the
    // quarantine) through them.
    own(prefix / "dosdevices", prefix::RootFolderMode);
    // The quarantine is the one tree the web account writes.
    Key config;
    std::string mailPath, linuxMailPath;
    if (Key::Open(RootKey::LocalMachine, korvane::config::KeyPath, Access::Read, config) == err::Success &&
        config.QueryString("MailPath", 1024, mailPath) == err::Success && !mailPath.empty() &&
        files::ToLinuxPath(mailPath, linuxMailPath) == err::Success)
        own(linuxMailPath, 02770);
}

// The page modules' own state (the used digest links): the web account's, shared with its group
// as every folder of the system is; the group korvane holds only trusted accounts.
bool InstallStateFolder(const WebServerSettings& settings)
{
    const struct passwd* account = ::getpwnam(settings.webAccount.c_str());
    const group* webGroup = ::getgrnam(settings.webGroup.c_str());
    if (!account || !webGroup)
        return Fail("cannot find the web account or its group for the state folder");
    const fs::path folder = ResolveWebServerPaths().stateFolder;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || ::chown(folder.c_str(), account->pw_uid, webGroup->gr_gid) != 0 || ::chmod(folder.c_str(), 02770) != 0)
        return Fail("cannot make the state folder " + folder.string());
    return true;
}

bool RequireRoot(const char* command)
{
    if (::geteuid() == 0)
        return true;
    std::cerr << "kvweb " << command << ": only root sets up the web server\n";
    return false;
}

} // namespace

int Install()
{
    if (!RequireRoot("install"))
        return 1;
    Key key;
    if (Key::Create(RootKey::LocalMachine, webserver::WebServerKey, Access::ReadWrite, key) != err::Success)
        return Fail("cannot create the web server's key"), 1;
    const WebServerSettings settings = ReadWebServerSettings();
    bool ok = InstallAccount(key, settings);
    ok = InstallService() && ok;
    ok = InstallDefaultSite(key) && ok;
    ok = TrustAccount(settings.webAccount, true) && ok;
    // The administration pages start and stop the filtering service through the manager's daemon.
    ok = services::SetControlAccess(korvane::config::ServiceName, settings.webAccount, services::controlRight::All) ==
             err::Success && ok;
    SetPrefixModes(settings);
    ok = InstallStateFolder(settings) && ok;
    return ok ? 0 : 1;
}

int Uninstall()
{
    if (!RequireRoot("uninstall"))
        return 1;
    Key key;
    if (Key::Open(RootKey::LocalMachine, webserver::WebServerKey, Access::ReadWrite, key) != err::Success)
        return 0;
    const WebServerSettings settings = ReadWebServerSettings();
    bool ok = true;
    services::ServiceManager manager;
    services::ServiceHandle service;
    if (services::ServiceManager::Open(services::ManagerAccess::All, manager) == err::Success &&
        manager.OpenService(WebServiceName, services::serviceAccess::All, service) == err::Success) {
        services::ServiceStatus status;
        service.Stop(status);
        ok = service.Delete() == err::Success && ok;
    }
    std::uint32_t site = 0;
    if (key.QueryDword(MadeSiteValue, site) == err::Success) {
        Key sites;
        if (Key::Open(RootKey::LocalMachine, webserver::SitesKey, Access::ReadWrite, sites) == err::Success)
            sites.DeleteTree(std::to_string(site));
        key.DeleteValue(MadeSiteValue);
    }
    ok = TrustAccount(settings.webAccount, false) && ok;
    ok = services::SetControlAccess(korvane::config::ServiceName, settings.webAccount, 0) == err::Success && ok;
    std::uint32_t made = 0;
    if (key.QueryDword(MadeAccountValue, made) == err::Success && made) {
        ok = RunAndWait({"/usr/sbin/userdel", settings.webAccount}) == 0 && ok;
        key.DeleteValue(MadeAccountValue);
    }
    if (key.QueryDword(MadeGroupValue, made) == err::Success && made) {
        ok = RunAndWait({"/usr/sbin/groupdel", settings.webGroup}) == 0 && ok;
        key.DeleteValue(MadeGroupValue);
    }
    return ok ? 0 : 1;
}

} // namespace kvweb

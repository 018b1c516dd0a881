#include "Install.h"
#include "WebServer.h"
#include "WebServerSettings.h"

#include "files/HeldFolder.h"
#include "files/PathTranslation.h"
#include "prefix/Prefix.h"
#include "prefix/PrefixModes.h"
#include "process/ChildProcess.h"
#include "registry/Registry.h"
#include "services/ServiceAccess.h"
#include "services/ServiceManager.h"
#include "domain/config/ConfigKeyNames.h"
#include "webwire/WebSites.h"

#include <algorithm>
#include <grp.h>
#include <iostream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kvweb {

namespace fs = std::filesystem;
using namespace platform;
using platform::registry::Access;
using platform::registry::Key;
using platform::process::RunAndWait;
using platform::registry::RootKey;

namespace {

// What install made, so that uninstall takes back exactly that.
constexpr const char* MadeAccountValue = "InstalledAccount";
constexpr const char* MadeGroupValue = "InstalledGroup";
constexpr const char* MadeSiteValue = "InstalledDefaultSite";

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

std::string RefusedLink(ErrorCode code)
{
    return code == err::CantResolveFilename ? ": a link is in the way, refused (the group could have put it there)" : "";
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
    // In drive C, where the group makes entries too: a link there is not followed.
    files::HeldFolder home;
    const ErrorCode code = files::HeldFolder::MakeDrivePath(site.homeFolder, prefix::SharedFolderMode, home);
    if (code == err::CantResolveFilename)
        return Fail("cannot make the default site's folder " + site.homeFolder + RefusedLink(code));
    if (code != err::Success)
        std::cerr << "kvweb install: cannot make the default site's folder " << site.homeFolder << "\n";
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

// Gives the entry `name` of a held folder root as owner, the group and `mode`; a missing one is
// left alone, a link refused.
bool Own(const files::HeldFolder& folder, const std::string& name, const fs::path& shown, gid_t gid, mode_t mode)
{
    const ErrorCode code = files::SetOwnerAndModeBelow(folder, name, 0, gid, mode);
    if (code == err::Success || code == err::FileNotFound)
        return true;
    if (code == err::CantResolveFilename)
        return Fail(shown.string() + " is a link: refused (the group could have put it there)");
    std::cerr << "kvweb install: cannot set the owner and mode of " << shown << "\n";
    return true;
}

// The folders above a folder that root walks from, from the drive's root down: one that the group
// or others may write without the sticky bit lets them rename what root walks into. Those the
// system made (root's, in the shared group) get the sticky bit; any other is named.
void KeepWayUnrenamable(const std::string& windowsPath, gid_t gid)
{
    files::WindowsPath parsed;
    if (files::ParseWindowsPath(windowsPath, parsed) != err::Success || parsed.components.empty())
        return;
    std::string way = std::string(1, static_cast<char>(parsed.drive - 'a' + 'A')) + ":";
    for (std::size_t i = 0; i + 1 < parsed.components.size(); ++i) {
        way += "\\" + parsed.components[i];
        files::HeldFolder folder;
        struct stat info {};
        if (files::HeldFolder::OpenDrivePath(way, folder) != err::Success || ::fstat(folder.Descriptor(), &info) != 0)
            return;
        const mode_t mode = info.st_mode & 07777;
        if ((mode & (S_IWGRP | S_IWOTH)) == 0 || (mode & S_ISVTX) != 0)
            continue;
        if (info.st_uid == 0 && info.st_gid == gid && (mode & S_IWOTH) == 0)
            folder.SetOwnerAndMode(static_cast<uid_t>(-1), static_cast<gid_t>(-1), mode | S_ISVTX);
        else
            std::cerr << "kvweb install: others can rename what lies in " << way << ", on the way to " << windowsPath
                      << ": give it the sticky bit (chmod +t) or take their write access\n";
    }
}

// The folder a configuration value names, for root's walks: never reached through a link.
bool OwnWalkedFolder(const char* valueName, mode_t mode, gid_t gid)
{
    Key config;
    std::string path;
    if (Key::Open(RootKey::LocalMachine, korvane::config::KeyPath, Access::Read, config) != err::Success ||
        config.QueryString(valueName, 1024, path) != err::Success || path.empty())
        return true;
    files::HeldFolder folder;
    const ErrorCode code = files::HeldFolder::OpenDrivePath(path, folder);
    if (code == err::CantResolveFilename)
        return Fail(std::string(valueName) + " " + path + " passes through a link: refused (the group could have put it there)");
    if (code != err::Success)
        return true; // not made yet
    KeepWayUnrenamable(path, gid);
    if (mode != 0 && folder.SetOwnerAndMode(0, gid, mode) != err::Success)
        std::cerr << "kvweb install: cannot set the owner and mode of " << path << "\n";
    return true;
}

// root owns the prefix; the group reads it (and the registry) but never writes what root runs,
// nor renames what root walks. Every change goes through a descriptor opened without following a
// link.
bool SetPrefixModes(const WebServerSettings& settings)
{
    const group* webGroup = ::getgrnam(settings.webGroup.c_str());
    if (!webGroup)
        return true;
    const gid_t gid = webGroup->gr_gid;
    const fs::path prefixPath = prefix::PrefixFolder();
    files::HeldFolder prefixFolder;
    if (files::HeldFolder::OpenPrefix(prefixFolder) != err::Success)
        return Fail("cannot open the prefix " + prefixPath.string());
    // The setgid bit is kept: what root makes inside stays in the group.
    if (prefixFolder.SetOwnerAndMode(0, gid, prefix::RootFolderMode) != err::Success)
        std::cerr << "kvweb install: cannot set the owner and mode of " << prefixPath << "\n";
    bool ok = true;
    const std::string database = prefix::RegistryDatabasePath().filename().string();
    for (const std::string& file : {database, database + "-wal", database + "-shm"})
        ok = Own(prefixFolder, file, prefixPath / file, gid, prefix::RegistryFileMode) && ok;
    ok = Own(prefixFolder, "log", prefixPath / "log", gid, 0750) && ok;
    ok = Own(prefixFolder, "run", prefixPath / "run", gid, prefix::RootFolderMode) && ok;
    // The drive links: the web account resolves drive paths (the web object's library, the
    // quarantine) through them.
    ok = Own(prefixFolder, "dosdevices", prefixPath / "dosdevices", gid, prefix::RootFolderMode) && ok;
    ok = Own(prefixFolder, "drive_c", prefixPath / "drive_c", gid, prefix::StickySharedFolderMode) && ok;
    // The quarantine is the one tree the web account writes; it makes account folders there.
    ok = OwnWalkedFolder(korvane::config::MailPath, prefix::StickySharedFolderMode, gid) && ok;
    // Root writes the global lists in the program folder; its mode stays as it is.
    ok = OwnWalkedFolder(korvane::config::ProgramPath, 0, gid) && ok;
    return ok;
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
    files::HeldFolder held;
    const ErrorCode code = files::HeldFolder::MakePrefixFolder(folder, 02770, held);
    if (code != err::Success || held.SetOwnerAndMode(account->pw_uid, webGroup->gr_gid, 02770) != err::Success)
        return Fail("cannot make the state folder " + folder.string() + RefusedLink(code));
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
    ok = SetPrefixModes(settings) && ok;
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

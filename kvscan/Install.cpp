/*
 * Sets up and tears down the scanner as root: a service account, search passage through the
 * prefix, scan/ with its configuration, and the service entry. Install writes a flag into the
 * scanner's registry key only when it created the account itself, and Uninstall deletes the
 * account only when that flag is present, so an account that existed before survives. Each step
 * checks what already exists before creating it, so a repeated install leaves things as they are.
 */
#include "Install.h"
#include "PrefixAccess.h"
#include "ScannerService.h"
#include "ScannerSettings.h"

#include "domain/scanner/ScannerStatus.h"
#include "files/PathTranslation.h"
#include "prefix/Prefix.h"
#include "process/ChildProcess.h"
#include "registry/Registry.h"
#include "services/ServiceManager.h"

#include <grp.h>
#include <iostream>
#include <pwd.h>
#include <unistd.h>

namespace kvscan {

namespace fs = std::filesystem;
using namespace platform;
using platform::process::RunAndWait;
using platform::registry::Access;
using platform::registry::Key;
using platform::registry::RootKey;

namespace {

// What install made, so that uninstall takes back exactly that.
constexpr const char* MadeAccountValue = "InstalledAccount";
// The group that shares the registry and the quarantine; the scanner account stays out of it.
constexpr const char* SharedGroup = "korvane";

// Always returns false, so callers can write return Fail(...) or ok || Fail(...); Install pairs it
// with the comma operator to return 1.
bool Fail(const std::string& what)
{
    std::cerr << "kvscan install: " << what << "\n";
    return false;
}

bool RequireRoot(const char* command)
{
    // Checks the effective uid, so a setuid run counts as root.
    if (::geteuid() == 0)
        return true;
    std::cerr << "kvscan " << command << ": only root sets up the scanner\n";
    return false;
}

bool InGroup(const std::string& account, const char* groupName)
{
    const group* found = ::getgrnam(groupName);
    const passwd* entry = ::getpwnam(account.c_str());
    if (!found || !entry)
        return false;
    // The primary group does not appear in gr_mem, so it is compared first; the supplementary list
    // that follows ends with a null pointer.
    if (entry->pw_gid == found->gr_gid)
        return true;
    for (char** member = found->gr_mem; *member; ++member)
        if (account == *member)
            return true;
    return false;
}

bool InstallAccount(const Key& key, const ScannerServiceSettings& settings)
{
    if (::getpwnam(settings.account.c_str())) {
        // An account that already exists is used as it is unless it is in the shared group, and
        // the made flag stays unset for it.
        if (InGroup(settings.account, SharedGroup))
            return Fail("the account " + settings.account + " is in the group " + SharedGroup +
                        ", which reads the registry and the quarantine; the scanner must not be");
        return true;
    }
    if (RunAndWait({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                    "--shell", "/usr/sbin/nologin", settings.account}) != 0)
        return Fail("cannot add the account " + settings.account);
    key.SetDword(MadeAccountValue, 1);
    return true;
}

bool InstallService()
{
    services::ServiceManager manager;
    if (services::ServiceManager::Open(services::ManagerAccess::All, manager) != err::Success)
        return Fail("cannot open the service manager");
    services::ServiceHandle service;
    // An existing service is left as it is, whatever its settings.
    if (manager.OpenService(korvane::scanner::ScannerServiceName, services::serviceAccess::QueryStatus, service) ==
        err::Success)
        return true;
    std::string image;
    // The service is given the image as a path translated by ToWindowsPath.
    if (files::ToWindowsPath((ProgramFolder() / "kvscan").string(), image) != err::Success)
        return Fail("cannot name kvscan's path");
    const ErrorCode code = manager.CreateService(korvane::scanner::ScannerServiceName,
                                                 korvane::scanner::ScannerServiceName, services::StartType::Automatic,
                                                 image, service);
    return code == err::Success || Fail("cannot create the service (error " + std::to_string(code) + ")");
}

// The folder and the way to it: root's prefix lets the account pass, scan/ is made as the service
// makes it at its start.
bool InstallFolder(const ScannerServiceSettings& settings)
{
    // Needs the account to exist already, so InstallAccount must run first; its uid names the ACL
    // entry.
    const passwd* account = ::getpwnam(settings.account.c_str());
    if (!account)
        return Fail("cannot find the account " + settings.account);
    std::string error;
    if (prefix::EnsurePrefixFolder() != err::Success)
        return Fail("cannot make the prefix " + prefix::PrefixFolder().string());
    if (!GrantPassage(prefix::PrefixFolder(), account->pw_uid, error))
        return Fail(error);
    ScannerService scanner(ResolveScannerPaths());
    if (!scanner.Prepare(error))
        return Fail(error);
    return true;
}

} // namespace

int Install()
{
    if (!RequireRoot("install"))
        return 1;
    Key key;
    if (Key::Create(RootKey::LocalMachine, korvane::scanner::ScannerKey, Access::ReadWrite, key) != err::Success)
        return Fail("cannot create the scanner's key"), 1;
    const ScannerServiceSettings settings = ReadScannerServiceSettings();
    bool ok = InstallAccount(key, settings);
    // The folder step is skipped when the account step failed, while the service is attempted
    // regardless, and any failure still makes the exit code 1.
    ok = ok && InstallFolder(settings);
    ok = InstallService() && ok;
    return ok ? 0 : 1;
}

int Uninstall()
{
    if (!RequireRoot("uninstall"))
        return 1;
    Key key;
    // No key means install never ran, so there is nothing to take back and the exit code is 0.
    if (Key::Open(RootKey::LocalMachine, korvane::scanner::ScannerKey, Access::ReadWrite, key) != err::Success)
        return 0;
    const ScannerServiceSettings settings = ReadScannerServiceSettings();
    bool ok = true;
    services::ServiceManager manager;
    services::ServiceHandle service;
    if (services::ServiceManager::Open(services::ManagerAccess::All, manager) == err::Success &&
        manager.OpenService(korvane::scanner::ScannerServiceName, services::serviceAccess::All, service) ==
            err::Success) {
        services::ServiceStatus status;
        // A failed stop does not count; only the deletion's result does.
        service.Stop(status);
        ok = service.Delete() == err::Success && ok;
    }
    // The ACL entry is revoked before userdel, since the uid can be found only while the account
    // exists.
    if (const passwd* account = ::getpwnam(settings.account.c_str())) {
        std::string error;
        if (!RevokePassage(prefix::PrefixFolder(), account->pw_uid, error)) {
            std::cerr << "kvscan uninstall: " << error << "\n";
            ok = false;
        }
    }
    std::uint32_t made = 0;
    if (key.QueryDword(MadeAccountValue, made) == err::Success && made) {
        // userdel removes the group that useradd --user-group made with it.
        ok = RunAndWait({"/usr/sbin/userdel", settings.account}) == 0 && ok;
        // The flag is removed even when userdel failed.
        key.DeleteValue(MadeAccountValue);
    }
    return ok ? 0 : 1;
}

} // namespace kvscan

// Creates quarantine folders from a directory server over LDAP; the define exposes the older
// synchronous calls of ldap.h used here. FileMailboxes connects, asks for protocol version 3 with
// time-outs, and searches the whole tree for organizationalPerson entries anonymously, binding as
// the given user and searching again only when that search is refused for lack of access. Each
// entry found goes to FileEntry, which reloads the session, reads the attributes and creates a
// folder under the quarantine root for every uid met, and under the last uid a folder for each
// mail and otherMailbox SMTP address. Only names that pass IsSingleName become folders.
#define LDAP_DEPRECATED 1
#include "domain/directory/DirectoryQuery.h"

#include "domain/base/SingleName.h"
#include "domain/log/DebugLog.h"
#include "files/Folders.h"
#include "net/Network.h"

#include <cstdio>
#include <ldap.h>
#include <functional>
#include <memory>

namespace korvane {

namespace {

// Passed through MappedPort before it reaches ldap_init.
constexpr std::uint16_t LdapPort = 389;
// Only person entries are read; other entries in the tree are never filed.
constexpr const char* PersonFilter = "(objectClass=organizationalPerson)";
// The only text FileMailboxes ever returns; it is set when the bind answers invalid credentials.
constexpr const char* InvalidCredentialsText = "The supplied user id and password invalid. Please try again.";
// A directory that never answers must not hold a web request for ever.
constexpr int ConnectSeconds = 10;
// Set as LDAP_OPT_TIMEOUT, the limit on each synchronous operation.
constexpr int OperationSeconds = 60;

// Deleter for Connection, so the connection is unbound on every way out of FileMailboxes.
struct Unbind {
    void operator()(LDAP* connection) const { ldap_unbind(connection); }
};
struct FreeMessage {
    void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
using Connection = std::unique_ptr<LDAP, Unbind>;
using SearchResult = std::unique_ptr<LDAPMessage, FreeMessage>;

// 0 when the option cannot be read, since `code` starts at 0.
int LastLdapError(LDAP* connection)
{
    int code = 0;
    ldap_get_option(connection, LDAP_OPT_RESULT_CODE, &code);
    return code;
}

// The client library here speaks LDAPv2 unless told otherwise, and current servers refuse v2
// binds; the time-outs keep a silent directory from holding a web request for ever.
void SetConnectionOptions(LDAP* connection)
{
    int version = LDAP_VERSION3;
    ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version);
    timeval network{ConnectSeconds, 0};
    timeval operation{OperationSeconds, 0};
    ldap_set_option(connection, LDAP_OPT_NETWORK_TIMEOUT, &network);
    ldap_set_option(connection, LDAP_OPT_TIMEOUT, &operation);
}

// Base "" with subtree scope, all attributes (nullptr) with their values (0); the result is stored
// even when the call fails, so a partial message is freed as well.
int Search(LDAP* connection, SearchResult& result)
{
    LDAPMessage* message = nullptr;
    const int code = ldap_search_s(connection, "", LDAP_SCOPE_SUBTREE, PersonFilter, nullptr, 0, &message);
    result.reset(message);
    return code;
}

struct EntryValues {
    std::vector<std::string> accountIds; // in the order met; the last one files the addresses
    // Filled from both mail and otherMailbox values.
    std::vector<std::string> addresses;
};

void TakeValue(const std::string& attribute, const std::string& value, EntryValues& entry)
{
    if (attribute == "uid") {
        entry.accountIds.push_back(value);
    } else if (attribute == "mail") {
        std::string address = value;
        std::erase(address, ';');
        entry.addresses.push_back(address);
    } else if (attribute == "otherMailbox") {
        const std::size_t type = value.find("smtp$");
        if (type != std::string::npos && type + 5 < value.size())
            entry.addresses.push_back(value.substr(type + 5));
    }
}

EntryValues ReadEntry(LDAP* connection, LDAPMessage* entry, const std::function<void(const std::string&)>& accountMet)
{
    EntryValues values;
    BerElement* position = nullptr;
    for (char* attribute = ldap_first_attribute(connection, entry, &position); attribute;
         attribute = ldap_next_attribute(connection, entry, position)) {
        const std::string name = attribute;
        // An attribute without values is skipped, but its name is still freed below.
        if (char** found = ldap_get_values(connection, entry, attribute)) {
            for (char** value = found; *value; ++value) {
                TakeValue(name, *value, values);
                // Every uid value gets its account folder through the callback, while only the
                // last one receives the address folders.
                if (name == "uid")
                    accountMet(*value);
            }
            ldap_value_free(found);
        }
        ldap_memfree(attribute);
    }
    // The 0 frees the BerElement without its buffer.
    if (position)
        ber_free(position, 0);
    return values;
}

// `folder` is joined to `name` as it stands, so it must already end with a separator.
void CreateIfSingleName(const std::string& folder, const std::string& name)
{
    if (IsSingleName(name))
        platform::files::CreateFolder(folder + name); // an existing folder is no error here
}

} // namespace

void DirectoryQuery::FileEntry(void* connection, void* entry)
{
    // Reloaded for each entry, so quarantineRoot is read fresh every time.
    session_.Reload();
    const std::string root = session_.settings.quarantineRoot;
    const EntryValues values = ReadEntry(static_cast<LDAP*>(connection), static_cast<LDAPMessage*>(entry),
                                         [&](const std::string& account) { CreateIfSingleName(root, account); });
    // An entry without uid, or whose last uid is empty, gets no address folders.
    if (values.accountIds.empty() || values.accountIds.back().empty())
        return;
    const std::string& account = values.accountIds.back();
    CreateIfSingleName(root, account);
    if (!IsSingleName(account))
        return;
    for (const std::string& address : values.addresses)
        CreateIfSingleName(root + account + "\\", address);
}

std::string DirectoryQuery::FileMailboxes(const std::string& server, const std::string& user, const std::string& password)
{
    std::string error;
    // When ldap_init fails nothing is searched, and the result is still empty.
    if (Connection connection{ldap_init(server.c_str(), platform::net::MappedPort(LdapPort))}) {
        SetConnectionOptions(connection.get());
        int code = ldap_connect(connection.get());
        if (code != LDAP_SUCCESS) {
            // -1 is no LDAP result code; the real one is read from the connection.
            if (code == -1)
                code = LastLdapError(connection.get());
            char line[96];
            // The code in decimal and in hex: 81 prints as "LDAP Error = 81  : 0x51".
            std::snprintf(line, sizeof line, "LDAP Error = %ld  : 0x%lx", static_cast<long>(code), static_cast<unsigned long>(code));
            DebugLog(line);
        } else {
            SearchResult result;
            code = Search(connection.get(), result);
            // Only a refusal for lack of access leads to a bind; any other failed search ends with
            // no entries filed.
            if (code == LDAP_INSUFFICIENT_ACCESS) {
                // The password goes to the bind and nowhere else.
                const int bound = ldap_simple_bind_s(connection.get(), user.c_str(), password.c_str());
                // Other bind failures leave `error` empty and go nowhere but the code.
                if (bound == LDAP_INVALID_CREDENTIALS)
                    error = InvalidCredentialsText;
                // After a failed bind `code` holds the bind's result, so the check below files
                // nothing.
                code = bound == LDAP_SUCCESS ? Search(connection.get(), result) : bound;
            }
            if (code == LDAP_SUCCESS && ldap_count_entries(connection.get(), result.get()) > 0) {
                for (LDAPMessage* entry = ldap_first_entry(connection.get(), result.get()); entry;
                     entry = ldap_next_entry(connection.get(), entry))
                    FileEntry(connection.get(), entry);
            }
        }
    }
    DebugLog("Done with LDAP process");
    return error;
}

} // namespace korvane

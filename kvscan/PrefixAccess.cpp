/*
 * Edits a folder's access ACL through libacl to add or remove a search-only entry for one user id.
 * Both directions read the ACL, locate the user's entry, change it, then recompute the mask,
 * validate and write the whole ACL back through Store; Acl frees the read ACL on every return.
 */
#include "PrefixAccess.h"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <cstring>

namespace kvscan {

namespace {

class Acl {
public:
    explicit Acl(acl_t acl) : acl_(acl) {}
    ~Acl()
    {
        if (acl_)
            acl_free(acl_);
    }
    Acl(const Acl&) = delete;
    Acl& operator=(const Acl&) = delete;
    // Returns a reference because acl_create_entry may reallocate the ACL and replace this
    // pointer.
    acl_t& Get() { return acl_; }

private:
    acl_t acl_;
};

// The entry naming this account; nullptr when there is none.
acl_entry_t FindUserEntry(acl_t acl, uid_t account)
{
    acl_entry_t entry = nullptr;
    // acl_get_entry yields 1 while there is an entry, and 0 at the end or -1 on error, either of
    // which ends the loop.
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag{};
        if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_USER)
            continue;
        auto* qualifier = static_cast<uid_t*>(acl_get_qualifier(entry));
        const bool same = qualifier && *qualifier == account;
        // acl_get_qualifier returns an allocated copy, freed before the comparison's result is
        // used.
        acl_free(qualifier);
        if (same)
            return entry;
    }
    return nullptr;
}

bool Fail(std::string& error, const std::string& what)
{
    // Reads errno, so it must follow the failing call with nothing in between.
    error = what + ": " + std::strerror(errno);
    return false;
}

// The mask bounds every named entry and the group's; recalculated, it keeps the group's own
// rights and lets the new entry's through.
bool Store(acl_t& acl, const std::filesystem::path& folder, std::string& error)
{
    if (acl_calc_mask(&acl) != 0 || acl_valid(acl) != 0)
        return Fail(error, "the ACL of " + folder.string() + " would not be valid");
    if (acl_set_file(folder.c_str(), ACL_TYPE_ACCESS, acl) != 0)
        return Fail(error, "cannot set the ACL of " + folder.string());
    return true;
}

} // namespace

bool GrantPassage(const std::filesystem::path& folder, uid_t account, std::string& error)
{
    Acl acl(acl_get_file(folder.c_str(), ACL_TYPE_ACCESS));
    if (!acl.Get())
        return Fail(error, "cannot read the ACL of " + folder.string());
    acl_entry_t entry = FindUserEntry(acl.Get(), account);
    if (!entry) {
        // An existing entry is reused, so granting twice leaves one entry.
        if (acl_create_entry(&acl.Get(), &entry) != 0 || acl_set_tag_type(entry, ACL_USER) != 0 ||
            acl_set_qualifier(entry, &account) != 0)
            return Fail(error, "cannot add to the ACL of " + folder.string());
    }
    acl_permset_t rights = nullptr;
    // The rights are cleared first, so an entry that held rwx ends as --x.
    if (acl_get_permset(entry, &rights) != 0 || acl_clear_perms(rights) != 0 || acl_add_perm(rights, ACL_EXECUTE) != 0 ||
        acl_set_permset(entry, rights) != 0)
        return Fail(error, "cannot set rights in the ACL of " + folder.string());
    return Store(acl.Get(), folder, error);
}

bool RevokePassage(const std::filesystem::path& folder, uid_t account, std::string& error)
{
    Acl acl(acl_get_file(folder.c_str(), ACL_TYPE_ACCESS));
    if (!acl.Get())
        return errno == ENOENT || Fail(error, "cannot read the ACL of " + folder.string());
    acl_entry_t entry = FindUserEntry(acl.Get(), account);
    if (!entry)
        return true;
    if (acl_delete_entry(acl.Get(), entry) != 0)
        return Fail(error, "cannot take the entry out of the ACL of " + folder.string());
    return Store(acl.Get(), folder, error);
}

} // namespace kvscan

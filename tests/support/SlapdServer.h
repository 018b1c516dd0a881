#pragma once
// A real OpenLDAP server for one test: its own configuration and database in a folder of the
// test, on a free loopback port, loaded from LDIF, stopped when the object goes.
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace testsupport {

enum class AnonymousSearch {
    Allowed,
    Refused,     // insufficient access (50); a bound user may read
    NothingSeen, // anonymous users see nothing at all
};

class SlapdServer {
public:
    SlapdServer(const std::filesystem::path& folder, const std::string& ldif, AnonymousSearch anonymous);
    ~SlapdServer();
    SlapdServer(const SlapdServer&) = delete;
    SlapdServer& operator=(const SlapdServer&) = delete;

    std::uint16_t Port() const { return port_; }
    static constexpr const char* AdminDn = "cn=admin,dc=example,dc=com";
    static constexpr const char* AdminPassword = "secret";

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace testsupport

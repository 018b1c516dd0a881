// A page module for the page host's tests: /hello answers with what it was handed, /fail fails,
// /throw throws, /held waits for the test, /crash takes the host down, /header tries to smuggle a
// header line.
#include "KorvanePageModule.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// /held?NAME tells the test that the request has come, on the abstract socket NAME (which any
// account may reach, as the page host runs as the web account), and answers once the test hangs up.
bool HeldUntilReleased(const std::string& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof address.sun_path - 1)
        return false;
    std::memcpy(address.sun_path + 1, name.data(), name.size()); // sun_path[0] == 0: abstract
    const int test = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    bool held = test >= 0 && ::connect(test, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                ::write(test, "come\n", 5) == 5;
    char ignored[16];
    while (held && ::read(test, ignored, sizeof ignored) > 0) {
    }
    if (test >= 0)
        ::close(test);
    return held;
}

int Handle(const KvPageRequest* request, KvPageResponse* response, const KvPageResponseCalls* calls)
{
    const std::string path = request->path;
    const std::string tail = path.substr(std::string(request->applicationPath).size());
    if (tail == "/fail")
        return 7;
    if (tail == "/throw")
        throw std::runtime_error("the test page threw");
    if (tail == "/crash")
        std::_Exit(9);
    if (tail == "/held" && !HeldUntilReleased(request->query))
        return 8;
    std::string body = "method=" + std::string(request->method) + "\npath=" + path + "\nquery=" + request->query +
                       "\nclient=" + request->clientAddress + "\nhttps=" + std::to_string(request->https) +
                       "\nbody=" + std::string(request->body, request->bodyLength) + "\n";
    for (std::size_t i = 0; i < request->headerCount; ++i)
        if (std::string(request->headers[i].name) == "HTTP_X_TEST")
            body += "x-test=" + std::string(request->headers[i].value) + "\n";
    calls->setStatus(response, tail == "/created" ? 201 : 200);
    calls->addHeader(response, "Content-Type", "text/plain");
    calls->addHeader(response, "X-Injected", "a\r\nSet-Cookie: evil=1");
    calls->write(response, body.data(), body.size());
    return 0;
}

#ifndef TEST_PAGE_INTERFACE_VERSION
#define TEST_PAGE_INTERFACE_VERSION KV_PAGE_INTERFACE_VERSION
#endif
const KvPageModule Module = {TEST_PAGE_INTERFACE_VERSION, Handle};

} // namespace

extern "C" KV_PAGE_MODULE_EXPORT const KvPageModule* KvPageModuleEntry(void) { return &Module; }

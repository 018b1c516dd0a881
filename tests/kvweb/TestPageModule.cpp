// A page module for the page host's tests: /hello answers with what it was handed, /fail fails,
// /throw throws, /slow takes a while, /crash takes the host down, /header tries to smuggle a header line.
#include "KorvanePageModule.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <string>

namespace {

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
    if (tail == "/slow")
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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

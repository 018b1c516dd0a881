/*
 * Turns one FastCGI request into a KvPageRequest, runs the application's page module on it and
 * writes the answer back. The handler fills a KvPageResponse only through ResponseCalls, and
 * nothing reaches the client until it returns 0. Then Answer writes the status, headers and body
 * in one go. A handler that fails or throws leaves only AnswerFailure's 500 page.
 */
#include "PageRequest.h"
#include "WebLog.h"
#include "ascii/Ascii.h"

#include <cstring>
#include <string>
#include <vector>

// The host's side of the response that a page module fills.
struct KvPageResponse {
    int status = 200;
    std::string headers;
    std::string body;
};

namespace kvweb {

namespace {

constexpr std::size_t BodyLimit = 64u << 20; // nginx holds uploads to its own, smaller limit

bool HasLineBreak(const char* text) { return !text || std::strpbrk(text, "\r\n") != nullptr; }

const KvPageResponseCalls ResponseCalls = {
    [](KvPageResponse* response, int status) {
        // A status outside 100 to 999 is ignored, which keeps the last one accepted (200 at
        // first).
        if (status >= 100 && status <= 999)
            response->status = status;
    },
    [](KvPageResponse* response, const char* name, const char* value) {
        // A header is dropped when its name or value is null or holds CR or LF, when its name is
        // empty or holds a colon, or when it is Content-Length or Status in any case.
        if (HasLineBreak(name) || HasLineBreak(value) || !*name || std::strchr(name, ':') ||
            platform::ascii::EqualIgnoringCase(name, "Content-Length") || platform::ascii::EqualIgnoringCase(name, "Status"))
            return;
        response->headers.append(name).append(": ").append(value).append("\r\n");
    },
    [](KvPageResponse* response, const char* data, std::size_t length) {
        if (data && length > 0)
            response->body.append(data, length);
    },
};

std::string Parameter(const FCGX_Request& request, const char* name)
{
    const char* value = FCGX_GetParam(name, request.envp);
    return value ? value : "";
}

std::string ReadBody(FCGX_Request& request)
{
    // A CONTENT_LENGTH that is absent or not a number reads as 0 and gives an empty body. The body
    // is capped at BodyLimit and read in pieces of at most 1 MiB. A stream that ends early stops
    // the loop, and the body is cut to what arrived; 3000000 bytes come in reads of 1048576,
    // 1048576 and 902848.
    const unsigned long long length = std::strtoull(Parameter(request, "CONTENT_LENGTH").c_str(), nullptr, 10);
    std::string body(std::min<unsigned long long>(length, BodyLimit), '\0');
    std::size_t got = 0;
    while (got < body.size()) {
        const int read = FCGX_GetStr(body.data() + got, static_cast<int>(std::min<std::size_t>(body.size() - got, 1 << 20)),
                                     request.in);
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    body.resize(got);
    return body;
}

void Answer(FCGX_Request& request, const KvPageResponse& response)
{
    std::string head = "Status: " + std::to_string(response.status) + "\r\n" + response.headers;
    // The default type is added only when neither of these two spellings appears anywhere in the
    // headers.
    if (response.headers.find("Content-Type:") == std::string::npos &&
        response.headers.find("content-type:") == std::string::npos)
        head += "Content-Type: text/html; charset=utf-8\r\n";
    // A known length lets nginx pass the page on without chunking it.
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
    FCGX_PutStr(head.data(), static_cast<int>(head.size()), request.out);
    FCGX_PutStr(response.body.data(), static_cast<int>(response.body.size()), request.out);
}

void AnswerFailure(FCGX_Request& request)
{
    // A fresh response, so nothing the handler wrote reaches the failure page.
    KvPageResponse failure;
    failure.status = 500;
    failure.headers = "Content-Type: text/plain; charset=utf-8\r\n";
    failure.body = "Internal Server Error\n";
    Answer(request, failure);
}

} // namespace

void ServePageRequest(FCGX_Request& request, PageModuleCache& modules)
{
    const std::string method = Parameter(request, "REQUEST_METHOD");
    const std::string path = Parameter(request, "DOCUMENT_URI");
    const std::string query = Parameter(request, "QUERY_STRING");
    const std::string applicationPath = Parameter(request, "KORVANE_APP_PATH");
    const std::string folder = Parameter(request, "KORVANE_APP_FOLDER");
    const std::string client = Parameter(request, "REMOTE_ADDR");
    const std::string where = method + " " + path;

    std::string error;
    // Without KORVANE_APP_FOLDER no module is looked up and error stays empty.
    const KvPageModule* module = folder.empty() ? nullptr : modules.Find(folder, error);
    if (!module) {
        WebLog(where + ": page module of " + folder + " refused: " + error);
        AnswerFailure(request);
        return;
    }

    // The copies in headerText are kept because each KvPageHeader points into them. The list is
    // complete before any pointer is taken, and the '=' is overwritten in place, so no string
    // moves afterwards; HTTP_COOKIE=a=b splits at its first '=' into HTTP_COOKIE and a=b.
    std::vector<std::string> headerText;
    for (char** variable = request.envp; *variable; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind("HTTP_", 0) == 0 || entry.rfind("CONTENT_TYPE=", 0) == 0 || entry.rfind("CONTENT_LENGTH=", 0) == 0)
            headerText.push_back(entry);
    }
    std::vector<KvPageHeader> headers;
    for (std::string& entry : headerText) {
        const std::size_t equals = entry.find('=');
        entry[equals] = '\0';
        headers.push_back({entry.c_str(), entry.c_str() + equals + 1});
    }
    const std::string body = ReadBody(request);
    const KvPageRequest page{method.c_str(),  path.c_str(),   query.c_str(),     applicationPath.c_str(),
                             folder.c_str(),  headers.data(), headers.size(),    body.data(),
                             body.size(),     client.c_str(), Parameter(request, "HTTPS").empty() ? 0 : 1};
    KvPageResponse response;
    int result = 0;
    // Catching everything here keeps an exception from unwinding into the host's accept loop.
    try {
        result = module->handle(&page, &response, &ResponseCalls);
    } catch (const std::exception& failure) {
        WebLog(where + ": the page handler threw: " + failure.what());
        AnswerFailure(request);
        return;
    } catch (...) {
        WebLog(where + ": the page handler threw");
        AnswerFailure(request);
        return;
    }
    if (result != 0) {
        WebLog(where + ": the page handler failed with " + std::to_string(result));
        AnswerFailure(request);
        return;
    }
    Answer(request, response);
}

} // namespace kvweb

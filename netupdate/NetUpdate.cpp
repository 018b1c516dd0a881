/*
 * Asks an update server for a product's version document and turns the answer into one English
 * sentence, kept per thread. NetUpdateCheck runs the check and stores the sentence, and
 * NetUpdateOutcome then copies it out, which must happen on the same thread. Ask fetches the
 * address with libcurl: no redirects, certificates verified, a few seconds at most, and a body
 * capped at MaximumDocumentBytes.
 */
#include "NetUpdate.h"

#include "UpdateServerAddress.h"
#include "VersionDocument.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace netupdate {

namespace {

// A version document is a few lines; anything longer is not one.
constexpr std::size_t MaximumDocumentBytes = 4096;
constexpr long ConnectSeconds = 3;
constexpr long TotalSeconds = 5;

// Each thread sees only its own last outcome; a thread that never ran a check reads an empty text.
thread_local std::string lastOutcome;

struct EasyHandleCloser {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleCloser>;

// libcurl's write callback. Returning fewer bytes than given aborts the transfer with
// CURLE_WRITE_ERROR; with 4000 bytes kept, a further 200 would make 4200 > 4096 and end it.
size_t KeepBody(char* data, size_t size, size_t count, void* target)
{
    auto& body = *static_cast<std::string*>(target);
    const size_t bytes = size * count;
    if (body.size() + bytes > MaximumDocumentBytes)
        return 0; // ends the transfer with a write error
    body.append(data, bytes);
    return bytes;
}

struct Answer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

Answer Ask(const std::string& address)
{
    static std::once_flag initialised;
    // Global initialisation runs once, whichever thread asks first, before any easy handle is
    // made.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Answer answer;
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        answer.code = CURLE_FAILED_INIT;
        return answer;
    }
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed, so it ends up reported as its 3xx status.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, TotalSeconds);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "netupdate/1.0");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    answer.code = curl_easy_perform(curl);
    // When no response arrived, the status stays 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

std::string CheckForUpdate(const std::string& product, const std::string& version, const std::string& updateServer)
{
    if (updateServer.empty())
        return "No update server is configured.";
    const auto address = VersionDocumentAddress(updateServer, product);
    if (!address)
        return "The update server setting is not a host name or an http(s) address.";
    const Answer answer = Ask(*address);
    if (answer.code == CURLE_WRITE_ERROR)
        return "The update server's answer is too long to be a version document.";
    if (answer.code != CURLE_OK)
        return "Could not reach the update server " + updateServer + ": " + curl_easy_strerror(answer.code) + ".";
    if (answer.status != 200)
        return "The update server " + updateServer + " answered with status " + std::to_string(answer.status) + ".";
    const auto document = ParseVersionDocument(answer.body);
    if (!document)
        return "The update server's answer is not a version document.";
    if (document->product != product)
        return "The update server answered for another product.";
    // An unreadable local version, or a document version that does not compare higher, is reported
    // as up to date.
    if (!IsDottedVersion(version) || CompareVersions(document->version, version) <= 0)
        return product + " " + version + " is up to date.";
    if (document->address.empty())
        return "A newer version " + document->version + " of " + product + " is available.";
    return "A newer version " + document->version + " of " + product + " is at " + document->address + ".";
}

} // namespace

} // namespace netupdate

extern "C" int NetUpdateCheck(const char* product, const char* version, const char* updateServer, int)
{
    try {
        netupdate::lastOutcome =
            netupdate::CheckForUpdate(product ? product : "", version ? version : "", updateServer ? updateServer : "");
    } catch (...) {
        netupdate::lastOutcome = "The update check failed.";
    }
    return 0;
}

extern "C" size_t NetUpdateOutcome(char* buffer, size_t size)
{
    const std::string& outcome = netupdate::lastOutcome;
    if (buffer && size > 0) {
        const size_t copied = outcome.size() < size - 1 ? outcome.size() : size - 1;
        std::memcpy(buffer, outcome.data(), copied);
        buffer[copied] = '\0';
    }
    return outcome.size();
}

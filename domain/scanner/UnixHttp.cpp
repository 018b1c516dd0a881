/*
 * Carries out one HTTP exchange over a Unix socket with libcurl and turns the outcome into an
 * HttpAnswer. HeldSocket opens the socket file by descriptor and hands libcurl its /proc/self/fd
 * name instead of the caller's path. Collect caps the body as it arrives, and Failure builds the
 * error answers. The steps run in order: hold the socket, initialise libcurl once, build the
 * header list, set the options, perform the exchange, then map the libcurl code to a Transport.
 */
#include "domain/scanner/internal/UnixHttp.h"
#include "domain/scanner/ScannerClient.h"
#include "system/System.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::scanner {

namespace {

// A socket file held by descriptor, never a link: its /proc/self/fd name reaches that very inode.
class HeldSocket {
public:
    explicit HeldSocket(const std::filesystem::path& path) : socket_(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))
    {
        struct stat status{};
        // A symbolic link opened with O_PATH | O_NOFOLLOW gives a descriptor to the link itself,
        // which fstat does not report as a socket, so the descriptor is dropped and IsOpen turns
        // false.
        if (socket_.IsOpen() && (::fstat(socket_.Get(), &status) != 0 || !S_ISSOCK(status.st_mode)))
            socket_.Reset();
    }

    bool IsOpen() const { return socket_.IsOpen(); }
    // This name leads to the inode only while socket_ stays open, so the HeldSocket must outlive
    // the transfer that connects through it.
    std::string Name() const { return "/proc/self/fd/" + std::to_string(socket_.Get()); }

private:
    platform::system::Descriptor socket_;
};

struct CurlHandle {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlList {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Collected {
    std::string body;
    std::size_t largest = 0;
    bool tooLong = false;
};

// Returning fewer bytes than offered makes libcurl abort the transfer with an error code, so
// tooLong records why it stopped. For example, with largest 1000, 900 bytes held and a 200-byte
// chunk, 1100 > 1000, so nothing is appended.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& collected = *static_cast<Collected*>(context);
    const std::size_t bytes = size * count;
    if (collected.body.size() + bytes > collected.largest) {
        collected.tooLong = true;
        return 0; // ends the transfer
    }
    collected.body.append(data, bytes);
    return bytes;
}

void InitialiseCurlOnce()
{
    static std::once_flag once;
    // call_once makes the global initialisation run a single time, even when several threads make
    // their first exchange at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpAnswer Failure(Transport transport, std::string problem) { return {transport, std::move(problem), 0, {}}; }

} // namespace

HttpAnswer ExchangeOverUnixSocket(const std::filesystem::path& socket, std::string_view target,
                                  const std::vector<std::string>& headers, std::string_view body, bool post,
                                  std::chrono::milliseconds limit, std::size_t largestBody)
{
    const HeldSocket held(socket);
    if (!held.IsOpen())
        return Failure(Transport::Unreachable, "no scanner socket at " + socket.string());
    InitialiseCurlOnce();
    const std::unique_ptr<CURL, CurlHandle> curl(curl_easy_init());
    if (!curl)
        return Failure(Transport::Unreachable, "libcurl cannot start an exchange");
    std::unique_ptr<curl_slist, CurlList> list;
    // Each append is given the list's current head and returns the new head, which the pointer
    // takes back, so one curl_slist_free_all frees every entry.
    for (const std::string& header : headers)
        list.reset(curl_slist_append(list.release(), header.c_str()));
    // rspamd needs no 100-continue round trip.
    list.reset(curl_slist_append(list.release(), "Expect:"));
    Collected collected;
    collected.largest = largestBody;
    const std::string name = held.Name();
    // Only the Host header and the request target come from this URL; the connection itself goes
    // to the socket.
    const std::string url = "http://localhost" + std::string(target);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_UNIX_SOCKET_PATH, name.c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
    // Stops libcurl from using signals for its timeout, since those would reach the whole process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    if (post) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // libcurl reads the body from this pointer during the exchange without copying it, and the
        // explicit size lets a string_view that is not NUL-terminated be sent whole.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    const CURLcode code = curl_easy_perform(handle);
    // Checked before the code, because the abort from Collect comes back as an ordinary write
    // error and would otherwise read as a generic failure.
    if (collected.tooLong)
        return Failure(Transport::BadAnswer, "the scanner's answer is longer than " + std::to_string(largestBody) + " bytes");
    if (code == CURLE_OPERATION_TIMEDOUT)
        return Failure(Transport::TimedOut, "no answer from the scanner within " + std::to_string(limit.count()) + " ms");
    if (code == CURLE_COULDNT_CONNECT)
        return Failure(Transport::Unreachable, "the scanner refuses connections at " + socket.string());
    if (code != CURLE_OK)
        return Failure(Transport::BadAnswer, std::string("exchange with the scanner failed: ") + curl_easy_strerror(code));
    HttpAnswer answer{Transport::Answered, {}, 0, std::move(collected.body)};
    // Any HTTP status, 4xx and 5xx included, counts as Answered, and the caller judges it.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

} // namespace korvane::scanner

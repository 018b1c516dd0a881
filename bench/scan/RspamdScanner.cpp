/*
 * Builds a private rspamd configuration tree in a folder, starts redis-server and then rspamd on
 * Unix sockets as child processes, and talks to rspamd's HTTP workers through libcurl. Render
 * writes the tree: the offline files into local.d, overrides for sockets, logging and the pattern
 * cache, a redis.conf, and then each settings folder laid on top, refusing any file name already
 * written. The constructor waits for redis's socket before starting rspamd, and for both of
 * rspamd's sockets before returning. CheckAll posts to the normal worker's socket, while LearnAll
 * and SymbolGroups use the controller's.
 */
#include "RspamdScanner.h"

#include "Children.h"
#include "Concurrently.h"

#include <algorithm>
#include <curl/curl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace scanbench {

namespace {

namespace fs = std::filesystem;

// What the filtering service tells rspamd of an SMTP client; the bench sends from loopback, as
// the gateway's own bench will.
constexpr const char* ClientAddress = "127.0.0.1";
// These are sent as the Helo and Rcpt headers with every check and every lesson, the same for all
// messages.
constexpr const char* ClientHelo = "localhost";
constexpr const char* Recipient = "user@example.com";

// Creates the parent folder first, so a path like override.d/options.inc needs no earlier mkdir. A
// failed open or write throws.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Copies local.d/ and override.d/ of `from` into `etc`; a file already laid is a conflict.
void Lay(const fs::path& from, const fs::path& etc, const char* part)
{
    // A settings folder without this part is skipped, so a folder may carry only local.d/ or only
    // override.d/.
    if (!fs::is_directory(from / part))
        return;
    for (const auto& entry : fs::directory_iterator(from / part)) {
        const fs::path target = etc / part / entry.path().filename();
        // The check covers the files Render wrote itself and those laid by earlier settings
        // folders. Two sources can therefore never set the same file, and the order of `settings`
        // never decides which one wins; for example, a folder bringing its own
        // override.d/logging.inc throws here.
        if (fs::exists(target))
            throw std::runtime_error(target.filename().string() + " is laid twice (" + from.string() + ")");
        fs::copy_file(entry.path(), target);
    }
}

// The offline files and Render's own files are placed before any settings are laid, so Lay's
// existence check sees all of them.
void Render(const fs::path& folder, const fs::path& offline, const std::vector<fs::path>& settings, const fs::path& hsCache)
{
    const fs::path etc = folder / "etc";
    for (const char* part : {"local.d", "override.d"})
        fs::create_directories(etc / part);
    for (const char* sub : {"db", "run", "log"})
        fs::create_directories(folder / sub);
    for (const auto& entry : fs::directory_iterator(offline))
        fs::copy_file(entry.path(), etc / "local.d" / entry.path().filename());
    const std::string run = (folder / "run").string();
    // Each worker listens on a socket under run/ with mode 0600 and a count of one. ${WWWDIR} is
    // left for rspamd to expand.
    Write(etc / "override.d/worker-normal.inc", "bind_socket = \"" + run + "/normal.sock mode=0600\";\ncount = 1;\n");
    Write(etc / "override.d/worker-controller.inc",
          "bind_socket = \"" + run + "/controller.sock mode=0600\";\ncount = 1;\nstatic_dir = \"${WWWDIR}\";\n");
    // Proxy and fuzzy workers are disabled, so rspamd starts only the normal and controller
    // listeners configured above.
    Write(etc / "override.d/worker-proxy.inc", "enabled = false;\n");
    Write(etc / "override.d/worker-fuzzy.inc", "enabled = false;\n");
    Write(etc / "override.d/logging.inc", "type = \"file\";\nfilename = \"" + (folder / "log/rspamd.log").string() + "\";\nlevel = \"notice\";\n");
    // This points rspamd at the same socket path that the redis.conf below tells redis-server to
    // open.
    Write(etc / "local.d/redis.conf", "servers = \"" + run + "/redis.sock\";\n");
    Write(etc / "override.d/options.inc", "hs_cache_dir = \"" + hsCache.string() + "\";\n");
    // port 0 turns off TCP, and save "" with appendonly no keeps redis off the disk, so learned
    // statistics last only as long as this redis-server. daemonize no keeps redis in the
    // foreground as the child process itself.
    Write(folder / "redis.conf", "port 0\nunixsocket " + run + "/redis.sock\nunixsocketperm 600\ndir " + (folder / "db").string() +
                                     "\ndaemonize no\nsave \"\"\nappendonly no\n");
    for (const fs::path& setting : settings)
        for (const char* part : {"local.d", "override.d"})
            Lay(setting, etc, part);
}

// This is libcurl's write callback: it appends each chunk to the string passed as WRITEDATA and
// reports the whole size as taken. Returning less would make curl abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* into)
{
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// One HTTP client on a Unix socket, kept by one thread.
class SocketClient {
public:
    // One easy handle is made here and reset before each request, instead of opening a new one per
    // message.
    explicit SocketClient(const fs::path& socket) : curl_(curl_easy_init()), socket_(socket.string())
    {
        if (curl_ == nullptr)
            throw std::runtime_error("curl_easy_init failed");
    }
    ~SocketClient()
    {
        curl_easy_cleanup(curl_);
    }
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    std::string Get(const std::string& path, std::string& error)
    {
        // A null post pointer leaves curl on its default GET.
        return Send(path, nullptr, {}, {}, error);
    }

    // POSTs `body` to `path` with `headers`; the reply body, or empty with `error` set.
    std::string Post(const std::string& path, const std::vector<std::string>& headers, const std::string& body, std::string& error)
    {
        // A non-null post pointer makes the request a POST, even when the body is empty.
        return Send(path, &body, headers, body, error);
    }

private:
    std::string Send(const std::string& path, const std::string* post, const std::vector<std::string>& headers, const std::string& body,
                     std::string& error)
    {
        // The header list must outlive curl_easy_perform, so it is freed only after the transfer.
        curl_slist* list = nullptr;
        for (const std::string& header : headers)
            list = curl_slist_append(list, header.c_str());
        std::string reply;
        // Reset clears the previous request's options, such as POSTFIELDS left over from a POST,
        // before this request is set up.
        curl_easy_reset(curl_);
        curl_easy_setopt(curl_, CURLOPT_UNIX_SOCKET_PATH, socket_.c_str());
        // With a Unix socket path the host in the URL is not used for connecting; the path picks
        // the endpoint.
        curl_easy_setopt(curl_, CURLOPT_URL, ("http://localhost" + path).c_str());
        if (post != nullptr) {
            // POSTFIELDS does not copy the data, so `body` must stay alive until curl_easy_perform
            // returns, which holds for a caller's argument.
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
        // A request running past 60 seconds fails with a timeout error instead of holding its
        // worker forever.
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
        const CURLcode code = curl_easy_perform(curl_);
        // The status is read even when the transfer fails; curl reports 0 when no response
        // arrived.
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status_);
        curl_slist_free_all(list);
        // Only transport errors set `error`. An HTTP error status still returns its body, leaving
        // the caller to judge it.
        if (code != CURLE_OK) {
            error = curl_easy_strerror(code);
            return {};
        }
        return reply;
    }

public:
    // The HTTP status of the last reply.
    long Status() const { return status_; }

private:
    // The handle is owned by this object and freed in the destructor; copying is deleted so it is
    // freed only once.
    CURL* curl_;
    std::string socket_;
    // Updated by every Send, so LearnAll can tell a 204 reply from the others.
    long status_ = 0;
};

// These headers describe the SMTP envelope for rspamd, with the message name as the Queue-Id. From
// is left out when the message has no sender.
std::vector<std::string> CheckHeaders(const Message& message)
{
    std::vector<std::string> headers{std::string("IP: ") + ClientAddress, std::string("Helo: ") + ClientHelo,
                                     std::string("Rcpt: ") + Recipient, "Queue-Id: " + message.name};
    if (!message.sender.empty())
        headers.push_back("From: " + message.sender);
    return headers;
}

} // namespace

RspamdScanner::RspamdScanner(const fs::path& folder, const fs::path& offline, const std::vector<fs::path>& settings,
                             const fs::path& hsCache)
    : folder_(folder)
{
    // The static initializer runs curl_global_init once per process, and every constructor checks
    // its stored result.
    static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!curlReady)
        throw std::runtime_error("curl_global_init failed");
    Render(folder, offline, settings, hsCache);
    HandToPeers(folder);
    // The pattern cache lives outside the work folder, so it is created and handed over separately
    // and is kept between scanners and runs.
    fs::create_directories(hsCache);
    HandToPeers(hsCache);
    redis_ = std::make_unique<ServerChild>(AsPeer({"/usr/bin/redis-server", (folder / "redis.conf").string()}), folder / "log/redis.out");
    // redis must be listening before rspamd starts, because local.d/redis.conf points rspamd at
    // its socket.
    if (!WaitForSocket(folder / "run/redis.sock", 30, *redis_))
        throw std::runtime_error("redis-server did not start; see " + (folder / "log/redis.out").string());
    // rspamd reads the system rspamd.conf with LOCAL_CONFDIR aimed at the rendered etc/, so the
    // local.d and override.d files written above take effect. DBDIR, RUNDIR and LOGDIR keep its
    // files inside the folder, and -f keeps it in the foreground.
    rspamd_ = std::make_unique<ServerChild>(AsPeer({"/usr/bin/rspamd", "-f", "-c", "/etc/rspamd/rspamd.conf",
                                                    "--var=LOCAL_CONFDIR=" + (folder / "etc").string(),
                                                    "--var=DBDIR=" + (folder / "db").string(),
                                                    "--var=RUNDIR=" + (folder / "run").string(),
                                                    "--var=LOGDIR=" + (folder / "log").string()}),
                                            folder / "log/rspamd.out");
    // A cold pattern cache is compiled first, which takes a minute or more on a busy machine.
    for (const char* socket : {"run/normal.sock", "run/controller.sock"})
        if (!WaitForSocket(folder / socket, 600, *rspamd_))
            throw std::runtime_error("rspamd did not start; see " + (folder / "log").string());
}

RspamdScanner::~RspamdScanner() = default;

// Parses without throwing on bad JSON. A reply that is not an object with a score, such as the
// empty body after a transport error, gives answered false; an "error" field is copied as dumped
// JSON, so it keeps its quotes. Symbols come from the object keyed by symbol name, each score
// defaulting to 0.
ScanResult RspamdScanner::ParseCheckReply(const std::string& reply)
{
    ScanResult result;
    const auto json = nlohmann::json::parse(reply, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("score")) {
        result.error = json.is_object() && json.contains("error") ? json["error"].dump() : "unreadable reply";
        return result;
    }
    result.answered = true;
    result.score = json["score"].get<double>();
    result.action = json.value("action", "");
    if (json.contains("symbols"))
        for (const auto& [name, symbol] : json["symbols"].items())
            result.symbols[name] = symbol.value("score", 0.0);
    return result;
}

// Each result is stored at its message's index, so the results keep the order of `messages`
// whatever order the requests finish in.
std::vector<ScanResult> RspamdScanner::CheckAll(const std::vector<const Message*>& messages, int concurrency, double& seconds) const
{
    std::vector<ScanResult> results(messages.size());
    const fs::path socket = folder_ / "run/normal.sock";
    seconds = Concurrently(messages.size(), concurrency, [&] {
        // Each factory call makes its own SocketClient, so a curl handle is never shared between
        // tasks. The shared_ptr lets the returned lambda be copied while the handle stays single.
        auto client = std::make_shared<SocketClient>(socket);
        return [client, &messages, &results](std::size_t index) {
            std::string error;
            const std::string reply = client->Post("/checkv2", CheckHeaders(*messages[index]), messages[index]->text, error);
            // A transport error leaves a default result with only `error` set, so answered stays
            // false.
            results[index] = error.empty() ? ParseCheckReply(reply) : ScanResult{};
            if (!error.empty())
                results[index].error = error;
        };
    });
    return results;
}

// Kind::Spam goes to /learnspam and every other kind to /learnham. Each outcome starts as Failed
// and becomes Learned only on a JSON object with success true, or AlreadyKnown on a 204 or a reply
// mentioning "already learned".
LearnCounts RspamdScanner::LearnAll(const std::vector<const Message*>& messages, int concurrency) const
{
    std::vector<LearnOutcome> outcomes(messages.size(), LearnOutcome::Failed);
    const fs::path socket = folder_ / "run/controller.sock";
    Concurrently(messages.size(), concurrency, [&] {
        auto client = std::make_shared<SocketClient>(socket);
        return [client, &messages, &outcomes](std::size_t index) {
            const Message& message = *messages[index];
            std::string error;
            const std::string reply =
                client->Post(message.kind == Kind::Spam ? "/learnspam" : "/learnham", CheckHeaders(message), message.text, error);
            // The empty reply of a failed request parses as discarded, so it can never pass as
            // success.
            const auto json = nlohmann::json::parse(reply, nullptr, false);
            if (error.empty() && json.is_object() && json.value("success", false))
                outcomes[index] = LearnOutcome::Learned;
            // Refused as learned before, or as already classified surely enough by the statistics
            // (the controller answers that with 204 and no text).
            else if (client->Status() == 204 || reply.find("already learned") != std::string::npos)
                outcomes[index] = LearnOutcome::AlreadyKnown;
        };
    });
    // Every outcome is exactly one of the three values, so the counts always add up to the number
    // of messages.
    LearnCounts counts;
    counts.learned = static_cast<std::size_t>(std::count(outcomes.begin(), outcomes.end(), LearnOutcome::Learned));
    counts.known = static_cast<std::size_t>(std::count(outcomes.begin(), outcomes.end(), LearnOutcome::AlreadyKnown));
    counts.failed = static_cast<std::size_t>(std::count(outcomes.begin(), outcomes.end(), LearnOutcome::Failed));
    return counts;
}

} // namespace scanbench

namespace scanbench {

// The controller's /symbols reply is an array of groups, each with its rules, and every rule's
// symbol is mapped to its group name and weight. A symbol listed in two groups keeps the later
// one, and a rule without a symbol name is stored under the empty key.
std::map<std::string, std::pair<std::string, double>> RspamdScanner::SymbolGroups() const
{
    SocketClient client(folder_ / "run/controller.sock");
    std::string error;
    const auto json = nlohmann::json::parse(client.Get("/symbols", error), nullptr, false);
    std::map<std::string, std::pair<std::string, double>> groups;
    // A transport failure leaves the body empty, which does not parse as an array, so `error` then
    // explains the throw.
    if (!json.is_array())
        throw std::runtime_error("rspamd gave no symbol list: " + error);
    for (const auto& group : json)
        for (const auto& rule : group.value("rules", nlohmann::json::array()))
            groups[rule.value("symbol", "")] = {group.value("group", ""), rule.value("weight", 0.0)};
    return groups;
}

} // namespace scanbench

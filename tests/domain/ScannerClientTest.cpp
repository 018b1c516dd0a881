// The scanner's client against a scripted Unix socket: what it sends (the envelope as headers,
// nothing an SMTP client could turn into a header of its own), how each way of failing is told
// apart from rspamd's own answers, and that a link in the socket's place leads nowhere.
#include "domain/scanner/ScannerClient.h"
#include "support/TempPrefix.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace korvane::scanner;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Answers each connection's request with `answer` (or holds it unanswered when empty) and keeps
// what it received.
class UnixResponder {
public:
    // Binds a Unix stream socket at path and serves it from a background thread; a bind or listen
    // failure is recorded as a test failure, but the thread still starts.
    UnixResponder(const fs::path& path, std::string answer) : answer_(std::move(answer))
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf truncates a path longer than sun_path instead of writing past it.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
            ADD_FAILURE() << "cannot listen on " << path;
        thread_ = std::thread([this] { Serve(); });
    }
    // stopping_ is set first so that Serve and ReadRequest leave their 50 ms poll loops, including
    // the hold for an empty answer, and join returns; the listener is closed only once the thread
    // using it has ended.
    ~UnixResponder()
    {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }

    // Copies under the lock because the serving thread appends to received_ at the same time.
    std::string Received() const
    {
        std::lock_guard lock(guard_);
        return received_;
    }
    // Counts accepted connections, which lets a test prove that nothing connected at all.
    int Connections() const { return connections_; }

private:
    // Handles one connection at a time: reads a whole request, records it, then writes the
    // scripted answer once. With an empty answer it holds the connection without replying until
    // the responder is destroyed, which the client sees as a timeout.
    void Serve()
    {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            // The 50 ms poll keeps the loop checking stopping_ instead of blocking in accept.
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            ++connections_;
            std::string request = ReadRequest(connection);
            {
                std::lock_guard lock(guard_);
                received_ += request;
            }
            if (answer_.empty()) {
                while (!stopping_)
                    std::this_thread::sleep_for(20ms);
            } else {
                (void)!::write(connection, answer_.data(), answer_.size());
            }
            ::close(connection);
        }
    }

    // Reads until the headers' blank line has arrived, plus as many body bytes as Content-Length
    // gives; without that header the body counts as empty. For example, headers ending at offset
    // 100 with a length of 20 need 124 bytes. On end of stream, a read error or a stop, it returns
    // what it has.
    std::string ReadRequest(int connection) const
    {
        std::string request;
        char buffer[4096];
        while (!stopping_) {
            const std::size_t end = request.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::size_t length = request.find("Content-Length: ");
                // 16 is the length of "Content-Length: "; stoul reads the digits after it and
                // stops at the CR.
                const std::size_t body = length == std::string::npos ? 0 : std::stoul(request.substr(length + 16));
                if (request.size() >= end + 4 + body)
                    return request;
            }
            pollfd ready{connection, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0)
                return request;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        return request;
    }

    std::string answer_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex guard_;
    std::string received_;
    std::thread thread_;
};

// Builds a minimal HTTP/1.1 response with Connection: close and a matching Content-Length; the
// reason phrase is arbitrary, so only the status number carries meaning.
std::string Http(int status, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ScannerClientTest : public ::testing::Test {
protected:
    // The client reaches the scanner through socket paths inside the prefix's scan folder; the
    // tests serve the normal and controller sockets.
    ScannerSockets Sockets() const { return ScannerSockets::InFolder(prefix.Path() / "scan"); }
    // Creates scan/run below the prefix before any responder binds a socket.
    void SetUp() override { fs::create_directories(prefix.Path() / "scan" / "run"); }

    testsupport::TempPrefix prefix;
};

TEST_F(ScannerClientTest, ACheckSendsTheEnvelopeAndReadsTheVerdict)
{
    // Symbols arrive as an object keyed by name. The client lists them by score, highest first,
    // and by name where scores tie, so HIGH (6.0) comes before ALSO_LOW and LOW (0.5 each).
    const std::string verdict = R"({"score": 7.25, "action": "add header", "symbols": {
        "LOW": {"name": "LOW", "score": 0.5, "description": "a small one"},
        "HIGH": {"name": "HIGH", "score": 6.0, "description": "<b>big</b>", "options": ["a", "b"]},
        "ALSO_LOW": {"name": "ALSO_LOW", "score": 0.5}}})";
    UnixResponder normal(Sockets().normal, Http(200, verdict));
    CheckRequest request;
    request.message = "Subject: x\r\n\r\nbody\r\n";
    request.clientAddress = "192.0.2.1";
    // The expected Helo header below shows the CR LF removed, so the would-be header stays inside
    // the Helo value instead of becoming a header line of its own.
    request.helo = "mx.example\r\nX-Injected: 1";
    // An empty sender is sent as "From: <>".
    request.sender = "";
    // Each recipient is sent as a separate Rcpt header.
    request.recipients = {"jo@example.com", "mary@example.com"};
    request.queueId = "abc123";
    const CheckOutcome outcome = ScannerClient(Sockets()).Check(request);
    ASSERT_TRUE(outcome.Answered()) << outcome.problem;
    EXPECT_DOUBLE_EQ(outcome.score, 7.25);
    EXPECT_EQ(outcome.action, "add header");
    ASSERT_EQ(outcome.symbols.size(), 3u);
    EXPECT_EQ(outcome.symbols[0].name, "HIGH");
    EXPECT_EQ(outcome.symbols[0].description, "<b>big</b>");
    EXPECT_EQ(outcome.symbols[0].options, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(outcome.symbols[1].name, "ALSO_LOW"); // equal scores by name
    EXPECT_EQ(outcome.symbols[2].name, "LOW");
    const std::string sent = normal.Received();
    // rfind at position 0 checks that the request starts with this request line.
    EXPECT_EQ(sent.rfind("POST /checkv2 HTTP/1.1\r\n", 0), 0u) << sent;
    for (const char* header : {"\r\nIP: 192.0.2.1\r\n", "\r\nHelo: mx.exampleX-Injected: 1\r\n", "\r\nFrom: <>\r\n",
                               "\r\nRcpt: jo@example.com\r\n", "\r\nRcpt: mary@example.com\r\n", "\r\nQueue-Id: abc123\r\n"})
        EXPECT_NE(sent.find(header), std::string::npos) << header << " in\n" << sent;
    EXPECT_EQ(sent.find("\r\nX-Injected"), std::string::npos) << sent;
    // No host name is set in the request, so no Hostname header may appear.
    EXPECT_EQ(sent.find("\r\nHostname:"), std::string::npos) << "no name, no header";
    // The message follows the headers' blank line unchanged, as the request body.
    EXPECT_TRUE(sent.ends_with("\r\n\r\nSubject: x\r\n\r\nbody\r\n")) << sent;
}

TEST_F(ScannerClientTest, EachFailureIsToldApart)
{
    CheckRequest request;
    request.message = "x\r\n";
    // The 300 ms limit keeps the timeout case short, and the expected problem text quotes it.
    request.limit = 300ms;
    const ScannerClient client(Sockets());
    // Nothing there.
    EXPECT_EQ(client.Check(request).transport, Transport::Unreachable);
    struct Case {
        std::string answer;
        Transport transport;
        std::string problem;
    };
    // An empty answer makes the responder hold the connection, which gives TimedOut. Every other
    // case is BadAnswer, told apart by the problem text: unparsable JSON, JSON missing verdict
    // fields, a 500 whose error field is quoted, and a reply that is not HTTP at all.
    const Case cases[] = {
        {"", Transport::TimedOut, "no answer from the scanner within 300 ms"},
        {Http(200, "not json"), Transport::BadAnswer, "the scanner's answer holds no verdict"},
        {Http(200, R"({"score": 1})"), Transport::BadAnswer, "the scanner's answer holds no verdict"},
        {Http(500, R"({"error": "worker is overloaded"})"), Transport::BadAnswer, "the scanner answered 500: worker is overloaded"},
        {"garbage\r\n\r\n", Transport::BadAnswer, "exchange with the scanner failed"},
    };
    for (const Case& c : cases) {
        // Removes the previous case's socket file, since bind fails on a path that already exists.
        fs::remove(Sockets().normal);
        UnixResponder normal(Sockets().normal, c.answer);
        const CheckOutcome outcome = client.Check(request);
        EXPECT_EQ(outcome.transport, c.transport) << c.answer;
        // Only the start of the problem text is compared, so the client may add detail after it.
        EXPECT_EQ(outcome.problem.rfind(c.problem, 0), 0u) << outcome.problem;
    }
}

// The socket's folder is the scanner account's: a link put there in the socket's place is not
// followed, wherever it points.
TEST_F(ScannerClientTest, ALinkInTheSocketsPlaceLeadsNowhere)
{
    // This responder would answer a statistics request if reached; its connection count shows
    // whether the link was followed.
    const fs::path elsewhere = prefix.Path() / "elsewhere.sock";
    UnixResponder other(elsewhere, Http(200, R"({"version": "3.4"})"));
    fs::create_symlink(elsewhere, Sockets().controller);
    const ScannerStatistics statistics = ScannerClient(Sockets()).Statistics(1s);
    EXPECT_EQ(statistics.transport, Transport::Unreachable);
    // Zero connections shows that the client gave up before connecting, not after a failed
    // exchange.
    EXPECT_EQ(other.Connections(), 0);
    // A plain file is no socket either.
    fs::remove(Sockets().controller);
    // A regular file in the socket's place is reported as Unreachable too.
    std::ofstream(Sockets().controller) << "x";
    EXPECT_EQ(ScannerClient(Sockets()).Statistics(1s).transport, Transport::Unreachable);
}

TEST_F(ScannerClientTest, LessonsAndStatistics)
{
    const ScannerClient client(Sockets());
    struct Case {
        std::string answer;
        LearnResult result;
    };
    // Learning maps HTTP statuses to results: 200 to Learned, 208 to AlreadyLearned, 204 to
    // NothingToLearn and 500 to Failed. The transport is Answered in every case, because the
    // scanner replied.
    const Case cases[] = {
        {Http(200, R"({"success": true})"), LearnResult::Learned},
        {Http(208, R"({"error": "<x@y> has been already learned as spam, ignore it"})"), LearnResult::AlreadyLearned},
        {Http(204, ""), LearnResult::NothingToLearn},
        {Http(500, R"({"error": "cannot connect to redis"})"), LearnResult::Failed},
    };
    for (const Case& c : cases) {
        fs::remove(Sockets().controller);
        UnixResponder controller(Sockets().controller, c.answer);
        const LearnOutcome outcome = client.Learn(korvane::Lesson::Good, "Subject: x\r\n\r\nbody\r\n", 2s);
        EXPECT_EQ(outcome.transport, Transport::Answered) << c.answer;
        EXPECT_EQ(outcome.result, c.result) << c.answer << ": " << outcome.problem;
        // A lesson marked Good is posted to /learnham.
        EXPECT_EQ(controller.Received().rfind("POST /learnham HTTP/1.1\r\n", 0), 0u);
    }
    fs::remove(Sockets().controller);
    // Statistics add up revisions per statfile symbol: the two BAYES_SPAM entries (7 + 2) give 9,
    // BAYES_HAM gives 5, and OTHER's 100 is ignored.
    UnixResponder controller(Sockets().controller,
                             Http(200, R"({"version": "3.4", "scanned": 12, "statfiles": [
                                 {"symbol": "BAYES_SPAM", "revision": 7}, {"symbol": "BAYES_HAM", "revision": 5},
                                 {"symbol": "BAYES_SPAM", "revision": 2}, {"symbol": "OTHER", "revision": 100}]})"));
    const ScannerStatistics statistics = client.Statistics(2s);
    ASSERT_EQ(statistics.transport, Transport::Answered) << statistics.problem;
    EXPECT_EQ(statistics.version, "3.4");
    EXPECT_EQ(statistics.scanned, 12u);
    EXPECT_EQ(statistics.learnedSpam, 9u);
    EXPECT_EQ(statistics.learnedGood, 5u);
    EXPECT_EQ(controller.Received().rfind("GET /stat HTTP/1.1\r\n", 0), 0u);
}

} // namespace

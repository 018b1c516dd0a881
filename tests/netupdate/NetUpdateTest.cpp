/*
 * Tests the update check. It parses and compares version documents, turns the update server
 * setting into the address of the version document, and checks the outcome text that
 * NetUpdateCheck leaves for NetUpdateOutcome. Server tests start a ScriptedPeer on a loopback port
 * that reads one HTTP request and sends its scripted reply. Each then compares the outcome and
 * checks the request line the peer received.
 */
#include "NetUpdate.h"
#include "UpdateServerAddress.h"
#include "VersionDocument.h"

#include "support/FreePort.h"
#include "support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace netupdate;
using testsupport::PeerConversation;
using testsupport::Reply;
using testsupport::ScriptedPeer;

namespace {

// NetUpdateOutcome copies at most size minus one bytes and ends them with a zero, as the last test
// shows, so every outcome these tests expect fits in the 1024 bytes.
std::string Outcome()
{
    char buffer[1024];
    NetUpdateOutcome(buffer, sizeof buffer);
    return buffer;
}

// Content-Length counts the body in bytes, so "200 OK" with body "hi" gives Content-Length: 2;
// Connection: close tells the client that the answer ends with the connection.
std::string HttpAnswer(const std::string& status, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

PeerConversation Answering(const std::string& status, const std::string& body)
{
    PeerConversation conversation;
    // With httpRequests set, the peer reads a whole request before it sends the one scripted
    // reply.
    conversation.httpRequests = true;
    conversation.replies = {Reply(HttpAnswer(status, body))};
    return conversation;
}

std::string Check(const std::string& updateServer, const char* version = "1.0")
{
    // The check itself must return 0 even when its outcome reports an unreachable server or a
    // refused setting; what happened is read only from the outcome text.
    EXPECT_EQ(NetUpdateCheck("Korvane Enterprise", version, updateServer.c_str(), 0), 0);
    return Outcome();
}

} // namespace

TEST(VersionDocumentTest, ParsesOrRefuses)
{
    // Field names match in any case and values are trimmed; an unknown field is ignored; Product
    // and a dotted-number Version are required; an ftp Address or one with a space is refused.
    struct Case {
        const char* text;
        bool parses;
        const char* version;
        const char* address;
    } cases[] = {
        {"Product: Korvane Enterprise\nVersion: 1.1\nAddress: https://u.example/1.1/\n", true, "1.1", "https://u.example/1.1/"},
        {"product:Korvane Enterprise\r\nVERSION:  2.0.3 \r\n", true, "2.0.3", ""},
        {"Product: Korvane Enterprise\nVersion: 1.1\nColour: green\n", true, "1.1", ""},
        {"Version: 1.1\n", false, "", ""},
        {"Product: Korvane Enterprise\n", false, "", ""},
        {"Product: Korvane Enterprise\nVersion: 1.1beta\n", false, "", ""},
        {"Product: Korvane Enterprise\nVersion: 1..1\n", false, "", ""},
        {"Product: Korvane Enterprise\nVersion: 1.1\nAddress: ftp://u.example/\n", false, "", ""},
        {"Product: Korvane Enterprise\nVersion: 1.1\nAddress: https://u.example/a b\n", false, "", ""},
        {"<html><body>Not found</body></html>", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto document = ParseVersionDocument(c.text);
        // ASSERT ends the test at the first wrong parse result, so the field checks run only on
        // documents that parsed as expected.
        ASSERT_EQ(document.has_value(), c.parses);
        if (!document)
            continue;
        EXPECT_EQ(document->product, "Korvane Enterprise");
        EXPECT_EQ(document->version, c.version);
        EXPECT_EQ(document->address, c.address);
    }
}

TEST(VersionDocumentTest, ComparesDottedNumbersPartByPart)
{
    // Versions compare part by part as numbers, with missing parts counting as zero: 1.9 is below
    // 1.10 because 9 < 10, and 1 equals 1.0.0.
    struct Case {
        const char* left;
        const char* right;
        int sign;
    } cases[] = {
        {"1.0", "1.0", 0}, {"1", "1.0.0", 0}, {"1.1", "1.0", 1}, {"1.9", "1.10", -1},
        {"2.0", "10.0", -1}, {"1.0.1", "1.0", 1}, {"0.9.9", "1.0", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const int result = CompareVersions(c.left, c.right);
        // Only the sign of the result is compared, so any positive return for 1.1 against 1.0 maps
        // to 1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

TEST(UpdateServerAddressTest, BareHostMeansHttpsAndOnlyHostsAreTaken)
{
    // A bare host or host:port means https, and an http or https scheme in any case is kept in
    // lowercase without a trailing slash; a path, a user part, another scheme, port 0 or above
    // 65535, a leading dash, or no host is refused.
    struct Case {
        const char* setting;
        const char* address; // nullptr: refused
    } cases[] = {
        {"updates.example.com", "https://updates.example.com/netupdate/current?product=Korvane%20Enterprise"},
        {"updates.example.com:8443", "https://updates.example.com:8443/netupdate/current?product=Korvane%20Enterprise"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/netupdate/current?product=Korvane%20Enterprise"},
        {"HTTPS://updates.example.com/", "https://updates.example.com/netupdate/current?product=Korvane%20Enterprise"},
        {"updates.example.com/evil", nullptr},
        {"user@updates.example.com", nullptr},
        {"file:///etc/passwd", nullptr},
        {"updates.example.com:0", nullptr},
        {"updates.example.com:99999", nullptr},
        {"-oProxyCommand", nullptr},
        {"http://", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const auto address = VersionDocumentAddress(c.setting, "Korvane Enterprise");
        ASSERT_EQ(address.has_value(), c.address != nullptr);
        if (address) {
            EXPECT_EQ(*address, c.address);
        }
    }
}

TEST(NetUpdateTest, AnswersFromTheServerBecomeOutcomes)
{
    // One document serves the newer, same and ours-is-newer cases; only the version handed to
    // Check changes: 1.0 is below 1.1, 1.1 equals it, 1.2 is above it.
    const std::string newer = "Product: Korvane Enterprise\nVersion: 1.1\nAddress: https://u.example/1.1/\n";
    struct Case {
        const char* name;
        PeerConversation conversation;
        const char* version;
        std::string outcome; // what follows "http://127.0.0.1:PORT" where the text names the server
    } cases[] = {
        {"newer", Answering("200 OK", newer), "1.0", "A newer version 1.1 of Korvane Enterprise is at https://u.example/1.1/."},
        {"newer without address", Answering("200 OK", "Product: Korvane Enterprise\nVersion: 3\n"), "1.0",
         "A newer version 3 of Korvane Enterprise is available."},
        {"same", Answering("200 OK", newer), "1.1", "Korvane Enterprise 1.1 is up to date."},
        {"ours is newer", Answering("200 OK", newer), "1.2", "Korvane Enterprise 1.2 is up to date."},
        {"garbage", Answering("200 OK", "\x01\x02garbage\xff"), "1.0", "The update server's answer is not a version document."},
        {"another product", Answering("200 OK", "Product: Other\nVersion: 9\n"), "1.0",
         "The update server answered for another product."},
        {"too long", Answering("200 OK", std::string(10000, 'x')), "1.0",
         "The update server's answer is too long to be a version document."},
    };
    // Each case gets its own peer and port; the peer is stopped before Received is read, and
    // exactly one request must have come, starting with the GET line for the product.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer({c.conversation});
        const std::string server = "http://127.0.0.1:" + std::to_string(peer.Port());
        EXPECT_EQ(Check(server, c.version), c.outcome);
        peer.Stop();
        ASSERT_EQ(peer.Received().size(), 1u);
        EXPECT_EQ(peer.Received()[0].rfind("GET /netupdate/current?product=Korvane%20Enterprise HTTP/1.1\r\n", 0), 0u);
    }
}

TEST(NetUpdateTest, AnErrorStatusIsNamed)
{
    ScriptedPeer peer({Answering("404 Not Found", "no such page")});
    const std::string server = "http://127.0.0.1:" + std::to_string(peer.Port());
    // A status other than 200 is named with its number and the server as the setting gave it.
    EXPECT_EQ(Check(server), "The update server " + server + " answered with status 404.");
}

TEST(NetUpdateTest, AServerThatCannotBeReachedOrNeverAnswersIsReported)
{
    // A free port with nothing listening refuses the connection; only the prefix is compared,
    // because the reason after the colon comes from the connection error.
    const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
    EXPECT_EQ(Check(closed).rfind("Could not reach the update server " + closed + ": ", 0), 0u) << Outcome();

    // The silent peer reads the request and never replies, so the check gives up by itself and
    // reports it in the same words as an unreachable server.
    PeerConversation silent;
    silent.httpRequests = true; // reads the request and never answers
    ScriptedPeer peer({silent});
    const std::string server = "http://127.0.0.1:" + std::to_string(peer.Port());
    EXPECT_EQ(Check(server).rfind("Could not reach the update server " + server + ": ", 0), 0u) << Outcome();
}

TEST(NetUpdateTest, ABareHostIsAskedOverHttpsOnly)
{
    // A plain HTTP peer cannot complete a TLS handshake, so nothing is taken from it in the clear.
    ScriptedPeer peer({Answering("200 OK", "Product: Korvane Enterprise\nVersion: 9\n")});
    // Without a scheme the check speaks TLS to a plain HTTP peer, and the outcome names the
    // setting as given, with no scheme added.
    const std::string server = "127.0.0.1:" + std::to_string(peer.Port());
    EXPECT_EQ(Check(server).rfind("Could not reach the update server " + server + ": ", 0), 0u) << Outcome();
    peer.Stop();
    ASSERT_EQ(peer.Received().size(), 1u);
    ASSERT_FALSE(peer.Received()[0].empty());
    EXPECT_EQ(peer.Received()[0][0], '\x16') << "a TLS handshake record comes first";
}

TEST(NetUpdateTest, SettingsThatNameNoServer)
{
    // An empty setting and a null one give the same outcome, and a setting with a path is refused
    // before any connection is made.
    EXPECT_EQ(Check(""), "No update server is configured.");
    EXPECT_EQ(NetUpdateCheck("Korvane Enterprise", "1.0", nullptr, 0), 0);
    EXPECT_EQ(Outcome(), "No update server is configured.");
    EXPECT_EQ(Check("updates.example.com/../x"), "The update server setting is not a host name or an http(s) address.");
}

TEST(NetUpdateTest, OutcomeCopiesAtMostSizeMinusOneBytes)
{
    // Leaves the outcome for an empty setting, 31 bytes long, for the copies below.
    NetUpdateCheck("Korvane Enterprise", "1.0", "", 0);
    const std::string whole = "No update server is configured.";
    char buffer[8];
    std::memset(buffer, 'Z', sizeof buffer);
    // With size 5, four bytes and a zero are written and buffer[5] keeps its Z; the return is the
    // whole length, 31, whatever the size, and a null buffer with size 0 only reports it.
    EXPECT_EQ(NetUpdateOutcome(buffer, 5), whole.size());
    EXPECT_STREQ(buffer, "No u");
    EXPECT_EQ(buffer[5], 'Z');
    EXPECT_EQ(NetUpdateOutcome(nullptr, 0), whole.size());
}

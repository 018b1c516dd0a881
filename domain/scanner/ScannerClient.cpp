/*
 * Talks to rspamd over its Unix sockets. Each public method builds one HTTP request, hands it to
 * ExchangeOverUnixSocket with a cap on the answer's size, and turns the answer into an outcome
 * struct. A transport failure is copied through as it stands. Only an exchange that was answered
 * has its status and JSON body read. The helpers in the unnamed namespace read JSON fields
 * leniently, giving an empty string or zero for a key that is missing or of the wrong type.
 */
#include "domain/scanner/ScannerClient.h"
#include "domain/scanner/internal/UnixHttp.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace korvane::scanner {

namespace {

using nlohmann::json;

// Answers are capped at 4 MiB for checks, which carry symbol lists, and at 256 KiB for learning
// and statistics.
constexpr std::size_t LargestCheckAnswer = 4 * 1024 * 1024;
constexpr std::size_t LargestSmallAnswer = 256 * 1024;

// A header's value as rspamd may see it: what came from an SMTP client loses its control
// characters, so that it can never end the header or start another.
std::string HeaderValue(std::string_view value)
{
    std::string clean;
    // Bytes from 0x80 up are kept, so UTF-8 text passes unchanged; only C0 controls and DEL are
    // dropped.
    for (const char c : value)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            clean += c;
    return clean;
}

void AddHeader(std::vector<std::string>& headers, std::string_view name, std::string_view value)
{
    const std::string clean = HeaderValue(value);
    // A value that is empty after cleaning sends no header at all, rather than a header with
    // nothing after the colon.
    if (!clean.empty())
        headers.push_back(std::string(name) + ": " + clean);
}

std::string Text(const json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

double Number(const json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::uint64_t Count(const json& object, const char* key)
{
    const auto found = object.find(key);
    // Only unsigned integers count: a negative or fractional number reads as 0.
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

std::vector<ScannerSymbol> Symbols(const json& answer)
{
    std::vector<ScannerSymbol> symbols;
    const auto found = answer.find("symbols");
    if (found == answer.end() || !found->is_object())
        return symbols;
    for (const auto& [name, entry] : found->items()) {
        // A symbol entry that is not an object is skipped. Within an entry, options that are not
        // strings are dropped.
        if (!entry.is_object())
            continue;
        ScannerSymbol symbol{name, Number(entry, "score"), Text(entry, "description"), {}};
        if (const auto options = entry.find("options"); options != entry.end() && options->is_array())
            for (const json& option : *options)
                if (option.is_string())
                    symbol.options.push_back(option.get<std::string>());
        symbols.push_back(std::move(symbol));
    }
    // Higher score first, with ties ordered by name: scores A 3.0, C 1.5 and B 1.5 come out as A,
    // B, C.
    std::sort(symbols.begin(), symbols.end(), [](const ScannerSymbol& a, const ScannerSymbol& b) {
        return a.score != b.score ? a.score > b.score : a.name < b.name;
    });
    return symbols;
}

std::optional<json> ParseObject(const std::string& body)
{
    // Parsing with exceptions off: malformed text yields a discarded value instead of throwing.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

// rspamd says why it refused in {"error": "..."}; else the status speaks.
std::string RefusalText(const HttpAnswer& answer)
{
    const std::optional<json> parsed = ParseObject(answer.body);
    const std::string error = parsed ? Text(*parsed, "error") : std::string();
    // A 403 with {"error":"forbidden"} gives "the scanner answered 403: forbidden"; without an
    // error text it gives just the status.
    return "the scanner answered " + std::to_string(answer.status) + (error.empty() ? "" : ": " + error);
}

// The JSON object of a 200 answer; else nullopt, with the answer counted as bad and why in
// `problem` (`what` names what a 200 should have held).
std::optional<json> AnswerObject(const HttpAnswer& answer, Transport& transport, std::string& problem, const char* what)
{
    // A body is parsed only under status 200; any other status goes to RefusalText.
    std::optional<json> parsed = answer.status == 200 ? ParseObject(answer.body) : std::nullopt;
    if (!parsed) {
        transport = Transport::BadAnswer;
        problem = answer.status == 200 ? std::string("the scanner's answer holds no ") + what : RefusalText(answer);
    }
    return parsed;
}

} // namespace

const char* DescribeTransport(Transport transport)
{
    switch (transport) {
    case Transport::Answered: return "answered";
    case Transport::Unreachable: return "unreachable";
    case Transport::TimedOut: return "timed out";
    case Transport::BadAnswer: return "bad answer";
    }
    return "";
}

CheckOutcome ScannerClient::Check(const CheckRequest& request) const
{
    std::vector<std::string> headers;
    AddHeader(headers, "IP", request.clientAddress);
    AddHeader(headers, "Helo", request.helo);
    AddHeader(headers, "Hostname", request.hostname);
    // rspamd takes "<>" as the null sender.
    AddHeader(headers, "From", request.sender.empty() ? std::string("<>") : request.sender);
    for (const std::string& recipient : request.recipients)
        AddHeader(headers, "Rcpt", recipient);
    AddHeader(headers, "Queue-Id", request.queueId);
    const HttpAnswer answer =
        ExchangeOverUnixSocket(sockets_.normal, "/checkv2", headers, request.message, true, request.limit, LargestCheckAnswer);
    CheckOutcome outcome;
    outcome.transport = answer.transport;
    outcome.problem = answer.problem;
    if (answer.transport != Transport::Answered)
        return outcome;
    std::optional<json> parsed = AnswerObject(answer, outcome.transport, outcome.problem, "verdict");
    // A 200 object without "action" is treated as no verdict, with the same problem text that
    // AnswerObject gives.
    if (parsed && !parsed->contains("action")) {
        parsed.reset();
        outcome.transport = Transport::BadAnswer;
        outcome.problem = "the scanner's answer holds no verdict";
    }
    if (!parsed)
        return outcome;
    // Score, action and symbols are filled only here; every earlier return leaves them at their
    // defaults.
    outcome.score = Number(*parsed, "score");
    outcome.action = Text(*parsed, "action");
    outcome.symbols = Symbols(*parsed);
    return outcome;
}

LearnOutcome ScannerClient::Learn(Lesson lesson, std::string_view message, std::chrono::milliseconds limit) const
{
    // Only Lesson::Spam goes to /learnspam; every other lesson is taught as ham.
    const std::string_view target = lesson == Lesson::Spam ? "/learnspam" : "/learnham";
    const HttpAnswer answer =
        ExchangeOverUnixSocket(sockets_.controller, target, {}, message, true, limit, LargestSmallAnswer);
    LearnOutcome outcome;
    outcome.transport = answer.transport;
    outcome.problem = answer.problem;
    if (answer.transport != Transport::Answered)
        return outcome;
    switch (answer.status) {
    case 200: outcome.result = LearnResult::Learned; break;
    // rspamd's own codes: 208 for a message it has learned as this class already, 204 for one it
    // took without learning anything (its reason in the status line).
    case 208: outcome.result = LearnResult::AlreadyLearned; break;
    case 204:
        outcome.result = LearnResult::NothingToLearn;
        outcome.problem = "the scanner learned nothing from it (too short, or already known well)";
        break;
    // Any other status is a failure, explained by rspamd's error text when the body has one.
    default: outcome.result = LearnResult::Failed; outcome.problem = RefusalText(answer); break;
    }
    return outcome;
}

ScannerStatistics ScannerClient::Statistics(std::chrono::milliseconds limit) const
{
    // /stat is sent with no body and no extra headers.
    const HttpAnswer answer = ExchangeOverUnixSocket(sockets_.controller, "/stat", {}, {}, false, limit, LargestSmallAnswer);
    ScannerStatistics statistics;
    statistics.transport = answer.transport;
    statistics.problem = answer.problem;
    if (answer.transport != Transport::Answered)
        return statistics;
    const std::optional<json> parsed = AnswerObject(answer, statistics.transport, statistics.problem, "statistics");
    if (!parsed)
        return statistics;
    statistics.version = Text(*parsed, "version");
    statistics.scanned = Count(*parsed, "scanned");
    // One statistics file per class (per user too, when the statistics are kept per user), each
    // counting what it learned as its revision.
    if (const auto files = parsed->find("statfiles"); files != parsed->end() && files->is_array())
        for (const json& file : *files) {
            if (!file.is_object())
                continue;
            const std::string symbol = Text(file, "symbol");
            // Revisions are summed over every statfile whose symbol ends in _SPAM or _HAM, so
            // per-user files add up: revisions 120 and 30 of two spam files give 150. Symbols with
            // neither ending are ignored.
            if (symbol.ends_with("_SPAM"))
                statistics.learnedSpam += Count(file, "revision");
            else if (symbol.ends_with("_HAM"))
                statistics.learnedGood += Count(file, "revision");
        }
    return statistics;
}

} // namespace korvane::scanner

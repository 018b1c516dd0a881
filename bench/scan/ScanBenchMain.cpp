// How well the content scanner catches spam on the public SpamAssassin corpus, beside the filters
// a user would pick instead, all trained on the same half and measured on the other half.
//
//   ScanBench                 the table: lists alone, rspamd's stock rules (untrained and with
//                             Bayes trained), rspamd with our settings trained, SpamAssassin with
//                             Bayes, bogofilter; the goals; messages per second to rspamd
//   ScanBench --tune [stock|DIR..]  cross-validation within the training half only, for choosing
//                             settings: rspamd with the setting folders given (default: ours) is
//                             trained on three quarters and scores the fourth, four times over
//   --good-per-spam N         with --tune: taught every spam and hard good message, and at most
//                             N easy good messages for each spam
//   ScanBench --refit         the report of the last --tune again from its saved scans
//   --keep                    keeps the work folder (logs, configuration) and says where
#include "Children.h"
#include "Peers.h"
#include "RspamdScanner.h"
#include "ScanCorpus.h"
#include "ScoreFit.h"
#include "Tally.h"
#include "TuningReport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

using namespace scanbench;
namespace fs = std::filesystem;

namespace {

const fs::path OfflineSettings = SCANBENCH_SOURCE "/offline";
const fs::path TunedSettings = SCANBENCH_SOURCE "/rspamd";
const fs::path CorpusFolder = SCANBENCH_BUILD "/corpus";
const fs::path HsCacheFolder = SCANBENCH_BUILD "/hs-cache";
// The training half's cross-validated scans of the last --tune, for --refit.
const fs::path LastTuneFile = SCANBENCH_BUILD "/last-tune.json";

// The filtering service's default threshold: a message scoring at or above it is held.
constexpr double Threshold = 6.0;
// Requests in flight at once to rspamd, and connections to spamd (one per child).
constexpr int ScanConcurrency = 4;
constexpr int SpamdConcurrency = 3;

struct Options {
    bool tune = false;
    bool keep = false;
    bool refit = false;
    bool stock = false; // --tune stock: Debian's rules with nothing laid over them
    double goodPerSpam = 0; // --tune --good-per-spam N: at most N easy good lessons per spam one (0: all)
    std::vector<fs::path> settings;
};

class WorkFolder {
public:
    explicit WorkFolder(bool keep) : keep_(keep)
    {
        char pattern[] = "/tmp/scanbench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        HandToPeers(path_);
    }
    ~WorkFolder()
    {
        if (keep_) {
            std::fprintf(stderr, "work folder kept: %s\n", path_.c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
    bool keep_;
};

std::vector<const Message*> Half(const std::vector<Message>& corpus, bool training)
{
    std::vector<const Message*> half;
    for (const Message& message : corpus)
        if (message.training == training)
            half.push_back(&message);
    return half;
}

std::vector<bool> HeldAtThreshold(const std::vector<ScanResult>& results, std::size_t& unanswered)
{
    std::vector<bool> held;
    unanswered = 0;
    for (const ScanResult& result : results) {
        held.push_back(result.answered && result.score >= Threshold);
        unanswered += result.answered ? 0 : 1;
    }
    return held;
}

// Every spam and every hard good message, and at most `goodPerSpam` easy good messages for each
// spam, picked evenly across the list: on the gateway the statistics learn spam from users'
// deletes and good mail mostly from salvages, which are the hard kind.
std::vector<const Message*> BalancedLessons(const std::vector<const Message*>& messages, double goodPerSpam)
{
    std::vector<const Message*> easy, lessons;
    std::size_t spam = 0;
    for (const Message* message : messages) {
        if (message->kind == Kind::EasyHam)
            easy.push_back(message);
        else
            lessons.push_back(message);
        spam += message->kind == Kind::Spam ? 1 : 0;
    }
    const std::size_t taken = std::min(static_cast<std::size_t>(goodPerSpam * static_cast<double>(spam)), easy.size());
    for (std::size_t i = 0; i < taken; ++i)
        lessons.push_back(easy[i * easy.size() / taken]);
    return lessons;
}

Tally RspamdTally(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results)
{
    std::size_t unanswered = 0;
    const auto held = HeldAtThreshold(results, unanswered);
    return Count(messages, held, unanswered);
}

void Progress(const char* step)
{
    std::fprintf(stderr, "scanbench: %s\n", step);
}

void Report(const char* who, const LearnCounts& counts)
{
    std::fprintf(stderr, "scanbench: %s learned %zu, refused %zu as known or already classified, failed %zu\n", who, counts.learned,
                 counts.known, counts.failed);
}

void PrintLine(const std::string& label, const Tally& tally)
{
    std::printf("%s", TableLine(label, tally).c_str());
    std::fflush(stdout);
}

// SpamAssassin takes far longer than the others, so it learns and scans beside them; the rate
// is measured at the end, alone.
Tally MeasureSpamAssassin(const fs::path& folder, const MessageFiles& trainingFiles, const std::vector<const Message*>& test)
{
    SpamAssassinPeer spamAssassin(folder);
    spamAssassin.Learn(trainingFiles);
    spamAssassin.Start();
    Progress("SpamAssassin: spamd scanning the test half");
    std::size_t failures = 0;
    const auto caught = spamAssassin.Caught(test, SpamdConcurrency, failures);
    return Count(test, caught, failures);
}

// Prints each line of the table as soon as it is measured, so a long run shows its progress.
int Measure(const std::vector<Message>& corpus, const fs::path& work)
{
    const auto training = Half(corpus, true);
    const auto test = Half(corpus, false);
    const MessageFiles trainingFiles(work / "files/training", training);
    const MessageFiles testFiles(work / "files/test", test);
    HandToPeers(work);

    Progress("SpamAssassin: sa-learn on the training half, beside the rest");
    auto spamAssassin = std::async(std::launch::async, MeasureSpamAssassin, work / "spamassassin", std::cref(trainingFiles), std::cref(test));

    std::printf("Test half: %zu messages (training half %zu); held at score >= %.1f\n\n%s", test.size(), training.size(), Threshold,
                TableHeader().c_str());
    Tally listsAlone;
    for (const Message* message : test)
        listsAlone.Add(message->kind, false);
    PrintLine("(a) lists alone (no list entries: 0 caught)", listsAlone);
    {
        Progress("rspamd, stock rules");
        RspamdScanner stock(work / "rspamd-stock", OfflineSettings, {}, HsCacheFolder);
        double seconds = 0;
        PrintLine("(b) rspamd stock rules, untrained", RspamdTally(test, stock.CheckAll(test, ScanConcurrency, seconds)));
        Progress("rspamd, stock rules: teaching the training half");
        Report("stock rspamd", stock.LearnAll(training, ScanConcurrency));
        PrintLine("(b) rspamd stock rules, Bayes trained", RspamdTally(test, stock.CheckAll(test, ScanConcurrency, seconds)));
    }
    Progress("rspamd, our settings: teaching the training half");
    RspamdScanner ours(work / "rspamd-tuned", OfflineSettings, {TunedSettings}, HsCacheFolder);
    Report("rspamd with our settings", ours.LearnAll(training, ScanConcurrency));
    double seconds = 0;
    const Tally tuned = RspamdTally(test, ours.CheckAll(test, ScanConcurrency, seconds));
    PrintLine("(c) rspamd our settings, Bayes trained", tuned);
    Progress("bogofilter");
    BogofilterPeer bogofilter(work / "bogofilter");
    bogofilter.Learn(trainingFiles);
    const Tally bogofilterTally = Count(test, bogofilter.Caught(testFiles.all));
    PrintLine("(d) bogofilter", bogofilterTally);
    Progress("waiting for SpamAssassin");
    const Tally spamAssassinTally = spamAssassin.get();
    PrintLine("(d) SpamAssassin 4 + Bayes (spamd, local)", spamAssassinTally);

    std::printf("\n%s", GoalLines(tuned, {{"SpamAssassin", &spamAssassinTally}, {"bogofilter", &bogofilterTally}}).c_str());
    Progress("rspamd, our settings: the rate, alone");
    ours.CheckAll(test, ScanConcurrency, seconds);
    std::printf("\nrspamd /checkv2 directly, our settings, %d at once: %.1f messages/s (%zu in %.1f s)\n", ScanConcurrency,
                seconds > 0 ? static_cast<double>(test.size()) / seconds : 0.0, test.size(), seconds);
    return 0;
}

void SaveScans(const std::vector<const Message*>& scored, const std::vector<ScanResult>& results,
               const std::map<std::string, std::pair<std::string, double>>& symbolGroups)
{
    nlohmann::json scans = nlohmann::json::array();
    for (std::size_t i = 0; i < scored.size(); ++i)
        scans.push_back({{"name", scored[i]->name}, {"answered", results[i].answered}, {"score", results[i].score},
                         {"symbols", results[i].symbols}});
    std::ofstream(LastTuneFile) << nlohmann::json{{"scans", scans}, {"groups", symbolGroups}}.dump();
}

int Tune(const std::vector<Message>& corpus, const fs::path& work, const std::vector<fs::path>& settings, double goodPerSpam)
{
    const auto training = Half(corpus, true);
    std::vector<const Message*> scored;
    std::vector<ScanResult> results;
    constexpr int Folds = 4;
    std::map<std::string, std::pair<std::string, double>> symbolGroups;
    for (int fold = 0; fold < Folds; ++fold) {
        std::vector<const Message*> learn, check;
        for (const Message* message : training)
            (message->fold == fold ? check : learn).push_back(message);
        if (goodPerSpam > 0)
            learn = BalancedLessons(learn, goodPerSpam);
        std::fprintf(stderr, "scanbench: fold %d of %d: teaching %zu, scoring %zu\n", fold + 1, Folds, learn.size(), check.size());
        RspamdScanner scanner(work / ("fold" + std::to_string(fold)), OfflineSettings, settings, HsCacheFolder);
        Report("fold", scanner.LearnAll(learn, ScanConcurrency));
        double seconds = 0;
        auto foldResults = scanner.CheckAll(check, ScanConcurrency, seconds);
        symbolGroups = scanner.SymbolGroups();
        scored.insert(scored.end(), check.begin(), check.end());
        results.insert(results.end(), foldResults.begin(), foldResults.end());
    }
    SaveScans(scored, results, symbolGroups);
    std::printf("%s", TuningReport(scored, results, Threshold).c_str());
    std::printf("\n%s", FitReport(scored, results, Threshold, symbolGroups).c_str());
    return 0;
}

// The report of the last --tune again, from its saved scans, without scanning anything.
int Refit(const std::vector<Message>& corpus)
{
    std::map<std::string, const Message*> byName;
    for (const Message& message : corpus)
        byName[message.name] = &message;
    std::ifstream in(LastTuneFile);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded())
        throw std::runtime_error("no scans saved in " + LastTuneFile.string() + "; run --tune first");
    std::vector<const Message*> scored;
    std::vector<ScanResult> results;
    for (const auto& scan : json["scans"]) {
        const auto found = byName.find(scan["name"].get<std::string>());
        if (found == byName.end() || !found->second->training)
            throw std::runtime_error("a saved scan names no training message");
        scored.push_back(found->second);
        ScanResult result;
        result.answered = scan["answered"].get<bool>();
        result.score = scan["score"].get<double>();
        result.symbols = scan["symbols"].get<std::map<std::string, double>>();
        results.push_back(std::move(result));
    }
    const auto symbolGroups = json["groups"].get<std::map<std::string, std::pair<std::string, double>>>();
    std::printf("%s", TuningReport(scored, results, Threshold).c_str());
    std::printf("\n%s", FitReport(scored, results, Threshold, symbolGroups).c_str());
    return 0;
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tune") == 0)
            options.tune = true;
        else if (std::strcmp(argv[i], "--refit") == 0)
            options.refit = true;
        else if (std::strcmp(argv[i], "--keep") == 0)
            options.keep = true;
        else if (options.tune && std::strcmp(argv[i], "--good-per-spam") == 0 && i + 1 < argc)
            options.goodPerSpam = std::stod(argv[++i]);
        else if (options.tune && std::strcmp(argv[i], "stock") == 0)
            options.stock = true;
        else if (options.tune && argv[i][0] != '-')
            options.settings.emplace_back(argv[i]);
        else
            throw std::runtime_error(std::string("unknown argument ") + argv[i]);
    }
    if (options.tune && options.settings.empty() && !options.stock)
        options.settings.push_back(TunedSettings);
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        Progress("loading the corpus");
        const auto corpus = LoadCorpus(CorpusFolder);
        if (options.refit)
            return Refit(corpus);
        WorkFolder work(options.keep);
        return options.tune ? Tune(corpus, work.Path(), options.settings, options.goodPerSpam) : Measure(corpus, work.Path());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scanbench: %s\n", error.what());
        return 1;
    }
}

/*
 * Builds the text report used to choose settings from out-of-fold scans of the training half.
 * TuningReport joins its sections in a fixed order: the table at the threshold, a grid over the
 * Bayes weight, per-rule firing rates, and the misjudged messages of each side. Each section reads
 * the same parallel messages and results vectors. Only TallyAt rescales scores; Misjudged uses the
 * raw scan score.
 */
#include "TuningReport.h"

#include "Tally.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace scanbench {

namespace {

std::string Format(const char* format, auto... values)
{
    char line[512];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

// Sums both Bayes symbols' scores so that one factor scales whichever of them fired.
double BayesPart(const ScanResult& result)
{
    double part = 0;
    for (const char* symbol : {"BAYES_SPAM", "BAYES_HAM"})
        if (const auto found = result.symbols.find(symbol); found != result.symbols.end())
            part += found->second;
    return part;
}

Tally TallyAt(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results, double bayesFactor, double threshold)
{
    Tally tally;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const ScanResult& result = results[i];
        // Factor 1 keeps the scan score. With score 8, a Bayes part of 4 and factor 2, the score
        // becomes 12.
        const double score = result.score + (bayesFactor - 1.0) * BayesPart(result);
        tally.Add(messages[i]->kind, result.answered && score >= threshold);
        // Unanswered scans are counted as not held and also counted separately for the table note.
        tally.unanswered += result.answered ? 0 : 1;
    }
    return tally;
}

std::string BayesGrid(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results, double threshold)
{
    std::string text = "Bayes weight factor: figures at the threshold; lowest threshold (0.5 steps) within the ham goals\n";
    for (double factor : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0}) {
        const Tally at = TallyAt(messages, results, factor, threshold);
        text += Format("  x%.1f  at %.1f: spam %6.2f%%  easy %5.2f%%  hard %5.2f%%", factor, threshold, at.Percent(Kind::Spam),
                       at.Percent(Kind::EasyHam), at.Percent(Kind::HardHam));
        // Tries thresholds upward from 1.0 in 0.5 steps and shows the first one that meets both
        // ham goals. If none up to 30 does, nothing is appended.
        for (double lowest = 1.0; lowest <= 30.0; lowest += 0.5) {
            const Tally t = TallyAt(messages, results, factor, lowest);
            if (t.Percent(Kind::EasyHam) <= GoalEasyHamHeld && t.Percent(Kind::HardHam) <= GoalHardHamHeld) {
                text += Format("   | at %4.1f: spam %6.2f%%  easy %5.2f%%  hard %5.2f%%", lowest, t.Percent(Kind::Spam),
                               t.Percent(Kind::EasyHam), t.Percent(Kind::HardHam));
                break;
            }
        }
        text += "\n";
    }
    return text;
}

std::string RuleTable(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results)
{
    struct Fired {
        std::array<std::size_t, 3> count{};
        double scoreSum = 0;
        std::size_t times = 0;
    };
    std::map<std::string, Fired> rules;
    std::array<std::size_t, 3> totals{};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto kind = static_cast<std::size_t>(messages[i]->kind);
        ++totals[kind];
        // Every reported symbol is counted, zero scores included, so times is at least 1 for each
        // map entry and the mean below never divides by zero.
        for (const auto& [name, score] : results[i].symbols) {
            Fired& fired = rules[name];
            ++fired.count[kind];
            fired.scoreSum += score;
            ++fired.times;
        }
    }
    std::string text = "Rules firing on at least 3% of a kind, with a nonzero score: % of spam, easy ham, hard ham; mean score\n";
    for (const auto& [name, fired] : rules) {
        std::array<double, 3> percent{};
        for (std::size_t k = 0; k < 3; ++k)
            percent[k] = totals[k] ? 100.0 * static_cast<double>(fired.count[k]) / static_cast<double>(totals[k]) : 0;
        const double mean = fired.scoreSum / static_cast<double>(fired.times);
        // A rule is listed when some kind sees it on at least 3% of its messages and its mean
        // score is not zero.
        if (*std::max_element(percent.begin(), percent.end()) >= 3.0 && mean != 0.0)
            text += Format("  %-32s %6.1f %6.1f %6.1f   %+6.2f\n", name.c_str(), percent[0], percent[1], percent[2], mean);
    }
    return text;
}

// The messages the threshold judged wrongly: good ones held, or spam let through.
std::string Misjudged(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results, double threshold, bool spam)
{
    std::string text = spam ? "Spam let through at the threshold, with its rules scoring 0.5 or more either way:\n"
                            : "Good messages held at the threshold, with their rules scoring 0.5 or more either way:\n";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const bool held = results[i].answered && results[i].score >= threshold;
        // Skips messages of the other side and those judged rightly: with spam true only unheld
        // spam is shown, with spam false only held ham.
        if ((messages[i]->kind == Kind::Spam) != spam || held == spam)
            continue;
        text += Format("  %-9s %-40s %6.2f:", KindName(messages[i]->kind), messages[i]->name.c_str(), results[i].score);
        for (const auto& [name, score] : results[i].symbols)
            if (score >= 0.5 || score <= -0.5)
                text += Format(" %s(%.1f)", name.c_str(), score);
        text += "\n";
    }
    return text;
}

} // namespace

std::string TuningReport(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results, double threshold)
{
    std::string text = Format("Cross-validation on the training half (%zu messages), held at score >= %.1f\n", messages.size(), threshold);
    text += TableHeader();
    text += TableLine("out-of-fold", TallyAt(messages, results, 1.0, threshold));
    text += "\n" + BayesGrid(messages, results, threshold);
    text += "\n" + RuleTable(messages, results);
    text += "\n" + Misjudged(messages, results, threshold, false);
    text += "\n" + Misjudged(messages, results, threshold, true);
    return text;
}

} // namespace scanbench

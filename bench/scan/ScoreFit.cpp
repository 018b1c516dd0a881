/*
 * Finds per-rule weight factors for the scanner and prints them as rspamd group settings.
 * FitReport tries each cost setting on four folds: FitFactors fits on three folds, and Rescore
 * judges the fourth into a Tally. Among the settings that keep both ham goals, it keeps the one
 * that catches the most spam, refits on all messages and prints the changed weights. FitFactors
 * picks its rules through FittedSymbols. It then splits each answered message's score into a fixed
 * part and its fitted rules' parts, and runs fixed-step gradient descent on a weighted logistic
 * loss plus a quadratic pull towards 1. The messages and results vectors are parallel and are
 * indexed together.
 */
#include "ScoreFit.h"

#include "Tally.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace scanbench {

namespace {

// Symbols that fire on the corpus for reasons a live gateway does not share: its mail is from
// 2002, and the bench's envelope names one recipient for all of it.
const std::set<std::string> Unfitted{"DATE_IN_PAST", "FORGED_RECIPIENTS", "FORGED_RECIPIENTS_FORWARDING"};
constexpr double Slope = 1.0; // logistic slope per score point
// Full-batch rounds with a fixed step and no convergence test, so the fit's run time grows with
// rounds times rows.
constexpr int Rounds = 3000;
constexpr double Step = 0.5;

// snprintf truncates anything past 511 characters.
std::string Format(const char* format, auto... values)
{
    char line[512];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

// Counts, per kind, the messages on which each symbol has a nonzero score. A symbol is kept unless
// it fires on 90% or more of every kind, it fires at least 3 times in some kind, and it is not in
// Unfitted. A kind with no messages has share 0, which keeps nearlyAll false. The result comes out
// in name order from the map.
std::vector<std::string> FittedSymbols(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results)
{
    std::map<std::string, std::array<std::size_t, 3>> fired;
    std::array<std::size_t, 3> totals{};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto kind = static_cast<std::size_t>(messages[i]->kind);
        ++totals[kind];
        for (const auto& [name, score] : results[i].symbols)
            if (score != 0)
                ++fired[name][kind];
    }
    std::vector<std::string> symbols;
    for (const auto& [name, counts] : fired) {
        bool nearlyAll = true, enough = false;
        for (std::size_t k = 0; k < 3; ++k) {
            const double share = totals[k] ? static_cast<double>(counts[k]) / static_cast<double>(totals[k]) : 0;
            nearlyAll = nearlyAll && share >= 0.9;
            enough = enough || counts[k] >= 3;
        }
        if (!nearlyAll && enough && !Unfitted.count(name))
            symbols.push_back(name);
    }
    return symbols;
}

} // namespace

// value is the symbol's weighted score, so factor 1 changes nothing. With score 10, a value of 3
// and factor 0.5, the result is 10 - 1.5 = 8.5.
double Rescore(const ScanResult& result, const Factors& factors)
{
    double score = result.score;
    for (const auto& [name, value] : result.symbols)
        if (const auto found = factors.find(name); found != factors.end())
            score += (found->second - 1.0) * value;
    return score;
}

Factors FitFactors(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results, double threshold,
                   const FitCosts& costs)
{
    const auto symbols = FittedSymbols(messages, results);
    std::map<std::string, std::size_t> index;
    for (std::size_t s = 0; s < symbols.size(); ++s)
        index[symbols[s]] = s;
    // Each message: the part of its score that stays, and its fitted rules' scores.
    struct Row {
        double fixed = 0, label = 0, cost = 0;
        std::vector<std::pair<std::size_t, double>> parts;
    };
    std::array<std::size_t, 3> totals{};
    for (const Message* message : messages)
        ++totals[static_cast<std::size_t>(message->kind)];
    std::vector<Row> rows;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Unanswered scans have no score to fit; elsewhere they count as not held.
        if (!results[i].answered)
            continue;
        Row row;
        // After the fitted parts are taken out, fixed + sum(factor × value) equals score -
        // threshold, so a positive score below means the message is held.
        row.fixed = results[i].score - threshold;
        const Kind kind = messages[i]->kind;
        row.label = kind == Kind::Spam ? 1.0 : -1.0;
        const double weight = kind == Kind::Spam ? 1.0 : kind == Kind::EasyHam ? costs.easyHam : costs.hardHam;
        // Dividing by the kind's count gives each kind a total weight equal to its cost whatever
        // its size. Easy cost 8 over 2500 messages is 0.0032 each; spam is 1 over 500, or 0.002.
        // max(1, …) guards against an empty kind.
        row.cost = weight / static_cast<double>(std::max<std::size_t>(1, totals[static_cast<std::size_t>(kind)]));
        for (const auto& [name, value] : results[i].symbols)
            if (const auto found = index.find(name); found != index.end()) {
                row.fixed -= value;
                row.parts.emplace_back(found->second, value);
            }
        rows.push_back(std::move(row));
    }
    std::vector<double> factor(symbols.size(), 1.0), gradient(symbols.size());
    for (int round = 0; round < Rounds; ++round) {
        for (std::size_t s = 0; s < symbols.size(); ++s)
            gradient[s] = 2.0 * costs.pull * (factor[s] - 1.0);
        for (const Row& row : rows) {
            double score = row.fixed;
            for (const auto& [s, value] : row.parts)
                score += factor[s] * value;
            // d/dscore of log(1 + exp(-label * slope * score))
            const double margin = row.label * Slope * score;
            // A spam row at score 0 has margin 0 and pull -0.5. Subtracting the gradient then
            // raises the factors of its positive rules.
            const double pull = -row.label * Slope / (1.0 + std::exp(margin));
            for (const auto& [s, value] : row.parts)
                gradient[s] += row.cost * pull * value;
        }
        for (std::size_t s = 0; s < symbols.size(); ++s)
            factor[s] = std::clamp(factor[s] - Step * gradient[s], 0.0, 4.0);
    }
    Factors factors;
    for (std::size_t s = 0; s < symbols.size(); ++s)
        factors[symbols[s]] = factor[s];
    return factors;
}

std::string FitReport(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results, double threshold,
                      const std::map<std::string, std::pair<std::string, double>>& symbolGroups)
{
    std::string text = "Fitted rule weights, each fold judged by a fit on the other three:\n";
    // From the most careful of good mail to the least; the first of equals is taken.
    const FitCosts choices[] = {{16, 4, 0.02}, {16, 4, 0.005}, {8, 2, 0.02}, {8, 2, 0.005}, {4, 2, 0.01}, {4, 1, 0.02}, {4, 1, 0.005}, {2, 1, 0.02}};
    const FitCosts* best = nullptr;
    double bestCaught = -1;
    for (const FitCosts& costs : choices) {
        Tally tally;
        for (int fold = 0; fold < 4; ++fold) {
            std::vector<const Message*> fitMessages;
            std::vector<ScanResult> fitResults;
            for (std::size_t i = 0; i < messages.size(); ++i)
                if (messages[i]->fold != fold) {
                    fitMessages.push_back(messages[i]);
                    fitResults.push_back(results[i]);
                }
            const Factors factors = FitFactors(fitMessages, fitResults, threshold, costs);
            for (std::size_t i = 0; i < messages.size(); ++i)
                if (messages[i]->fold == fold)
                    tally.Add(messages[i]->kind, results[i].answered && Rescore(results[i], factors) >= threshold);
        }
        const bool withinGoals = tally.Percent(Kind::EasyHam) <= GoalEasyHamHeld && tally.Percent(Kind::HardHam) <= GoalHardHamHeld;
        text += Format("  costs easy %4.0f hard %3.0f pull %.3f: spam %6.2f%%  easy %5.2f%%  hard %5.2f%%%s\n", costs.easyHam, costs.hardHam,
                       costs.pull, tally.Percent(Kind::Spam), tally.Percent(Kind::EasyHam), tally.Percent(Kind::HardHam),
                       withinGoals ? "  within the ham goals" : "");
        // Spam must beat the best by more than 1e-9, so on a tie the earlier, more careful costs
        // stay chosen.
        if (withinGoals && tally.Percent(Kind::Spam) > bestCaught + 1e-9) {
            best = &costs;
            bestCaught = tally.Percent(Kind::Spam);
        }
    }
    if (best == nullptr)
        return text + "  no costs keep within the ham goals\n";
    const Factors factors = FitFactors(messages, results, threshold, *best);
    text += Format("\nlocal.d/groups.conf fitted on the whole training half (costs easy %.0f hard %.0f pull %.3f):\n", best->easyHam,
                   best->hardHam, best->pull);
    std::map<std::string, std::string> byGroup;
    for (const auto& [name, factor] : factors) {
        const auto found = symbolGroups.find(name);
        // Symbols with no known group, and factors within 0.05 of 1, are left out of the settings.
        if (found == symbolGroups.end() || std::fabs(factor - 1.0) < 0.05)
            continue;
        // The new weight is the stock weight times the factor: stock 2.00 with factor 1.5 prints
        // 3.00.
        byGroup[found->second.first] += Format("    \"%s\" { weight = %.2f; } # stock %.2f\n", name.c_str(),
                                               found->second.second * factor, found->second.second);
    }
    for (const auto& [group, lines] : byGroup)
        text += "group \"" + group + "\" {\n  symbols {\n" + lines + "  }\n}\n";
    return text;
}

} // namespace scanbench

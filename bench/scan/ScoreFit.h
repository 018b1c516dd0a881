#pragma once
// Fits rule weights to cross-validated scans of the training half: each rule's weight is its
// stock weight times a factor in [0, 4], found by a weighted logistic fit around the threshold
// that pulls every factor towards 1, with good mail weighing more than spam. Rules that fire
// on nearly every message (or only because the corpus is old) keep their stock weights.
#include "RspamdScanner.h"
#include "ScanCorpus.h"

#include <map>
#include <string>
#include <vector>

namespace scanbench {

struct FitCosts {
    double easyHam = 8;  // cost of holding a good message, relative to letting a spam through
    double hardHam = 2;
    double pull = 0.02;  // how hard factors are pulled towards 1
};

using Factors = std::map<std::string, double>;

// The factors fitted to the given messages.
Factors FitFactors(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results, double threshold,
                   const FitCosts& costs);
// A scan's score with the factors applied.
double Rescore(const ScanResult& result, const Factors& factors);
// Per-fold fits judged on the fold they did not see, for several costs; then the chosen costs'
// factors on all messages as rspamd settings (groups.conf), given each symbol's group and weight.
std::string FitReport(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results, double threshold,
                      const std::map<std::string, std::pair<std::string, double>>& symbolGroups);

} // namespace scanbench

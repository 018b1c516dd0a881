#pragma once
// What cross-validation on the training half shows for choosing settings: the figures at the
// threshold, how they move with the statistics' weight, how often each rule fires on each kind,
// and why each good message was held.
#include "RspamdScanner.h"
#include "ScanCorpus.h"

#include <string>
#include <vector>

namespace scanbench {

std::string TuningReport(const std::vector<const Message*>& messages, const std::vector<ScanResult>& results, double threshold);

} // namespace scanbench

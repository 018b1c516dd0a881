#pragma once
// Counts of what a filter caught and held, per kind of message, and the table lines that show
// them beside the goals.
#include "ScanCorpus.h"

#include <array>
#include <string>
#include <vector>

namespace scanbench {

struct Tally {
    std::array<std::size_t, 3> total{};
    std::array<std::size_t, 3> held{}; // spam: caught; ham: wrongly held
    std::size_t unanswered = 0;

    void Add(Kind kind, bool isHeld);
    double Percent(Kind kind) const;
    std::string Cell(Kind kind) const;
};

// The goals of the tuned scanner: spam caught at least, easy and hard ham held at most (percent).
constexpr double GoalSpamCaught = 97.0;
constexpr double GoalEasyHamHeld = 0.2;
constexpr double GoalHardHamHeld = 5.0;

Tally Count(const std::vector<const Message*>& messages, const std::vector<bool>& held, std::size_t unanswered = 0);
std::string TableHeader();
std::string TableLine(const std::string& label, const Tally& tally);
// Each goal with the measured figure, its ratio to the goal and whether it is met.
std::string GoalLines(const Tally& tuned, const std::vector<std::pair<std::string, const Tally*>>& peers);

} // namespace scanbench

/*
 * Counts held and total messages per kind, using the Kind enum value as the array index. It
 * formats those counts into fixed-width table cells and lines, plus goal lines that compare one
 * tally against the goal constants and against other filters' tallies. Count builds a Tally from
 * parallel message and held vectors. The formatting functions only read the counts through
 * Percent.
 */
#include "Tally.h"

#include <cstdio>

namespace scanbench {

namespace {

std::size_t IndexOf(Kind kind)
{
    return static_cast<std::size_t>(kind);
}

std::string Format(const char* format, auto... values)
{
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

const char* Met(bool met)
{
    return met ? "met" : "NOT MET";
}

} // namespace

void Tally::Add(Kind kind, bool isHeld)
{
    ++total[IndexOf(kind)];
    if (isHeld)
        ++held[IndexOf(kind)];
}

// An empty kind gives 0 instead of dividing by zero. 3 held of 250 gives 1.2.
double Tally::Percent(Kind kind) const
{
    const std::size_t of = total[IndexOf(kind)];
    return of == 0 ? 0.0 : 100.0 * static_cast<double>(held[IndexOf(kind)]) / static_cast<double>(of);
}

std::string Tally::Cell(Kind kind) const
{
    return Format("%5zu/%-5zu %6.2f%%", held[IndexOf(kind)], total[IndexOf(kind)], Percent(kind));
}

// held needs an entry for every message. unanswered is only stored for the table note; the caller
// decides whether those messages were passed as not held.
Tally Count(const std::vector<const Message*>& messages, const std::vector<bool>& held, std::size_t unanswered)
{
    Tally tally;
    for (std::size_t i = 0; i < messages.size(); ++i)
        tally.Add(messages[i]->kind, held[i]);
    tally.unanswered = unanswered;
    return tally;
}

std::string TableHeader()
{
    return Format("%-44s %-20s %-20s %-20s\n", "", "spam caught", "easy ham held", "hard ham held");
}

std::string TableLine(const std::string& label, const Tally& tally)
{
    std::string line = Format("%-44s %-20s %-20s %-20s", label.c_str(), tally.Cell(Kind::Spam).c_str(),
                              tally.Cell(Kind::EasyHam).c_str(), tally.Cell(Kind::HardHam).c_str());
    if (tally.unanswered > 0)
        line += Format("  (%zu unanswered, counted as not held)", tally.unanswered);
    return line + "\n";
}

std::string GoalLines(const Tally& tuned, const std::vector<std::pair<std::string, const Tally*>>& peers)
{
    const double caught = tuned.Percent(Kind::Spam), easy = tuned.Percent(Kind::EasyHam), hard = tuned.Percent(Kind::HardHam);
    std::string lines;
    // For spam a ratio of 1 or more meets the goal; for ham a ratio of 1 or less does.
    lines += Format("goal: spam caught >= %.1f%%: %.2f%% (ratio %.3f) %s\n", GoalSpamCaught, caught, caught / GoalSpamCaught,
                    Met(caught >= GoalSpamCaught));
    lines += Format("goal: easy ham held <= %.1f%%: %.2f%% (ratio %.2f) %s\n", GoalEasyHamHeld, easy, easy / GoalEasyHamHeld,
                    Met(easy <= GoalEasyHamHeld));
    lines += Format("goal: hard ham held <= %.1f%%: %.2f%% (ratio %.2f) %s\n", GoalHardHamHeld, hard, hard / GoalHardHamHeld,
                    Met(hard <= GoalHardHamHeld));
    for (const auto& [name, peer] : peers) {
        // Ahead: more spam caught, and no more ham of either kind held.
        const bool ahead = caught > peer->Percent(Kind::Spam) && easy <= peer->Percent(Kind::EasyHam) &&
                           hard <= peer->Percent(Kind::HardHam);
        lines += Format("goal: ahead of %s: spam caught %+.2f points, easy ham held %+.2f, hard ham held %+.2f %s\n", name.c_str(),
                        caught - peer->Percent(Kind::Spam), easy - peer->Percent(Kind::EasyHam), hard - peer->Percent(Kind::HardHam),
                        Met(ahead));
    }
    return lines;
}

} // namespace scanbench

// When a quarantine digest is due, as a table of last runs and nows (UTC, so the table reads as
// it stands; the service works in the machine's local time).
#include "digest/DigestSchedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

// Seconds since the epoch of a UTC date and time; 2026-12-14 is a Monday.
std::int64_t At(int year, int month, int day, int hour, int minute = 0)
{
    // The tm is value-initialized so that seconds and the other unset fields are zero; timegm
    // reads it as UTC whatever TZ holds. tm_year counts from 1900 and tm_mon from zero, so
    // At(2026, 12, 14, 8) fills in year 126 and month 11.
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    return static_cast<std::int64_t>(::timegm(&time));
}

// Each case sets TZ to UTC and calls tzset so that the C library's local-time conversions pick it
// up. DigestDue then sees the same hours and weekdays that At builds.
class DigestScheduleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

TEST_F(DigestScheduleTest, DueOnceWhenASlotHasComeSinceTheLastRun)
{
    using korvane::config::DayMask;
    // Only the all-days mask makes Saturday 08:00 due in the table; working days leave Saturday
    // and Sunday without a slot.
    constexpr DayMask workingDays = korvane::config::WorkingDays, everyDay = 0x7f;
    const std::vector<int> eight{8}, twice{8, 13};
    std::vector<int> everyHour;
    for (int hour = 0; hour < 24; ++hour)
        everyHour.push_back(hour);
    // An empty last means no digest has run yet; due is the answer DigestDue must give.
    struct Case {
        const char* what;
        std::optional<std::int64_t> last;
        std::int64_t now;
        std::vector<int> hours;
        DayMask days;
        bool due;
    };
    // With Monday on the 14th, the 18th is a Friday, the 19th a Saturday and the 21st a Monday. In
    // "weekend excluded", Saturday 03:17 is still due, because the latest slot is Friday 23:00 and
    // nothing has run since. In the clock-set-back row, a last run in 2027 lies after now, so it
    // counts as no run at all.
    const Case cases[] = {
        {"before the first slot of the day", At(2026, 12, 14, 8, 1), At(2026, 12, 15, 7, 59), eight, workingDays, false},
        {"at the slot", At(2026, 12, 14, 8, 1), At(2026, 12, 15, 8, 0), eight, workingDays, true},
        {"after the slot, not yet run", At(2026, 12, 14, 8, 1), At(2026, 12, 15, 9, 30), eight, workingDays, true},
        {"run at the slot already", At(2026, 12, 15, 8, 0), At(2026, 12, 15, 9, 30), eight, workingDays, false},
        {"second slot of the day", At(2026, 12, 15, 8, 0), At(2026, 12, 15, 13, 0), twice, workingDays, true},
        {"between two slots", At(2026, 12, 15, 8, 0), At(2026, 12, 15, 12, 59), twice, workingDays, false},
        {"day change: the evening's slot passed", At(2026, 12, 15, 13, 1), At(2026, 12, 16, 0, 30), twice, workingDays, false},
        {"day change: the next morning", At(2026, 12, 15, 13, 1), At(2026, 12, 16, 8, 0), twice, workingDays, true},
        {"weekend: Saturday has no slot", At(2026, 12, 18, 8, 5), At(2026, 12, 19, 9, 0), eight, workingDays, false},
        {"weekend: Sunday has none either", At(2026, 12, 18, 8, 5), At(2026, 12, 20, 23, 59), eight, workingDays, false},
        {"weekend: Monday morning", At(2026, 12, 18, 8, 5), At(2026, 12, 21, 8, 0), eight, workingDays, true},
        {"weekend days when chosen", At(2026, 12, 18, 8, 5), At(2026, 12, 19, 8, 0), eight, everyDay, true},
        {"off for a week: due (once)", At(2026, 12, 7, 8, 5), At(2026, 12, 16, 10, 0), twice, workingDays, true},
        {"off for a month: due (once)", At(2026, 11, 2, 8, 5), At(2026, 12, 16, 10, 0), eight, workingDays, true},
        {"never run: the latest slot counts as missed", std::nullopt, At(2026, 12, 16, 10, 0), eight, workingDays, true},
        {"never run, every hour: due at once", std::nullopt, At(2026, 12, 19, 3, 17), everyHour, everyDay, true},
        {"never run, every hour, weekend excluded", std::nullopt, At(2026, 12, 19, 3, 17), everyHour, workingDays, true},
        {"every hour: the same hour again", At(2026, 12, 16, 10, 0), At(2026, 12, 16, 10, 59), everyHour, everyDay, false},
        {"every hour: the next hour", At(2026, 12, 16, 10, 0), At(2026, 12, 16, 11, 0), everyHour, everyDay, true},
        {"no days chosen", std::nullopt, At(2026, 12, 16, 10, 0), eight, 0, false},
        {"no hours chosen", std::nullopt, At(2026, 12, 16, 10, 0), {}, workingDays, false},
        {"a clock set back: a run ahead counts as none", At(2027, 12, 17, 8, 0), At(2026, 12, 16, 9, 0), eight, workingDays, true},
    };
    // c.what is printed on a failure, so the failing row can be found.
    for (const Case& c : cases)
        EXPECT_EQ(kvserver::DigestDue(c.last, c.now, c.hours, c.days), c.due) << c.what;
}

TEST_F(DigestScheduleTest, MissedSlotsGiveOneDigestNotOnePerSlot)
{
    // Off from Friday 09:00 to Wednesday 10:00: five slots missed, one run at the start, then
    // nothing until the next slot.
    const std::vector<int> twice{8, 13};
    // The last run falls an hour after Friday's 08:00 slot.
    std::int64_t last = At(2026, 12, 11, 9, 0);
    int runs = 0;
    // The check runs minute by minute through Wednesday. The 10:00 check sees the 08:00 slot as
    // later than the last run and sets last to 10:00. No slot then falls after last until 13:00,
    // which the loop stops short of.
    for (std::int64_t now = At(2026, 12, 16, 10, 0); now < At(2026, 12, 16, 13, 0); now += 60)
        if (kvserver::DigestDue(last, now, twice, korvane::config::WorkingDays)) {
            ++runs;
            last = now;
        }
    EXPECT_EQ(runs, 1);
    // At 13:00 the next slot arrives, so the digest is due again.
    EXPECT_TRUE(kvserver::DigestDue(last, At(2026, 12, 16, 13, 0), twice, korvane::config::WorkingDays));
    // LatestDigestSlot gives the newest slot at or before now.
    EXPECT_EQ(kvserver::LatestDigestSlot(At(2026, 12, 16, 10, 0), twice, korvane::config::WorkingDays), At(2026, 12, 16, 8, 0));
    // On Monday at 07:00, that day's 08:00 slot has not come yet and the weekend has none, so the
    // latest slot is Friday 13:00.
    EXPECT_EQ(kvserver::LatestDigestSlot(At(2026, 12, 21, 7, 0), twice, korvane::config::WorkingDays), At(2026, 12, 18, 13, 0));
}

} // namespace

// The small routines whose answers are a table: the domain rule, FormatSize and the start mode.
#include "DomainRule.h"
#include "FormatSize.h"
#include "StartMode.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kvtest {
namespace {

// One row of the domain-name table: the text passed to IsValidDomainName and the answer it must
// give.
struct DomainRuleCase {
    const char* text;
    bool valid;
};

// Names the case in test output (gtest would otherwise print its bytes).
[[maybe_unused]] void PrintTo(const DomainRuleCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class DomainRuleTest : public testing::TestWithParam<DomainRuleCase> {};

// By this table, a name passes when its first dot has at least one character before it and at
// least two after it, whatever those characters are. "a.b.c" passes on "b.c", "x.." fails on the
// single "." after its first dot, and "a b.c!" passes despite its space and "!".
TEST_P(DomainRuleTest, LooksOnlyAtTheFirstDot)
{
    EXPECT_EQ(kvinstall::IsValidDomainName(GetParam().text), GetParam().valid) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Cases, DomainRuleTest,
                         testing::Values(DomainRuleCase{"a.bc", true}, DomainRuleCase{"a.b", false},
                                         DomainRuleCase{".abc", false}, DomainRuleCase{"abc.", false},
                                         DomainRuleCase{"ab.c", false}, DomainRuleCase{"a.b.c", true},
                                         DomainRuleCase{"nodot", false}, DomainRuleCase{"", false},
                                         DomainRuleCase{"example.com", true}, DomainRuleCase{"x..", false},
                                         DomainRuleCase{"a b.c!", true}));

// One row of the size table: a size in megabytes and the exact text FormatSize must return for it.
struct SizeCase {
    std::uint32_t megabytes;
    const char* text;
};

// Names the case in test output (gtest would otherwise print its bytes).
[[maybe_unused]] void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.megabytes << " MB"; }

class FormatSizeTest : public testing::TestWithParam<SizeCase> {};

// Up to and including 1000 the megabytes are printed as they are. Above that the size is divided
// by 1024 and cut, not rounded, to one decimal: 1001 gives 0.977, shown as 0.9; 1535 gives 1.499,
// shown as 1.4; the largest 32-bit value, 4294967295, gives 4194303.999, shown as 4194303.9.
TEST_P(FormatSizeTest, MegabytesUpTo1000ThenTenthsOfAGigabyte)
{
    EXPECT_EQ(kvinstall::FormatSize(GetParam().megabytes), GetParam().text) << GetParam().megabytes;
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatSizeTest,
                         testing::Values(SizeCase{0, "0 MegaBytes"}, SizeCase{999, "999 MegaBytes"},
                                         SizeCase{1000, "1000 MegaBytes"}, SizeCase{1001, "0.9 GigaBytes"},
                                         SizeCase{1023, "0.9 GigaBytes"}, SizeCase{1024, "1.0 GigaBytes"},
                                         SizeCase{1535, "1.4 GigaBytes"}, SizeCase{1536, "1.5 GigaBytes"},
                                         SizeCase{2047, "1.9 GigaBytes"}, SizeCase{2048, "2.0 GigaBytes"},
                                         SizeCase{102400, "100.0 GigaBytes"},
                                         SizeCase{4294967295u, "4194303.9 GigaBytes"}));

// One row of the start-mode table: the whole argument list, program name first, and the mode that
// must be chosen from it.
struct ModeCase {
    std::vector<std::string> arguments;
    kvinstall::StartMode mode;
};

// Names the case in test output (gtest would otherwise print its bytes).
[[maybe_unused]] void PrintTo(const ModeCase& c, std::ostream* os) { *os << testing::PrintToString(c.arguments); }

class StartModeTest : public testing::TestWithParam<ModeCase> {};

// Only the second argument counts. With none, the administrator sheet opens. "/Install" and
// "/Uninstall" must match in case and length, and later words are ignored. Anything else, the
// empty word included, gives None.
TEST_P(StartModeTest, SecondWordExactAndWithCase)
{
    EXPECT_EQ(kvinstall::ChooseStartMode(GetParam().arguments), GetParam().mode);
}

using kvinstall::StartMode;
INSTANTIATE_TEST_SUITE_P(
    Cases, StartModeTest,
    testing::Values(ModeCase{{"kvinstall"}, StartMode::AdministratorSheet},
                    ModeCase{{"kvinstall", "/Install"}, StartMode::InstallWizard},
                    ModeCase{{"kvinstall", "/Install", "more"}, StartMode::InstallWizard},
                    ModeCase{{"kvinstall", "/Uninstall"}, StartMode::Uninstall},
                    ModeCase{{"kvinstall", "/install"}, StartMode::None},
                    ModeCase{{"kvinstall", "/INSTALL"}, StartMode::None},
                    ModeCase{{"kvinstall", "/Installx"}, StartMode::None},
                    ModeCase{{"kvinstall", "/Bogus"}, StartMode::None},
                    ModeCase{{"kvinstall", ""}, StartMode::None}));

} // namespace
} // namespace kvtest

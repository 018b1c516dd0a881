// The real program: a wrong argument ends it at once, before it would need a display.
#include "support/RunProgram.h"
#include "support/TempPrefix.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kvtest {
namespace {

class ProgramTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // With no display at all, any window would end the program with an error instead.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

    void TearDown() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

    testsupport::TempPrefix prefix;
};

TEST_P(ProgramTest, EndsAtOnceWithoutAWindow)
{
    const testsupport::ProgramResult result = testsupport::RunProgram(KVINSTALL_PATH, {GetParam()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(std::filesystem::exists(prefix.Path() / "registry.db")); // not even the settings were read
}

INSTANTIATE_TEST_SUITE_P(Arguments, ProgramTest, testing::Values("/install", "/Bogus", "/INSTALL", "/Install2"));

TEST_F(ProgramTest, TheWizardWouldNeedADisplay)
{
    // The check above can fail: the right argument does try to open a window here.
    const testsupport::ProgramResult result = testsupport::RunProgram(KVINSTALL_PATH, {"/Install"});
    EXPECT_NE(result.exitCode, 0);
}

} // namespace
} // namespace kvtest

#include "domain/base/SingleName.h"

#include <gtest/gtest.h>

namespace {

TEST(SingleNameTest, Table)
{
    const std::pair<const char*, bool> cases[] = {
        {"jo", true},      {"a@b.c", true},   {"...", true},      {".hidden", true}, {"<id@x>", true},
        {"", false},       {".", false},      {"..", false},      {"a\\b", false},   {"a/b", false},
        {"c:", false},     {"\\", false},     {"..\\x", false},   {"x/", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(korvane::IsSingleName(name), expected) << '"' << name << '"';
}

} // namespace

/*
 * A table of names IsSingleName must accept or reject. Names made only of dots other than "." and
 * "..", and non-ASCII bytes, pass. Empty names, "." and "..", path separators, a colon, other
 * characters Windows forbids in file names, and control characters fail.
 */
#include "domain/base/SingleName.h"

#include <gtest/gtest.h>

namespace {

TEST(SingleNameTest, Table)
{
    const std::pair<const char*, bool> cases[] = {
        {"jo", true},      {"a@b.c", true},   {"...", true},      {".hidden", true}, {"J.O'Brien-x_1", true},
        {"\xe9l\xe8ve", true},
        {"", false},       {".", false},      {"..", false},      {"a\\b", false},   {"a/b", false},
        {"c:", false},     {"\\", false},     {"..\\x", false},   {"x/", false},
        // What a Windows file name cannot hold, and control characters, which split lines and logs.
        {"<id@x>", false}, {"a*", false},     {"a?", false},      {"\"a\"", false},  {"a|b", false},
        {"jo\r\nx", false}, {"jo\n", false}, {"\tjo", false},     {"a\x7f", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(korvane::IsSingleName(name), expected) << '"' << name << '"';
}

} // namespace

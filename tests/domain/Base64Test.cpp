/*
 * Exercises the korvane base64 helpers in three forms: a padded standard encoding kept on one
 * line, an unpadded URL-safe encoding, and two decoders that differ in how much they tolerate. The
 * first test encodes each case both ways and decodes each result with its matching decoder. The
 * second lists inputs the URL decoder must refuse with nullopt. The third shows the mail-text
 * decoder skipping line breaks and stray characters and stopping at the first "=".
 */
#include "domain/base/Base64.h"

#include <gtest/gtest.h>

namespace {

using korvane::DecodeBase64Text;
using korvane::DecodeBase64Url;
using korvane::EncodeBase64Line;
using korvane::EncodeBase64Url;

const std::string Awkward("\xFB\xFF\xBF\x00\x3E", 5); // bytes that need the two alphabets' last digits

// Builds the expected encoding of the long case; a count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

TEST(Base64FormsTest, EachFormEncodesTheSameBits)
{
    // The 58-byte case is 19 groups of "aaa", which give "YWFh" each, plus one byte left over that
    // gives "YQ". The line form pads that to "YQ==" and the URL form does not. Its 80 characters
    // pass the 76 of a mail line, so the line form must not be broken.
    const struct {
        std::string bytes, line, url;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {Awkward, "+/+/AD4=", "-_-_AD4"},
        {std::string(58, 'a'), Repeat("YWFh", 19) + "YQ==", Repeat("YWFh", 19) + "YQ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeBase64Line(c.bytes), c.line) << c.bytes.size() << " bytes: one line, however long";
        EXPECT_EQ(EncodeBase64Url(c.bytes), c.url) << c.bytes.size() << " bytes";
        EXPECT_EQ(DecodeBase64Url(c.url), c.bytes) << c.url;
        EXPECT_EQ(DecodeBase64Text(c.line), c.bytes) << c.line;
    }
}

// A token has one spelling: anything EncodeBase64Url would not have made is refused.
TEST(Base64FormsTest, UrlDecodingIsStrict)
{
    // Each input is one rule: "Zm9vZ" leaves a single character, which holds only 6 bits and so no
    // whole byte, and "Zh" and "Zm9" set bits that no byte uses, where "Zg" and "Zm8" above do
    // not.
    const struct {
        const char* name;
        std::string text;
    } refused[] = {
        {"padding", "Zg=="},
        {"one padding character", "Zm8="},
        {"the standard alphabet", "+/+/AD4"},
        {"a line break", "Zm9v\r\nZm9v"},
        {"a blank", "Zm9v Zg"},
        {"a length no byte ends at", "Zm9vZ"},
        {"unused bits set after one byte", "Zh"},
        {"unused bits set after two bytes", "Zm9"},
        {"a character outside the alphabet", "Zm9v!g"},
        {"a NUL", std::string("Zm\0v", 4)},
    };
    for (const auto& c : refused)
        EXPECT_EQ(DecodeBase64Url(c.text), std::nullopt) << c.name;
}

// A mail reader takes what it can: line breaks and stray characters are passed over, "=" ends it.
TEST(Base64FormsTest, MailTextDecodingIsLenient)
{
    // "aGk=IGlnbm9yZWQ=" shows that everything after the first "=" is dropped. "aGk-_" shows that
    // the URL alphabet's two digits add no bytes to mail text.
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"YnV5IG5v\r\ndyE=\r\n", "buy now!"},
        {"YnV5 IG5v*dyE", "buy now!"},
        {"aGk=IGlnbm9yZWQ=", "hi"},
        {"aGk-_", "hi"},
        {"=", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeBase64Text(c.text), c.bytes) << c.text;
}

} // namespace

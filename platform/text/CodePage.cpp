/*
 * Converts text between the ANSI code page named in the registry, UTF-16 and UTF-8 through iconv,
 * and keeps the code page until the registry's change stamp moves. Every conversion goes through
 * Convert. It runs iconv in 4 KiB chunks, and when a character cannot be mapped it appends a
 * replacement and skips that character's bytes, measured by a width function chosen for the source
 * encoding. UTF-16 crosses iconv as little-endian bytes, so FromUtf16Bytes and ToUtf16Bytes wrap
 * the calls that take or return it. The ANSI and UTF-16 pair first checks for pure ASCII in an
 * ASCII-compatible code page and then widens or narrows without opening a converter.
 */
#include "text/CodePage.h"

#include "registry/Registry.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iconv.h>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

namespace {

constexpr const char* CodePageKey = "System\\CurrentControlSet\\Control\\Nls\\CodePage";
constexpr const char* Utf16Name = "UTF-16LE";
constexpr const char* Utf8Name = "UTF-8";

// Owns one iconv descriptor and closes it on destruction. Copying is deleted so the descriptor is
// closed once. A failed iconv_open leaves the (iconv_t)-1 value that IsOpen tests.
class Converter {
public:
    Converter(const std::string& to, const std::string& from) : handle_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter()
    {
        if (IsOpen())
            iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool IsOpen() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return handle_; }

private:
    iconv_t handle_;
};

std::string IconvName(unsigned codePage) { return "CP" + std::to_string(codePage); }

// A code page counts as known when iconv can open a converter from it to UTF-16LE. The temporary
// converter is closed again at once.
bool IsKnownCodePage(unsigned codePage)
{
    return Converter(Utf16Name, IconvName(codePage)).IsOpen();
}

// How many input bytes make up the character that could not be converted.
using CharacterWidth = std::size_t (*)(const char* input, std::size_t left);

std::size_t SingleByte(const char*, std::size_t) { return 1; }

// A surrogate pair is skipped as 4 bytes: a high unit D800–DBFF followed by a low unit DC00–DFFF,
// each read little-endian. Any other unit is skipped as 2 bytes, and a lone trailing byte as 1.
std::size_t Utf16Unit(const char* input, std::size_t left)
{
    if (left >= 4) {
        const unsigned high = static_cast<unsigned char>(input[0]) | (static_cast<unsigned char>(input[1]) << 8);
        const unsigned low = static_cast<unsigned char>(input[2]) | (static_cast<unsigned char>(input[3]) << 8);
        if (high >= 0xD800 && high < 0xDC00 && low >= 0xDC00 && low < 0xE000)
            return 4;
    }
    return left >= 2 ? 2 : left;
}

// Width comes from the lead byte: below C0 one byte, below E0 two, below F0 three, otherwise four.
// The count stops at the first byte that is no continuation, or at the end of input. For E3 81 41
// the width is 3, but 41 is no continuation, so 2 bytes are skipped and 41 is converted next.
std::size_t Utf8Sequence(const char* input, std::size_t left)
{
    const auto lead = static_cast<unsigned char>(input[0]);
    std::size_t width = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (width > 1) {
        for (std::size_t i = 1; i < width; ++i) {
            if (i >= left || (static_cast<unsigned char>(input[i]) & 0xC0) != 0x80)
                return i;
        }
    }
    return width > left ? left : width;
}

std::string Convert(const std::string& to, const std::string& from, std::string_view input,
                    CharacterWidth widthOf, std::string_view replacement)
{
    Converter converter(to, from);
    // A converter that will not open yields an empty string, which callers cannot tell apart from
    // the result for empty input.
    if (!converter.IsOpen())
        return {};
    std::string output;
    std::vector<char> chunk(4096);
    auto* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    while (inLeft > 0) {
        char* out = chunk.data();
        std::size_t outLeft = chunk.size();
        const std::size_t result = iconv(converter.Handle(), &in, &inLeft, &out, &outLeft);
        // Whatever iconv wrote before stopping is kept, whether it finished, ran out of room or
        // hit a bad character.
        output.append(chunk.data(), chunk.size() - outLeft);
        if (result != static_cast<std::size_t>(-1))
            continue;
        // E2BIG only means the chunk filled up; the loop goes round with a fresh chunk from the
        // same input position.
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: the character has no counterpart, or is cut off at the end.
        output.append(replacement);
        // widthOf returns at least 1 whenever inLeft is above zero, so each pass through this
        // branch moves the input forward.
        const std::size_t skip = widthOf(in, inLeft);
        in += skip;
        inLeft -= skip;
        // Resets the converter's shift state so the bytes after the skipped character are
        // converted from the initial state.
        iconv(converter.Handle(), nullptr, nullptr, nullptr, nullptr);
    }
    return output;
}

std::string AnsiName() { return IconvName(AnsiCodePage()); }

// Windows's ANSI code pages all hold ASCII as ASCII, so pure ASCII text needs no converter.
bool IsAsciiCompatible(unsigned codePage)
{
    return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
           (codePage >= 1250 && codePage <= 1258);
}

template <class Char>
bool IsAscii(std::basic_string_view<Char> text)
{
    // Casting to unsigned turns a byte of 0x80 or above, negative as a signed char, into a large
    // value, so it counts as non-ASCII.
    return std::all_of(text.begin(), text.end(), [](Char c) { return static_cast<unsigned>(c) < 0x80; });
}

} // namespace

namespace {

// ACP must be decimal digits and nothing else. from_chars takes no leading space or sign, and end
// must reach the text's end. So "932" gives 932, while "932 ", "+932" or a number iconv cannot
// open falls back to DefaultAnsiCodePage.
unsigned ReadAnsiCodePage()
{
    registry::Key key;
    if (registry::Key::Open(registry::RootKey::LocalMachine, CodePageKey, registry::Access::QueryValue, key) != err::Success)
        return DefaultAnsiCodePage;
    std::string text;
    if (key.QueryString("ACP", 256, text) != err::Success)
        return DefaultAnsiCodePage;
    unsigned codePage = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), codePage);
    if (error != std::errc() || end != text.data() + text.size() || !IsKnownCodePage(codePage))
        return DefaultAnsiCodePage;
    return codePage;
}

} // namespace

// Kept until the registry changes: every text conversion asks, and threads share the answer.
unsigned AnsiCodePage()
{
    static std::mutex guard;
    static std::optional<registry::ChangeStamp> stamp;
    static unsigned cached = DefaultAnsiCodePage;
    // Taken before the read, so that a change during the read shows at the next call.
    registry::ChangeStamp now = registry::CurrentChangeStamp();
    std::lock_guard lock(guard);
    // stamp is empty until the first call, so the first call always reads the registry.
    if (stamp && *stamp == now)
        return cached;
    cached = ReadAnsiCodePage();
    stamp = std::move(now);
    return cached;
}

namespace {

std::u16string FromUtf16Bytes(const std::string& bytes)
{
    // Halving the size drops an odd trailing byte.
    std::u16string utf16(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < utf16.size(); ++i)
        utf16[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return utf16;
}

std::string ToUtf16Bytes(std::u16string_view utf16)
{
    std::string bytes(utf16.size() * 2, '\0');
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        bytes[2 * i] = static_cast<char>(utf16[i] & 0xff);
        bytes[2 * i + 1] = static_cast<char>(utf16[i] >> 8);
    }
    return bytes;
}

} // namespace

std::u16string AnsiToUtf16(std::string_view ansi)
{
    const unsigned codePage = AnsiCodePage();
    // Pure ASCII widens byte by byte, so "Hi" becomes u"Hi" without opening a converter.
    if (IsAsciiCompatible(codePage) && IsAscii(ansi))
        return std::u16string(ansi.begin(), ansi.end());
    // The replacement is '?' followed by a zero byte, which FromUtf16Bytes reads as one UTF-16 '?'
    // unit.
    return FromUtf16Bytes(Convert(Utf16Name, IconvName(codePage), ansi, SingleByte, std::string_view("?\0", 2)));
}

std::string Utf16ToAnsi(std::u16string_view utf16)
{
    const unsigned codePage = AnsiCodePage();
    if (IsAsciiCompatible(codePage) && IsAscii(utf16))
        return std::string(utf16.begin(), utf16.end());
    return Convert(IconvName(codePage), Utf16Name, ToUtf16Bytes(utf16), Utf16Unit, "?");
}

std::string Utf16ToUtf8(std::u16string_view utf16)
{
    return Convert(Utf8Name, Utf16Name, ToUtf16Bytes(utf16), Utf16Unit, "\xEF\xBF\xBD");
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    return FromUtf16Bytes(Convert(Utf16Name, Utf8Name, utf8, Utf8Sequence, std::string_view("\xFD\xFF", 2)));
}

// AnsiToUtf8 and Utf8ToAnsi look up the code page through AnsiName and have no ASCII shortcut, so
// they always open a converter.
std::string AnsiToUtf8(std::string_view ansi) { return Convert(Utf8Name, AnsiName(), ansi, SingleByte, "?"); }

std::string Utf8ToAnsi(std::string_view utf8) { return Convert(AnsiName(), Utf8Name, utf8, Utf8Sequence, "?"); }

} // namespace platform

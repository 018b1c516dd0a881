/*
 * Checks the COM value types: Guid formatting and parsing, Bstr lengths and null handling, and the
 * Variant conversions and copies. The coercion test runs a table of Coercion rows. Each row makes
 * a fresh source Variant and converts it into a target that already holds I4 12345. It then checks
 * either the converted value or that a refused conversion left the target untouched. Both Variants
 * are cleared after every row, so any strings they own are freed.
 */
#include "com/Bstr.h"
#include "com/Guid.h"
#include "com/Variant.h"

#include <gtest/gtest.h>

using namespace platform::com;

namespace {

TEST(GuidTest, RegistryFormRoundTrips)
{
    const Guid guid{0x25EB9676, 0x0F17, 0x4371, {0x9B, 0xFB, 0x45, 0xDC, 0xC2, 0xD4, 0x32, 0x43}};
    // The registry form is upper-case hex in braces; Parse also accepts lower case or no braces,
    // but rejects text that is short, not hex or wrongly separated.
    EXPECT_EQ(guid.ToRegistryString(), "{25EB9676-0F17-4371-9BFB-45DCC2D43243}");
    EXPECT_EQ(Guid::Parse("{25eb9676-0f17-4371-9bfb-45dcc2d43243}"), guid);
    EXPECT_EQ(Guid::Parse("25EB9676-0F17-4371-9BFB-45DCC2D43243"), guid);
    for (const char* bad : {"", "{}", "{25EB9676-0F17-4371-9BFB-45DCC2D4324}", "{25EB9676-0F17-4371-9BFB-45DCC2D4324G}",
                            "{25EB9676+0F17-4371-9BFB-45DCC2D43243}"})
        EXPECT_FALSE(Guid::Parse(bad).has_value()) << bad;
}

TEST(BstrTest, EmptyIsNotNullAndLengthsCountUnits)
{
    Bstr empty(u"");
    // An empty Bstr is a real allocation with a terminator, unlike a null BSTR, yet both report
    // length 0.
    ASSERT_NE(empty.Get(), nullptr);
    EXPECT_EQ(BstrLength(empty.Get()), 0u);
    EXPECT_EQ(empty.Get()[0], u'\0');
    // Built from a view of explicit length 4, so the embedded NUL is kept and the length counts
    // UTF-16 units rather than bytes.
    Bstr text(std::u16string_view(u"a\0b\u20AC", 4));
    EXPECT_EQ(BstrLength(text.Get()), 4u);
    EXPECT_EQ(text.View(), std::u16string_view(u"a\0b\u20AC", 4));
    EXPECT_EQ(BstrLength(nullptr), 0u);
    EXPECT_TRUE(BstrView(nullptr).empty());
}

struct Coercion {
    // Each row gets a fresh source, so every conversion starts from an unmodified Variant that the
    // loop then clears.
    Variant (*make)();
    VarType target;
    HRESULT expected;
    std::u16string text; // for Bstr targets
    std::int32_t number; // for I2, I4 and Bool targets
};

// Shorthand for rows whose source is a string Variant.
Variant Text(const char16_t* text) { return MakeBstrVariant(text); }

TEST(VariantTest, CoercionTable)
{
    // The rows show these rules. Surrounding spaces are allowed, and halves round to even (2.5
    // gives 2, 3.5 gives 4). Each target keeps its own range, so 40000 overflows I2, and hex is
    // refused. Words and nonzero numbers become Bool, and True becomes -1. Empty gives 0 or empty
    // text, and Null is refused.
    const Coercion cases[] = {
        {[] { return Text(u"42"); }, vt::I4, S_OK, u"", 42},
        {[] { return Text(u" -7 "); }, vt::I2, S_OK, u"", -7},
        {[] { return Text(u"2.5"); }, vt::I4, S_OK, u"", 2},
        {[] { return Text(u"3.5"); }, vt::I4, S_OK, u"", 4},
        {[] { return Text(u"40000"); }, vt::I2, DISP_E_OVERFLOW, u"", 0},
        {[] { return Text(u"3000000000"); }, vt::I4, DISP_E_OVERFLOW, u"", 0},
        {[] { return Text(u"abc"); }, vt::I4, DISP_E_TYPEMISMATCH, u"", 0},
        {[] { return Text(u""); }, vt::I4, DISP_E_TYPEMISMATCH, u"", 0},
        {[] { return Text(u"0x10"); }, vt::I4, DISP_E_TYPEMISMATCH, u"", 0},
        {[] { return Text(u"True"); }, vt::Bool, S_OK, u"", VariantTrue},
        {[] { return Text(u"false"); }, vt::Bool, S_OK, u"", VariantFalse},
        {[] { return Text(u"5"); }, vt::Bool, S_OK, u"", VariantTrue},
        {[] { return Text(u"true"); }, vt::I2, S_OK, u"", -1},
        {[] { return MakeI4Variant(70000); }, vt::I2, DISP_E_OVERFLOW, u"", 0},
        {[] { return MakeI4Variant(-12); }, vt::Bstr, S_OK, u"-12", 0},
        {[] { return MakeI4Variant(0); }, vt::Bool, S_OK, u"", VariantFalse},
        {[] { Variant v; v.type = vt::Bool; v.boolean = VariantTrue; return v; }, vt::Bstr, S_OK, u"True", 0},
        {[] { Variant v; v.type = vt::Bool; v.boolean = VariantTrue; return v; }, vt::I4, S_OK, u"", -1},
        {[] { return Variant(); }, vt::I4, S_OK, u"", 0},
        {[] { return Variant(); }, vt::Bstr, S_OK, u"", 0},
        {[] { Variant v; v.type = vt::Null; return v; }, vt::Bstr, DISP_E_TYPEMISMATCH, u"", 0},
        {[] { Variant v; v.type = vt::Null; return v; }, vt::I4, DISP_E_TYPEMISMATCH, u"", 0},
    };
    int row = 0;
    for (const Coercion& c : cases) {
        Variant source = c.make();
        // The target starts as I4 12345, so a refused conversion can be seen to leave it alone.
        Variant target = MakeI4Variant(12345);
        const HRESULT hr = VariantChangeType(target, source, c.target);
        EXPECT_EQ(hr, c.expected) << "row " << row;
        if (hr == S_OK) {
            EXPECT_EQ(target.type, c.target) << "row " << row;
            if (c.target == vt::Bstr)
                EXPECT_EQ(BstrView(target.bstr), c.text) << "row " << row;
            else if (c.target == vt::I2)
                EXPECT_EQ(target.i2, c.number) << "row " << row;
            else if (c.target == vt::I4)
                EXPECT_EQ(target.i4, c.number) << "row " << row;
            else
                EXPECT_EQ(target.boolean, c.number) << "row " << row;
        } else {
            EXPECT_EQ(target.type, vt::I4) << "a refused conversion leaves the target alone, row " << row;
            EXPECT_EQ(target.i4, 12345) << "row " << row;
        }
        // Cleared each row so that strings from the source or from the conversion are released.
        VariantClear(source);
        VariantClear(target);
        ++row;
    }
}

TEST(VariantTest, ReferencesAreFollowed)
{
    Variant inner = MakeBstrVariant(u"17");
    Variant reference;
    // ByRef combined with Variant means variantRef points at another Variant, which the conversion
    // reads through.
    reference.type = vt::ByRef | vt::Variant;
    reference.variantRef = &inner;
    Variant target;
    ASSERT_EQ(VariantChangeType(target, reference, vt::I4), S_OK);
    EXPECT_EQ(target.i4, 17);
    std::int16_t shortValue = 5;
    // The same Variant now refers to a plain int16 through i2Ref.
    reference.type = vt::ByRef | vt::I2;
    reference.i2Ref = &shortValue;
    ASSERT_EQ(VariantChangeType(target, reference, vt::Bstr), S_OK);
    EXPECT_EQ(BstrView(target.bstr), u"5");
    // target and inner each own a string; reference only points at other storage and is not
    // cleared.
    VariantClear(target);
    VariantClear(inner);
}

TEST(VariantTest, CopyDuplicatesStrings)
{
    Variant source = MakeBstrVariant(u"abc");
    Variant copy;
    ASSERT_EQ(VariantCopy(copy, source), S_OK);
    // Different pointers show the string was duplicated, so clearing the source leaves the copy
    // readable.
    EXPECT_NE(copy.bstr, source.bstr);
    EXPECT_EQ(BstrView(copy.bstr), u"abc");
    VariantClear(source);
    EXPECT_EQ(BstrView(copy.bstr), u"abc");
    VariantClear(copy);
    // Clearing resets the type to Empty as well as freeing the string.
    EXPECT_EQ(copy.type, vt::Empty);
}

} // namespace

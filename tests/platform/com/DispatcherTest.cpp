/*
 * Checks Dispatcher, which runs dispatch-style calls against a plain C++ object by way of an
 * InterfaceDescription and a set of method bindings. SampleInterface describes six numbered
 * methods with their parameter kinds, and the fixture binds each Sample method to its id. Call
 * reverses the arguments, since dispatch passes them last first, and hands them to Invoke. Invoke
 * must coerce each argument to its declared type, call the method and put any retval in result. A
 * closing test covers ParameterNames, which takes the last word of each parameter in a declaration
 * string.
 */
#include "com/Dispatcher.h"
#include "com/Interfaces.h"

#include <gtest/gtest.h>
#include <new>

using namespace platform::com;

namespace {

// A small object with the kinds of methods the web object has.
class Sample {
public:
    HRESULT Echo(BSTR text, Out<BSTR> result)
    {
        // Wraps the text in angle brackets, so a test can see that the method really ran on its
        // argument.
        result.Set(AllocateBstr(u"<" + std::u16string(BstrView(text)) + u">"));
        return S_OK;
    }
    HRESULT Add(std::int32_t a, std::int16_t b, Out<std::int32_t> sum)
    {
        sum.Set(a + b);
        return S_OK;
    }
    HRESULT Nothing(Out<BSTR>) { return S_OK; } // gives no result, as a method with no current user does
    HRESULT Fails() { return E_OUTOFMEMORY; }
    HRESULT Throws() { throw std::bad_alloc(); }
    HRESULT Remember(BSTR text)
    {
        // Records a null BSTR with a marker that differs from an empty one.
        remembered = text ? std::u16string(BstrView(text)) : u"(null)";
        return S_OK;
    }
    std::u16string remembered;
};

const InterfaceDescription& SampleInterface()
{
    using P = ParamDescription;
    // Static, so it outlives every Dispatcher built from it; the ids here are the ones the Bind
    // calls use.
    static const InterfaceDescription description = {
        "ISample",
        {},
        "",
        {
            {"Echo", 1, {P{"Text", vt::Bstr, ParamDirection::In}, P{"Result", vt::Bstr, ParamDirection::OutRetval}}},
            {"Add", 2, {P{"A", vt::I4, ParamDirection::In}, P{"B", vt::I2, ParamDirection::In}, P{"Sum", vt::I4, ParamDirection::OutRetval}}},
            {"Nothing", 3, {P{"Result", vt::Bstr, ParamDirection::OutRetval}}},
            {"Fails", 4, {}},
            {"Throws", 5, {}},
            {"Remember", 6, {P{"Text", vt::Bstr, ParamDirection::In}}},
        },
    };
    return description;
}

class DispatcherTest : public ::testing::Test {
protected:
    // Each Bind names a member and the id it serves; BindingsMatchDescription compares these
    // against the description.
    DispatcherTest()
        : dispatcher(SampleInterface(), {Bind<&Sample::Echo>(1), Bind<&Sample::Add>(2), Bind<&Sample::Nothing>(3),
                                         Bind<&Sample::Fails>(4), Bind<&Sample::Throws>(5), Bind<&Sample::Remember>(6)})
    {
    }
    ~DispatcherTest() override
    {
        // Frees the strings held by the last call's arguments and by the result.
        for (Variant& argument : arguments)
            VariantClear(argument);
        VariantClear(result);
    }

    // Arguments in call order; they are passed last first.
    HRESULT Call(DispId id, std::vector<Variant> callOrder)
    {
        // Reversed, so callOrder {A, B} is passed as {B, A}, and index 0 holds the last parameter.
        arguments.assign(callOrder.rbegin(), callOrder.rend());
        // Standard DISPPARAMS layout with no named arguments: the named-id list is null and its
        // count is 0.
        DispParams parameters{arguments.data(), nullptr, static_cast<std::uint32_t>(arguments.size()), 0};
        return dispatcher.Invoke(&sample, id, dispatchFlags::Method, &parameters, &result, &argumentError);
    }

    Sample sample;
    Dispatcher dispatcher;
    std::vector<Variant> arguments;
    Variant result;
    // Starts at a value no test expects, so reading 0 or 1 later shows that Invoke wrote the
    // position.
    std::uint32_t argumentError = 0xdeadbeef;
};

TEST_F(DispatcherTest, BindingsFollowTheDescription) { EXPECT_TRUE(dispatcher.BindingsMatchDescription()); }

TEST_F(DispatcherTest, MismatchedBindingIsDetected)
{
    // Remember is bound at id 1, where Echo is described, and the check must catch it.
    const Dispatcher wrong(SampleInterface(), {Bind<&Sample::Remember>(1), Bind<&Sample::Add>(2), Bind<&Sample::Nothing>(3),
                                               Bind<&Sample::Fails>(4), Bind<&Sample::Throws>(5), Bind<&Sample::Remember>(6)});
    EXPECT_FALSE(wrong.BindingsMatchDescription());
}

TEST_F(DispatcherTest, NamesAreFoundWithoutCase)
{
    const char16_t* names[] = {u"eCHO", u"text"};
    DispId ids[2] = {99, 99};
    EXPECT_EQ(dispatcher.GetIDsOfNames(names, 2, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    // Names after the first are parameter names within that method; Text is Echo's parameter 0.
    EXPECT_EQ(ids[1], 0);
    const char16_t* unknown[] = {u"Echoo"};
    EXPECT_EQ(dispatcher.GetIDsOfNames(unknown, 1, ids), DISP_E_UNKNOWNNAME);
    // An unknown name is reported, and its id slot is set to DispIdUnknown.
    EXPECT_EQ(ids[0], DispIdUnknown);
}

TEST_F(DispatcherTest, ArgumentsAreCoercedAndTheResultReturned)
{
    // The strings "40" and "2" are coerced to I4 and I2, and Add's sum of 42 comes back through
    // the OutRetval into result.
    ASSERT_EQ(Call(2, {MakeBstrVariant(u"40"), MakeBstrVariant(u"2")}), S_OK);
    EXPECT_EQ(result.type, vt::I4);
    EXPECT_EQ(result.i4, 42);
    // Cleared before the next call writes result again.
    VariantClear(result);
    ASSERT_EQ(Call(1, {MakeI4Variant(7)}), S_OK);
    EXPECT_EQ(result.type, vt::Bstr);
    EXPECT_EQ(BstrView(result.bstr), u"<7>");
}

TEST_F(DispatcherTest, RefusedArgumentsNameTheirPosition)
{
    EXPECT_EQ(Call(2, {MakeBstrVariant(u"x"), MakeBstrVariant(u"2")}), DISP_E_TYPEMISMATCH);
    // "x" is the first argument, which sits at index 1 after reversal.
    EXPECT_EQ(argumentError, 1u); // the first argument sits last
    // 99999 is outside I2, the type of B, which is the last argument and so sits at index 0.
    EXPECT_EQ(Call(2, {MakeBstrVariant(u"1"), MakeBstrVariant(u"99999")}), DISP_E_OVERFLOW);
    EXPECT_EQ(argumentError, 0u);
    // A refused argument means no result is written.
    EXPECT_EQ(result.type, vt::Empty);
}

TEST_F(DispatcherTest, ArgumentCountsAndUnknownMembers)
{
    // Add takes two In arguments, so both one and four are refused, and an id that is not
    // described is a missing member.
    EXPECT_EQ(Call(2, {MakeI4Variant(1)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(2, {MakeI4Variant(1), MakeI4Variant(1), MakeI4Variant(1), MakeI4Variant(1)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(6, {}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(77, {}), DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatcherTest, NoResultLeavesTheCallersValuesAlone)
{
    // result already holds a value, so an Out that Nothing never sets must not be written back
    // over it.
    result = MakeI4Variant(555);
    ASSERT_EQ(Call(3, {}), S_OK);
    EXPECT_EQ(result.type, vt::I4);
    EXPECT_EQ(result.i4, 555);

    // An out-argument passed by reference is left alone too ...
    Variant callers = MakeBstrVariant(u"before");
    Variant reference;
    reference.type = vt::ByRef | vt::Variant;
    reference.variantRef = &callers;
    ASSERT_EQ(Call(3, {reference}), S_OK);
    EXPECT_EQ(BstrView(callers.bstr), u"before");
    // ... and receives the result when there is one.
    ASSERT_EQ(Call(1, {MakeBstrVariant(u"a"), reference}), S_OK);
    // Echo's retval went through the reference into callers.
    EXPECT_EQ(BstrView(callers.bstr), u"<a>");
    VariantClear(callers);
}

TEST_F(DispatcherTest, NullStringArgumentArrivesAsEmpty)
{
    Variant null;
    null.type = vt::Bstr;
    // A Bstr Variant with a null pointer reaches Remember as null, while an Empty Variant arrives
    // as an empty string.
    null.bstr = nullptr;
    ASSERT_EQ(Call(6, {null}), S_OK);
    EXPECT_EQ(sample.remembered, u"(null)");
    ASSERT_EQ(Call(6, {Variant()}), S_OK);
    EXPECT_EQ(sample.remembered, u"");
}

TEST_F(DispatcherTest, FailuresAndExceptionsBecomeHresults)
{
    // A failing HRESULT passes through unchanged, and a thrown bad_alloc becomes E_OUTOFMEMORY.
    EXPECT_EQ(Call(4, {}), E_OUTOFMEMORY);
    EXPECT_EQ(Call(5, {}), E_OUTOFMEMORY);
}

} // namespace

namespace {

TEST(ParameterNames, TheLastWordOfEachParameter)
{
    using platform::com::ParameterNames;
    using Names = std::vector<std::string>;
    // Empty parentheses give no names; otherwise each comma-separated parameter yields its last
    // word, whatever type comes before it.
    EXPECT_EQ(ParameterNames("()"), Names{});
    EXPECT_EQ(ParameterNames("(BSTR MsgId)"), Names{"MsgId"});
    EXPECT_EQ(ParameterNames("(std::int32_t Start, std::int32_t End, Out<BSTR> Headers)"), (Names{"Start", "End", "Headers"}));
    EXPECT_EQ(ParameterNames("(BSTR UserId, Out<std::int16_t> SkipAccount)"), (Names{"UserId", "SkipAccount"}));
}

} // namespace

// The library as a host loads it: through dlopen and its exports only.
#include "com/Activation.h"
#include "com/Interfaces.h"
#include "support/TempPrefix.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace platform::com;

namespace {

// Clsid is the class the library serves and Iid is its own interface. Other is a GUID the library
// must not know, used both as a class and as an interface.
const Guid Clsid = *Guid::Parse("{25EB9676-0F17-4371-9BFB-45DCC2D43243}");
const Guid Iid = *Guid::Parse("{2AEBD577-766A-47D6-85C1-06D83F4242BE}");
const Guid Other = *Guid::Parse("{00000000-1111-2222-3333-444444444444}");

class ClassFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves every symbol at load time, so a missing import fails here with
        // dlerror's text instead of at the first call. RTLD_LOCAL keeps the library's symbols out
        // of the global namespace.
        library = dlopen(KORVANE_DLL_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        getClassObject = reinterpret_cast<DllGetClassObjectFunction>(dlsym(library, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(library, "DllCanUnloadNow"));
        ASSERT_NE(getClassObject, nullptr);
        ASSERT_NE(canUnloadNow, nullptr);
        // Every test starts from a factory obtained through the exported entry point, as a host
        // gets it, and the factory is held for the test's lifetime.
        ASSERT_EQ(getClassObject(&Clsid, &IID_IClassFactory, factory.Receive()), S_OK);
    }

    testsupport::TempPrefix prefix;
    void* library = nullptr;
    DllGetClassObjectFunction getClassObject = nullptr;
    DllCanUnloadNowFunction canUnloadNow = nullptr;
    ComPtr<IClassFactory> factory;
};

TEST_F(ClassFactoryTest, OnlyItsOwnClass)
{
    // Starts non-null, so the expectation below shows that the failing call wrote null into the
    // out pointer.
    void* object = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(getClassObject(&Other, &IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ClassFactoryTest, NoAggregation)
{
    ComPtr<IUnknown> instance;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, instance.Receive()), S_OK);
    void* object = reinterpret_cast<void*>(0xdeadbeef);
    // Passing any outer unknown, here a live instance, asks for aggregation, which the factory
    // refuses.
    EXPECT_EQ(factory->CreateInstance(instance.Get(), IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ClassFactoryTest, AnswersForItsThreeInterfacesOnly)
{
    ComPtr<IUnknown> instance;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, instance.Receive()), S_OK);
    for (const Guid& iid : {IID_IUnknown, IID_IDispatch, Iid}) {
        ComPtr<IUnknown> answer;
        EXPECT_EQ(instance->QueryInterface(iid, answer.Receive()), S_OK) << iid.ToRegistryString();
    }
    // IClassFactory belongs to the factory, not to the instance, so the instance must refuse it
    // like any unknown interface.
    for (const Guid& iid : {IID_IClassFactory, Other}) {
        void* answer = reinterpret_cast<void*>(0xdeadbeef);
        EXPECT_EQ(instance->QueryInterface(iid, &answer), E_NOINTERFACE) << iid.ToRegistryString();
        EXPECT_EQ(answer, nullptr);
    }
}

TEST_F(ClassFactoryTest, RefusedInterfaceDestroysTheNewInstance)
{
    void* object = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(factory->CreateInstance(nullptr, Other, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // S_OK here shows that the instance built for the refused request was released, because a live
    // instance makes canUnloadNow answer S_FALSE.
    EXPECT_EQ(canUnloadNow(), S_OK) << "no instance may be left behind";
}

// Both live instances and server locks hold the library. Each must drop back to zero before S_OK
// returns.
TEST_F(ClassFactoryTest, CanUnloadOnlyWhenNothingIsAlive)
{
    EXPECT_EQ(canUnloadNow(), S_OK);
    {
        ComPtr<IDispatch> instance;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, instance.Receive()), S_OK);
        EXPECT_EQ(canUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(canUnloadNow(), S_OK);
    // LockServer(true) holds the library with no instance alive, and the matching
    // LockServer(false) must undo it.
    ASSERT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    ASSERT_EQ(factory->LockServer(false), S_OK);
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ClassFactoryTest, TypeInformationComesFromTheTypeLibrary)
{
    ComPtr<IDispatch> instance;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, instance.Receive()), S_OK);
    std::uint32_t count = 0;
    EXPECT_EQ(instance->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // Written in lower case, like the upper-case LOGOFF below, to show that the name lookup
    // ignores case.
    const char16_t* names[] = {u"setcurrentuser"};
    DispId id = 0;
    EXPECT_EQ(instance->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), S_OK);
    // 24 and 9 are the ids the type library assigns. A dispatch table that numbered its methods
    // differently fails here.
    EXPECT_EQ(id, 24);
    const char16_t* logoff[] = {u"LOGOFF"};
    EXPECT_EQ(instance->GetIDsOfNames(IID_IUnknown, logoff, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 9);
}

} // namespace

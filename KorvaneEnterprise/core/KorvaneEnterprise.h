#pragma once
// The web object: one instance per web page that creates it, a COM front end over the domain
// layer. Each method converts its arguments, calls the domain class of its subsystem on the
// instance's session and converts the outcome; the bodies lie in methods/, one file per subsystem.
#include "core/IKorvaneEnterprise.h"
#include "domain/config/Session.h"
#include "domain/quarantine/QuarantineReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

class KorvaneEnterprise final : public IKorvaneEnterprise {
public:
    KorvaneEnterprise();
    KorvaneEnterprise(const KorvaneEnterprise&) = delete;
    KorvaneEnterprise& operator=(const KorvaneEnterprise&) = delete;

    // IUnknown
    HRESULT QueryInterface(const platform::com::Guid& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    // IDispatch, served from the type library
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t locale, const platform::com::InterfaceDescription** info) override;
    HRESULT GetIDsOfNames(const platform::com::Guid& iid, const char16_t* const* names, std::uint32_t count,
                          std::uint32_t locale, platform::com::DispId* ids) override;
    HRESULT Invoke(platform::com::DispId member, const platform::com::Guid& iid, std::uint32_t locale,
                   std::uint16_t flags, platform::com::DispParams* parameters, platform::com::Variant* result,
                   std::uint32_t* argumentError) override;

    // IKorvaneEnterprise: each method's body lives in the source file of its subsystem.
#define KORVANE_OVERRIDE_METHOD(name, dispid, member, parameters) HRESULT member parameters override;
    KORVANE_ENTERPRISE_METHODS(KORVANE_OVERRIDE_METHOD)
#undef KORVANE_OVERRIDE_METHOD

    const std::string& CurrentUserId() const { return session_.userId; }
    const std::vector<std::string>& MessageIndex() const { return quarantine_.Index(); }

private:
    ~KorvaneEnterprise();

    std::uint32_t referenceCount_ = 0; // used by one thread at a time: no lock
    Session session_;
    QuarantineReader quarantine_{session_}; // keeps the message index between calls
};

} // namespace korvane

#pragma once
// The web object: one instance per web page that creates it. Its methods are spread over one
// source file per subsystem; this file holds the frame that all of them share.
#include "core/IKorvaneEnterprise.h"
#include "core/ObjectSettings.h"
#include "domain/protocol/CommandFrame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

class CUniqueStringList;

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

    const std::string& CurrentUserId() const { return currentUserId_; }
    const ObjectSettings& Settings() const { return settings_; }
    const std::vector<std::string>& MessageIndex() const { return messageIndex_; }

private:
    ~KorvaneEnterprise();

    void ReloadSettings() { korvane::ReloadSettings(settings_); }
    void RebuildMessageIndex();
    void RebuildMessageIndexIfEmpty();
    std::string AccountFolder() const;
    void SendCommand(const CommandFrame& frame);
    void FileDirectoryEntry(void* connection, void* entry);
    void LoadFilters(CUniqueStringList& fromFilters, CUniqueStringList& bodyFilters);
    enum class FilterKind { From, Body };
    HRESULT ReturnFilters(FilterKind kind, Out<BSTR> result);
    HRESULT SendForSignedInUser(Command command, const std::string& payload);

    std::uint32_t referenceCount_ = 0; // used by one thread at a time: no lock
    std::string currentUserId_;        // "admin" is the administrator; empty is nobody
    std::vector<std::string> messageIndex_; // full paths of the current user's message files
    ObjectSettings settings_;
};

} // namespace korvane

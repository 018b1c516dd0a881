#pragma once
// The web object of one request: created by its ProgID and called by name, as the site's pages
// always have. Texts cross as UTF-8 here and as UTF-16 at the object.
#include "com/Interfaces.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::web {

inline constexpr const char* WebObjectProgId = "KorvaneEnterprise.KorvaneEnterp";

class WebObject {
public:
    // nullopt when the object cannot be created (not registered, library missing).
    static std::optional<WebObject> Create(const std::string& progId = WebObjectProgId);

    // Calls a method by name with text arguments; the text of its result (empty when it gave
    // none). False when the call failed at the COM level.
    bool Call(const std::string& method, const std::vector<std::string>& arguments, std::string& result);
    bool Call(const std::string& method, const std::vector<std::string>& arguments = {});
    // Calls a method whose result is a number.
    bool CallNumber(const std::string& method, const std::vector<std::string>& arguments, std::int32_t& result);
    std::string Text(const std::string& method, const std::vector<std::string>& arguments = {});

private:
    explicit WebObject(platform::com::ComPtr<platform::com::IDispatch> object) : object_(std::move(object)) {}
    bool Invoke(const std::string& method, const std::vector<std::string>& arguments, platform::com::Variant& result);

    platform::com::ComPtr<platform::com::IDispatch> object_;
};

} // namespace korvane::web

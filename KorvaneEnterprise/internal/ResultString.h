#pragma once
// Text crossing the COM boundary: arguments into the ANSI code page, results back out.
#include "com/Bstr.h"
#include "com/Hresult.h"
#include "com/OutParam.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// A COM string argument as 8-bit text; a null BSTR is the empty text.
std::string FromComString(platform::com::BSTR text);

// Stores the text as a new BSTR in `result`; E_OUTOFMEMORY, with `result` untouched, when it
// cannot be made.
platform::com::HRESULT ToResultString(std::string_view text, platform::com::Out<platform::com::BSTR> result);

// As above for a result that may be nothing at all: then `result` is left as it was.
platform::com::HRESULT ToResultStringIfAny(const std::optional<std::string>& text, platform::com::Out<platform::com::BSTR> result);

} // namespace korvane

#pragma once
// BSTR: UTF-16 text behind a 4-byte byte-length prefix. An empty BSTR is a real allocation, never
// null; callers may still pass null for an empty argument.
#include <string>
#include <string_view>

namespace platform::com {

using BSTR = char16_t*;

BSTR AllocateBstr(std::u16string_view text); // null when memory runs out
void FreeBstr(BSTR text);
std::size_t BstrLength(BSTR text);           // UTF-16 units; 0 for null
std::u16string_view BstrView(BSTR text);

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text) : text_(AllocateBstr(text)) {}
    ~Bstr() { FreeBstr(text_); }
    Bstr(Bstr&& other) noexcept : text_(other.Release()) {}
    Bstr& operator=(Bstr&& other) noexcept
    {
        if (this != &other) {
            FreeBstr(text_);
            text_ = other.Release();
        }
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR Get() const { return text_; }
    BSTR Release()
    {
        BSTR text = text_;
        text_ = nullptr;
        return text;
    }
    std::u16string_view View() const { return BstrView(text_); }

private:
    BSTR text_ = nullptr;
};

} // namespace platform::com

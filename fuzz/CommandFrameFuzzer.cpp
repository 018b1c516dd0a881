// The command frame decoder meets whatever a client sends before anything is trusted.
#include "FuzzInput.h"
#include "domain/protocol/CommandFrame.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input is viewed, not copied.
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    std::string_view code;
    std::size_t payloadLength = 0;
    const korvane::HeaderCheck check = korvane::DecodeFrameHeader(received, code, payloadLength);
    // The lookup also meets arbitrary first bytes; substr takes fewer than three when the input is
    // shorter.
    korvane::CommandFromCode(received.substr(0, 3));
    if (check != korvane::HeaderCheck::Valid)
        return 0;
    // A valid header must give a three-byte code and span at least FrameHeaderSize bytes.
    if (code.size() != 3 || received.size() < korvane::FrameHeaderSize)
        fuzz::Broken("a valid header without its code");
    // The code must be a view into the received bytes themselves.
    if (code.data() < received.data() || code.data() + code.size() > received.data() + received.size())
        fuzz::Broken("the code lies outside the received bytes");
    korvane::CommandFromCode(code);
    // What we build from a decoded header decodes to the same header.
    const std::string payload = std::string(received.substr(korvane::FrameHeaderSize, payloadLength));
    const std::string rebuilt = korvane::BuildFrameText(code, payload);
    std::string_view rebuiltCode;
    std::size_t rebuiltLength = 0;
    if (korvane::DecodeFrameHeader(rebuilt, rebuiltCode, rebuiltLength) != korvane::HeaderCheck::Valid ||
        rebuiltCode != code || rebuiltLength != payload.size())
        fuzz::Broken("a rebuilt frame does not decode to its own header");
    return 0;
}

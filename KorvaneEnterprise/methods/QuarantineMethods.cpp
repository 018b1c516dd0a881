// The quarantine: the message index, header lines, reading and deleting a message.
#include "core/KorvaneEnterprise.h"
#include "domain/quarantine/MessageDeletion.h"
#include "domain/quarantine/ScannerLesson.h"
#include "internal/ResultString.h"

namespace korvane {

using namespace platform::com;

// The count comes straight from the quarantine_ member, which this object keeps across calls,
// unlike the helpers built on session_.
HRESULT KorvaneEnterprise::GetHeaderCount(Out<std::int32_t> HeaderCount)
{
    HeaderCount.Set(quarantine_.Count());
    return S_OK;
}

HRESULT KorvaneEnterprise::Refresh()
{
    quarantine_.Refresh();
    return S_OK;
}

HRESULT KorvaneEnterprise::GetHeaders(Out<BSTR> Headers) { return ToResultStringIfAny(quarantine_.Headers(), Headers); }

HRESULT KorvaneEnterprise::GetHeadersByNum(std::int32_t Start, std::int32_t End, Out<BSTR> Headers)
{
    // Start and End pass through unchanged to quarantine_. When no value comes back, Headers is
    // left unset.
    return ToResultStringIfAny(quarantine_.HeadersByNumber(Start, End), Headers);
}

HRESULT KorvaneEnterprise::GetHeaderByMsgId(BSTR MsgId, Out<BSTR> HeaderStr)
{
    return ToResultStringIfAny(quarantine_.HeaderOf(FromComString(MsgId)), HeaderStr);
}

HRESULT KorvaneEnterprise::GetMsg(BSTR MsgId, Out<BSTR> EmailMsg)
{
    return ToResultStringIfAny(quarantine_.Message(FromComString(MsgId)), EmailMsg);
}

HRESULT KorvaneEnterprise::DeleteMsg(BSTR MsgId)
{
    // The id is converted once, so the scanner lesson and the deletion get the same text.
    const std::string messageId = FromComString(MsgId);
    // The scanner reads the message before the service deletes it.
    TeachScanner(session_, messageId, Lesson::Spam);
    // Deletion runs after the lesson whatever the lesson did, and the method reports S_OK either
    // way.
    DeleteQuarantinedMessage(session_, messageId);
    return S_OK;
}

} // namespace korvane

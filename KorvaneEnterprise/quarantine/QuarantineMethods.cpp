// The quarantine methods of the web object: the message index, header lines and reading a message.
#include "core/KorvaneEnterprise.h"
#include "core/ResultString.h"
#include "quarantine/HeaderLine.h"
#include "quarantine/MessageFile.h"
#include "domain/quarantine/QuarantineLayout.h"

namespace korvane {

using namespace platform::com;

// Rebuilds only while a user is set; with none, the old index stays as it was.
void KorvaneEnterprise::RebuildMessageIndex()
{
    if (currentUserId_.empty())
        return;
    messageIndex_.clear();
    // Settings are reloaded before listing so that the scan uses the current quarantine root; the
    // index was emptied just before.
    ReloadSettings();
    messageIndex_ = ListMessageFiles(settings_.quarantineRoot, currentUserId_);
}

void KorvaneEnterprise::RebuildMessageIndexIfEmpty()
{
    // An empty quarantine leaves the index empty, so every call that goes through here rescans the
    // folders.
    if (messageIndex_.empty())
        RebuildMessageIndex();
}

// Plain concatenation with no separator added: root "/q/" and user "ann" give "/q/ann".
std::string KorvaneEnterprise::AccountFolder() const { return settings_.quarantineRoot + currentUserId_; }

HRESULT KorvaneEnterprise::GetHeaderCount(Out<std::int32_t> HeaderCount)
{
    RebuildMessageIndexIfEmpty();
    HeaderCount.Set(static_cast<std::int32_t>(messageIndex_.size()));
    return S_OK;
}

HRESULT KorvaneEnterprise::Refresh()
{
    RebuildMessageIndex();
    return S_OK;
}

HRESULT KorvaneEnterprise::GetHeaders(Out<BSTR> Headers)
{
    // With no user signed in, the call returns S_OK and leaves Headers unset.
    if (currentUserId_.empty())
        return S_OK;
    RebuildMessageIndexIfEmpty();
    const std::string accountFolder = AccountFolder();
    std::string lines;
    for (const std::string& path : messageIndex_)
        lines += BuildHeaderLine(path, accountFolder);
    return ToResultString(lines, Headers);
}

HRESULT KorvaneEnterprise::GetHeadersByNum(std::int32_t Start, std::int32_t End, Out<BSTR> Headers)
{
    if (currentUserId_.empty())
        return S_OK;
    RebuildMessageIndexIfEmpty();
    const std::string accountFolder = AccountFolder();
    std::string lines;
    // Positions are 1-based and inclusive. With three indexed messages, Start 2 and End 5 give
    // lines for positions 2 and 3. A Start of 0 or below counts from the first message, and End
    // below Start gives an empty text.
    for (std::int64_t position = 1; position <= End && position <= static_cast<std::int64_t>(messageIndex_.size());
         ++position) {
        if (position >= Start)
            lines += BuildHeaderLine(messageIndex_[static_cast<std::size_t>(position - 1)], accountFolder);
    }
    return ToResultString(lines, Headers);
}

HRESULT KorvaneEnterprise::GetHeaderByMsgId(BSTR MsgId, Out<BSTR> HeaderStr)
{
    if (currentUserId_.empty())
        return S_OK;
    // This lookup skips the index and walks the files that match MsgId directly, using freshly
    // reloaded settings.
    ReloadSettings();
    const std::string accountFolder = AccountFolder();
    std::string line;
    ForEachMessageFile(settings_.quarantineRoot, currentUserId_, FromComString(MsgId), [&](const std::string& path) {
        // line holds the last line built, and the callback returns whether that line is non-empty.
        line = BuildHeaderLine(path, accountFolder);
        return !line.empty();
    });
    return ToResultString(line, HeaderStr);
}

HRESULT KorvaneEnterprise::GetMsg(BSTR MsgId, Out<BSTR> EmailMsg)
{
    if (currentUserId_.empty())
        return S_OK;
    ReloadSettings();
    std::string found;
    ForEachMessageFile(settings_.quarantineRoot, currentUserId_, FromComString(MsgId), [&](const std::string& path) {
        found = path;
        return true;
    });
    // found is the last path the walk passed in. If none came, an empty text is returned instead
    // of reading a file.
    return ToResultString(found.empty() ? std::string() : ReadMessageFile(found), EmailMsg);
}

} // namespace korvane

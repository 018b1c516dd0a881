/*
 * Serves the signed-in user's quarantine in two ways. Count, Headers and HeadersByNumber read an
 * index of message file paths: ListMessageFiles fills it, it is listed again when found empty, and
 * it is kept until Refresh replaces it or Forget drops a path. HeaderOf and Message do not use
 * that index: they reload the session and walk the folders by message id through
 * ForEachMessageFile. Both header-list paths set the header cache's byte limit from the settings
 * before building lines.
 */
#include "domain/quarantine/QuarantineReader.h"

#include "domain/quarantine/HeaderCache.h"
#include "domain/quarantine/HeaderLine.h"
#include "domain/quarantine/QuarantineLayout.h"
#include "domain/quarantine/internal/MessageFile.h"

#include <algorithm>

namespace korvane {

void QuarantineReader::Refresh()
{
    if (!session_.SignedIn())
        return;
    index_.clear();
    session_.Reload();
    // The session was just reloaded, so the listing uses the current MailPath and user id.
    index_ = ListMessageFiles(session_.settings.quarantineRoot, session_.userId);
}

void QuarantineReader::ListIfEmpty()
{
    // An empty listing is also the not-yet-listed state, so a user with no messages is listed
    // again on every call.
    if (index_.empty())
        Refresh();
}

void QuarantineReader::Forget(const std::string& path) { std::erase(index_, path); }

std::string QuarantineReader::AccountFolder() const { return session_.settings.quarantineRoot + session_.userId; }

std::int32_t QuarantineReader::Count()
{
    ListIfEmpty();
    return static_cast<std::int32_t>(index_.size());
}

std::optional<std::string> QuarantineReader::Headers()
{
    if (!session_.SignedIn())
        return std::nullopt;
    ListIfEmpty();
    // The KB setting is made a std::size_t before it is multiplied by 1024, so 512 gives a limit
    // of 524288 bytes.
    SetHeaderCacheLimit(std::size_t{session_.settings.headerCacheKB} * 1024);
    HeaderLineBuilder builder(AccountFolder());
    std::string lines;
    for (const std::string& path : index_)
        builder.Append(lines, path);
    return lines;
}

std::optional<std::string> QuarantineReader::HeadersByNumber(std::int32_t first, std::int32_t last)
{
    if (!session_.SignedIn())
        return std::nullopt;
    ListIfEmpty();
    SetHeaderCacheLimit(std::size_t{session_.settings.headerCacheKB} * 1024);
    HeaderLineBuilder builder(AccountFolder());
    std::string lines;
    // Positions count from 1 and are clamped to the index. The 64-bit type keeps `last` and the
    // size comparable. With 4 files, first=0 and last=10 yield positions 1..4. When first > end
    // the result is an empty string, not nullopt.
    const std::int64_t end = std::min<std::int64_t>(last, static_cast<std::int64_t>(index_.size()));
    for (std::int64_t position = std::max<std::int64_t>(first, 1); position <= end; ++position)
        builder.Append(lines, index_[static_cast<std::size_t>(position - 1)]);
    return lines;
}

std::optional<std::string> QuarantineReader::HeaderOf(const std::string& messageId)
{
    if (!session_.SignedIn())
        return std::nullopt;
    session_.Reload();
    const std::string accountFolder = AccountFolder();
    std::string line;
    // The walk stops at the first file whose header line is not empty. A file whose line comes
    // back empty lets the walk go on, so `line` stays empty when no file gives one.
    ForEachMessageFile(session_.settings.quarantineRoot, session_.userId, messageId, [&](const std::string& path) {
        line = BuildHeaderLine(path, accountFolder);
        return !line.empty();
    });
    return line;
}

std::optional<std::string> QuarantineReader::Message(const std::string& messageId)
{
    if (!session_.SignedIn())
        return std::nullopt;
    session_.Reload();
    std::string found;
    // The first path offered is taken whether or not it opens. ReadMessageFile then returns empty
    // when it cannot be opened, and no later file is tried.
    ForEachMessageFile(session_.settings.quarantineRoot, session_.userId, messageId, [&](const std::string& path) {
        found = path;
        return true;
    });
    return found.empty() ? std::string() : ReadMessageFile(found);
}

} // namespace korvane

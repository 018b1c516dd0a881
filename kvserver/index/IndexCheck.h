#pragma once
// Brings the quarantine index in step with the files: each account and address folder whose
// identity (device, inode, change time) differs from the one the index saw when it last listed
// it is listed again, and the messages found or gone behind the service's back are added or
// taken out. Each file is confirmed under the keeper's lock before its row changes, so the
// service's own changes made meanwhile are never undone. An index made from nothing is the same
// walk with every folder new.
#include "index/QuarantineIndex.h"
#include "stores/NoFollowFolder.h"

#include <optional>
#include <string>

namespace kvserver {

// The row of the message file `file` of an open folder: its head (never through a link, never
// waiting on anything but a regular file), its times and size; nullopt when it is gone or is not
// a regular file.
std::optional<korvane::quarantineindex::IndexedMessage> ReadIndexedMessage(int folder, const std::string& file);

// The scanner's verdict, kept beside a message as "<id>.why": never a message of its own, and it
// goes when its message goes.
inline constexpr const char* VerdictExtension = ".why";

// Whether a folder entry is a message file: "*.tmp" (any case) in an address folder, any file but
// a verdict in the administrator's own folder.
bool IsMessageFileName(const std::string& name, korvane::quarantineindex::AccountKind kind);

// The identity of an open folder, or of the entry `name` in it (never a link); nullopt when there
// is no such folder.
std::optional<korvane::quarantineindex::FolderIdentity> IdentityOf(int folder, const char* name = nullptr);

// One check of the quarantine below `root` (an open folder whose identity the index already
// holds). `rebuilding` says the index is being made from nothing, which the log then follows.
CheckOutcome CheckQuarantine(QuarantineIndex& index, const NoFollowFolder& root, bool rebuilding);

} // namespace kvserver

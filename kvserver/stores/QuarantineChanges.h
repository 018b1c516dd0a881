#pragma once
// What the service changes in the quarantine, told in the same step to whoever keeps track of it
// (the quarantine index, kvserver/index): a message renamed into place, one deleted, an address
// folder or an account removed. Nobody keeps track outside the running service (and in tests that
// set no one), and then the calls do nothing.
#include <optional>
#include <string>

namespace kvserver {

// Where the service changed the quarantine: an address folder of an account, or "" for a file
// directly in the administrator's folder.
struct MessagePlace {
    std::string account;
    std::string folder;
    std::string file;
};

class QuarantineChangeSink {
public:
    virtual ~QuarantineChangeSink() = default;
    // A message file just renamed into place in the open folder `folder`, with the scanner's
    // score when there is one.
    virtual void Added(const MessagePlace& place, int folder, std::optional<double> score) = 0;
    // A message file just removed; in step before this returns.
    virtual void Removed(const MessagePlace& place) = 0;
    virtual void FolderRemoved(const std::string& account, const std::string& folder) = 0;
    virtual void AccountRemoved(const std::string& account) = 0;
};

void SetQuarantineChangeSink(QuarantineChangeSink* sink);

void NoteMessageAdded(const MessagePlace& place, int folder, std::optional<double> score = std::nullopt);
void NoteMessageRemoved(const MessagePlace& place);
void NoteFolderRemoved(const std::string& account, const std::string& folder);
void NoteAccountRemoved(const std::string& account);

} // namespace kvserver

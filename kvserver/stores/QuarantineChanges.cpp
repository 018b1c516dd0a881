/*
 * Keeps the one registered sink in an atomic pointer and forwards each Note call to it; with none
 * set, the calls return at once.
 */
#include "stores/QuarantineChanges.h"

#include <atomic>

namespace kvserver {

namespace {

// The sink is not owned here, so it must outlive its registration.
std::atomic<QuarantineChangeSink*> sink{nullptr};

} // namespace

void SetQuarantineChangeSink(QuarantineChangeSink* changes) { sink.store(changes); }

void NoteMessageAdded(const MessagePlace& place, int folder, std::optional<double> score)
{
    // The pointer is loaded once per call, so a call uses one sink throughout.
    if (QuarantineChangeSink* changes = sink.load())
        changes->Added(place, folder, score);
}

void NoteMessageRemoved(const MessagePlace& place)
{
    if (QuarantineChangeSink* changes = sink.load())
        changes->Removed(place);
}

void NoteFolderRemoved(const std::string& account, const std::string& folder)
{
    if (QuarantineChangeSink* changes = sink.load())
        changes->FolderRemoved(account, folder);
}

void NoteAccountRemoved(const std::string& account)
{
    if (QuarantineChangeSink* changes = sink.load())
        changes->AccountRemoved(account);
}

} // namespace kvserver

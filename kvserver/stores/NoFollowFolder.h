#pragma once
// A folder held open by descriptor and walked name by name without following links: the service
// runs as root inside folders that other accounts may write, and a link planted there must never
// lead it elsewhere.
#include "system/System.h"

#include <string>
#include <string_view>
#include <vector>

namespace kvserver {

class NoFollowFolder {
public:
    NoFollowFolder() = default;

    // The starting folder, a drive path that the configuration names, reached from the prefix
    // without following any link but the drive letter's (HeldFolder::OpenDrivePath).
    static NoFollowFolder OpenBase(const std::string& windowsPath);

    // A folder below: one name, never a link; made (with the umask's mode) when `create`.
    NoFollowFolder Sub(std::string_view name, bool create) const;
    // Walks every name in turn.
    NoFollowFolder Walk(const std::vector<std::string>& names, bool create) const;

    // Removes a file (or a link itself, never what it points to).
    bool RemoveFile(std::string_view name) const;
    // Removes a folder and everything in it; links inside are removed, not followed. A name
    // that is not there counts as removed.
    bool RemoveTree(std::string_view name) const;
    bool Has(std::string_view name) const;
    std::vector<std::string> Names() const;

    bool IsOpen() const { return fd_.IsOpen(); }
    int Descriptor() const { return fd_.Get(); }
    // Flushes the folder's entries (after a rename into it).
    bool Sync() const;

private:
    explicit NoFollowFolder(int fd) : fd_(fd) {}
    static bool RemoveEntry(int parent, const std::string& name);
    platform::system::Descriptor fd_;
};

// "a\b\c" into its names; empty when any of them is not one name.
std::vector<std::string> SplitBelow(std::string_view relative);

} // namespace kvserver

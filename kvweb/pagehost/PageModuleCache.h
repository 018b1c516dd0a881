#pragma once
// The page modules that the page host has loaded, one per application folder. A module stays
// loaded for the host's life; one that is refused is looked at again on the next request, so
// that mending its file mode is enough.
#include "KorvanePageModule.h"

#include <map>
#include <mutex>
#include <string>

namespace kvweb {

// Why the module file may not be loaded; empty when it may. Anyone but root and the file's owner
// able to write it could put code into the page host.
std::string RefusalOfModuleFile(const std::string& file);

class PageModuleCache {
public:
    // The module of the application folder, or null with the reason in `error`.
    const KvPageModule* Find(const std::string& applicationFolder, std::string& error);

private:
    std::mutex guard_;
    std::map<std::string, const KvPageModule*> loaded_;
};

} // namespace kvweb

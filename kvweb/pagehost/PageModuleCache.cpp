/*
 * Loads each application folder's page module and remembers it. Find checks the file with
 * RefusalOfModuleFile, loads it and calls its entry point, and caches only a module that passes
 * every check.
 */
#include "PageModuleCache.h"
#include "PageModulePaths.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace kvweb {

std::string RefusalOfModuleFile(const std::string& file)
{
    // stat follows links, so the mode checked is that of the file a link leads to; mode 0644
    // passes, while 0664 or 0646 is refused.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return "no page module";
    if (!S_ISREG(status.st_mode))
        return "the page module is not a regular file";
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return "the page module is writable by others than its owner";
    return {};
}

const KvPageModule* PageModuleCache::Find(const std::string& applicationFolder, std::string& error)
{
    // The lock is held through the whole load, so two first requests for one folder load it only
    // once.
    std::lock_guard lock(guard_);
    if (const auto found = loaded_.find(applicationFolder); found != loaded_.end())
        return found->second;
    const std::string file = PageModulePath(applicationFolder).string();
    if (error = RefusalOfModuleFile(file); !error.empty())
        return nullptr;
    // RTLD_NOW resolves every symbol at load, so an undefined one fails here rather than during a
    // request.
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        error = why ? why : "the page module cannot be loaded";
        return nullptr;
    }
    const auto entry = reinterpret_cast<KvPageModuleEntryFunction>(::dlsym(library, KV_PAGE_MODULE_ENTRY));
    const KvPageModule* module = entry ? entry() : nullptr;
    if (!module || !module->handle || module->interfaceVersion != KV_PAGE_INTERFACE_VERSION) {
        error = !entry ? "the page module has no entry point " KV_PAGE_MODULE_ENTRY
                       : "the page module was built for another interface version";
        ::dlclose(library);
        return nullptr;
    }
    loaded_[applicationFolder] = module;
    return module;
}

} // namespace kvweb

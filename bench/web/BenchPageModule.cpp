// The page module of the web benchmark: one small page.
#include "HelloPage.h"
#include "KorvanePageModule.h"

namespace {

int Handle(const KvPageRequest*, KvPageResponse* response, const KvPageResponseCalls* calls)
{
    calls->addHeader(response, "Content-Type", "text/html");
    calls->write(response, HelloBody.data(), HelloBody.size());
    return 0;
}

const KvPageModule Module = {KV_PAGE_INTERFACE_VERSION, Handle};

} // namespace

extern "C" KV_PAGE_MODULE_EXPORT const KvPageModule* KvPageModuleEntry(void) { return &Module; }

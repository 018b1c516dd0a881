// The page module's entry point: the page host's request in, the site's answer out.
#include "KorvanePageModule.h"
#include "Site.h"

namespace {

korvane::web::Site& TheSite()
{
    // A function-local static, built once on the first request and then shared by all of them; the
    // settings are read once here, and SiteSettingsFromKey is also handed over as a function.
    static korvane::web::Site site(korvane::web::SiteSettingsFromKey(), {}, {}, korvane::web::SiteSettingsFromKey);
    return site;
}

int HandlePage(const KvPageRequest* raw, KvPageResponse* response, const KvPageResponseCalls* calls)
{
    const korvane::web::HttpRequest request = korvane::web::HttpRequest::From(*raw);
    const korvane::web::PageResponse answer = TheSite().Handle(request);
    calls->setStatus(response, answer.status);
    for (const auto& [name, value] : answer.headers)
        calls->addHeader(response, name.c_str(), value.c_str());
    // A HEAD answer keeps the status and headers but writes no body.
    if (request.method != "HEAD")
        calls->write(response, answer.body.data(), answer.body.size());
    // The status travels through setStatus; the return value is always 0.
    return 0;
}

const KvPageModule Module{KV_PAGE_INTERFACE_VERSION, HandlePage};

} // namespace

extern "C" KV_PAGE_MODULE_EXPORT const KvPageModule* KvPageModuleEntry(void) { return &Module; }

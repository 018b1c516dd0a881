#pragma once
// One FastCGI request from nginx, answered by the application's page module.
#include "PageModuleCache.h"

#include <fcgiapp.h>

namespace kvweb {

void ServePageRequest(FCGX_Request& request, PageModuleCache& modules);

} // namespace kvweb

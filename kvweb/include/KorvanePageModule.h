/* Page modules for kvweb's page host.
 *
 * An application's folder may hold a page module: a shared library named KV_PAGE_MODULE_FILE
 * ("pages.so"). The page host loads it on the first request under the application's path that is
 * not a static file, and calls its one entry point, KvPageModuleEntry, once, to learn the
 * interface version it was built for and its handler. Every such request then goes to the
 * handler, on one of the host's threads: several requests may be handled at once, so the
 * handler must be thread-safe.
 *
 * The handler returns 0 when it filled the response. A non-zero result, or a C++ exception that
 * leaves it, gives the client "500 Internal Server Error" and a line in kvweb's log, and whatever
 * the handler wrote is dropped.
 *
 * The host refuses (500, logged) a module file that anyone other than root or the file's owner
 * may write, and a module built for another interface version.
 */
#ifndef KORVANE_PAGE_MODULE_H
#define KORVANE_PAGE_MODULE_H

#include <stddef.h>

#define KV_PAGE_INTERFACE_VERSION 1u
#define KV_PAGE_MODULE_FILE "pages.so"
/* The folder in the prefix where page modules keep what must outlive the page host: kvweb install
 * makes it for the web account (owner the web account, group the web group, 2770). */
#define KV_PAGE_STATE_FOLDER "web-state"
#define KV_PAGE_MODULE_ENTRY "KvPageModuleEntry"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvPageHeader {
    const char* name;  /* in CGI form: "HTTP_COOKIE", "HTTP_USER_AGENT", "CONTENT_TYPE" */
    const char* value;
} KvPageHeader;

/* All texts are zero-terminated and live until the handler returns. */
typedef struct KvPageRequest {
    const char* method;           /* "GET", "POST", ... */
    const char* path;             /* decoded and normalised, e.g. "/korvane/login" */
    const char* query;            /* the raw query string without "?", possibly empty */
    const char* applicationPath;  /* "/korvane" */
    const char* applicationFolder;/* the application's folder on this machine */
    const KvPageHeader* headers;  /* the request headers, CGI names ("HTTP_COOKIE", "CONTENT_TYPE") */
    size_t headerCount;
    const char* body;             /* the request body (not zero-terminated) */
    size_t bodyLength;
    const char* clientAddress;    /* "192.0.2.7" */
    int https;                    /* non-zero over HTTPS */
} KvPageRequest;

typedef struct KvPageResponse KvPageResponse; /* the host's; filled through the calls below */

typedef struct KvPageResponseCalls {
    /* 200 unless set. */
    void (*setStatus)(KvPageResponse* response, int status);
    /* Names and values must not hold CR or LF; such a header is dropped, and so are Status and
     * Content-Length, which the host sets. Without a Content-Type the page is text/html. */
    void (*addHeader)(KvPageResponse* response, const char* name, const char* value);
    void (*write)(KvPageResponse* response, const char* data, size_t length);
} KvPageResponseCalls;

typedef int (*KvPageHandler)(const KvPageRequest* request, KvPageResponse* response,
                             const KvPageResponseCalls* calls);

typedef struct KvPageModule {
    unsigned interfaceVersion; /* KV_PAGE_INTERFACE_VERSION of the header the module was built with */
    KvPageHandler handle;
} KvPageModule;

/* The entry point every module exports. */
typedef const KvPageModule* (*KvPageModuleEntryFunction)(void);
#define KV_PAGE_MODULE_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
}
#endif

#endif

#pragma once
/* libwebwire: the web server helper library that the configuration program calls.
 * Texts are narrow, in the system's ANSI code page; sites are numbered from 1.
 * A text result is written as at most size-1 bytes and a NUL, so the buffer always holds a
 * zero-terminated text when size is at least 1. */
#include <stdint.h>

#define WEBWIRE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Before the other calls of one use; non-zero when the web server's settings can be read. */
WEBWIRE_API int IISInit(void);
/* After the last call of one use. */
WEBWIRE_API void IISRelease(void);

/* Non-zero when the site exists, its description (cut to fit) in the buffer; zero otherwise. */
WEBWIRE_API int GetWebSiteDesc(int site, char* buffer, int size);
/* The site's home folder; an empty text when there is none. Non-zero when the site exists. */
WEBWIRE_API int GetWebSiteDir(int site, char* buffer, int size);
/* The site's first binding, "address:port:host"; an empty text when there is none. */
WEBWIRE_API int GetWebSiteIPAddr(int site, char* buffer, int size);

/* Serves `folder` under "/<name>/" on the site; an existing application gets the new folder.
 * Non-zero on success. */
WEBWIRE_API int CreateWebApp(const char* name, const char* folder, uint32_t site);
/* Removes the application from the site. Non-zero when it is gone. */
WEBWIRE_API int DeleteWebApp(const char* name, uint32_t site);

#ifdef __cplusplus
}
#endif

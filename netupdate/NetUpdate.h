#pragma once
// The updater library, libnetupdate.so. The configuration program's Net Update button and the
// filtering service's SLU command ask it whether a newer version of the product exists.
//
// It only asks and compares: it shows nothing, downloads nothing and runs nothing. The outcome
// is kept as a text for the calling thread, which the caller shows or stores.
#include <stddef.h>

#define NETUPDATE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Stands for the updater's ordinal 2: product name, product version, the update server (a host,
// "host:port", or an "https://" or "http://" address; a bare host is asked over HTTPS) and 0.
// Asks the server within a few seconds which version is current. Returns 0: the caller never has
// to close for an update, since nothing is installed here.
NETUPDATE_API int NetUpdateCheck(const char* product, const char* version, const char* updateServer, int flags);

// The calling thread's last outcome: at most size-1 bytes and a NUL are written (nothing when size
// is 0). Returns the outcome's whole length in bytes.
NETUPDATE_API size_t NetUpdateOutcome(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

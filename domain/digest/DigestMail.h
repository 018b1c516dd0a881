#pragma once
// The quarantine digest as a mail: the messages held for an account since its last digest, newest
// first, each with its date, sender, subject and size and, where the site's public address is
// known, links that salvage it, salvage it and add its sender to the friends, or delete it.
//
// multipart/alternative of text/plain and text/html, both UTF-8 and quoted-printable. The HTML is
// one simple table with inline styles: nothing loaded from elsewhere, no script, every field of
// the quarantined mail escaped, so that a hostile subject shows as text.
#include "domain/digest/DigestToken.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace domain::digest {

struct DigestEntry {
    std::string messageId;
    std::string sender;  // as the message's arrival named it
    std::string subject; // decoded; any bytes
    std::uint64_t size = 0;
    std::int64_t quarantined = 0; // seconds since the epoch
};

struct DigestMailParts {
    std::string account;
    std::string from;
    std::vector<std::string> to;
    std::string publicAddress;           // empty: no action links, and the digest says so
    const DigestSecret* secret = nullptr; // signs the links; none: no action links either
    std::int64_t now = 0;                // seconds since the epoch
    std::int64_t linkLifetime = 14 * 86400;
    std::uint32_t maxLines = 200;
    std::string messageIdHost; // the right side of the Message-ID
    std::uint32_t keepDays = 0; // how long messages stay in the quarantine; 0: until someone acts
};

// The whole mail, header and body, lines ended by CR LF, not yet dot-stuffed. `entries` in any
// order; they are listed newest first. `held` counts all messages held when the caller passes
// only the newest of them (never fewer than the entries). Empty when there is nothing to list.
std::string ComposeDigestMail(const DigestMailParts& parts, std::vector<DigestEntry> entries, std::size_t held = 0);

// "<public address>/korvane" without a trailing slash; an address that already ends in /korvane
// is taken as it is. Empty when the address is empty.
std::string DigestSiteBase(std::string_view publicAddress);

// How long a message stays in the quarantine, as the digest says it.
std::string KeepingSentence(std::uint32_t keepDays);

// The subject: how many messages were held ("1 message" or "N messages").
std::string DigestSubject(std::size_t count);

// Quoted-printable (RFC 2045) of text whose lines end in CR LF: hard line breaks kept, lines
// broken softly before 76 characters, "." at a line's start encoded too.
std::string EncodeQuotedPrintable(std::string_view text);

// Bytes that are not UTF-8 read as the system's code page, control characters as blanks: a
// quarantined mail's field made fit for a UTF-8 part.
std::string PrintableUtf8(std::string_view bytes);

std::string EscapeHtml(std::string_view text);

} // namespace domain::digest

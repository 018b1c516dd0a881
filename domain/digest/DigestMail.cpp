/*
 * Builds a quarantine digest mail for one account as multipart/alternative, with a plain-text and
 * an HTML part carrying the same lines, both quoted-printable UTF-8. ComposeDigestMail sorts the
 * entries newest first and turns up to maxLines of them into display lines. When a secret is given
 * and the public address is set, it adds signed salvage, salvage-and-friend and delete links. It
 * then writes the headers, the two parts and the closing boundary. Senders and subjects pass
 * through PrintableUtf8, and every text placed in HTML goes through EscapeHtml.
 */
#include "domain/digest/DigestMail.h"

#include "system/System.h"
#include "text/CodePage.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace domain::digest {

namespace {

constexpr std::string_view Boundary = "=_korvane_digest"; // "=_" never occurs in quoted-printable text
constexpr std::size_t LongestEncodedLine = 76;

std::string LocalTime(std::int64_t seconds, const char* format)
{
    // localtime_r uses the server's time zone. If the formatted text does not fit in 64 bytes,
    // strftime returns 0 and the result is empty.
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

std::string SizeText(std::uint64_t bytes)
{
    char text[32];
    // Kilobytes round up and megabytes show one decimal: 1000 gives "1000 B", 1500 gives "2 KB"
    // and 1572864 gives "1.5 MB".
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

bool IsUtf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        const unsigned char lead = byte(at);
        // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx
        // is 4. A continuation byte, or 0xF8 and above, as a lead gives 0. Leads 0xC0 and 0xC1
        // could only start overlong two-byte forms.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || at + length > bytes.size() || (length == 2 && lead < 0xC2))
            return false;
        // Each following byte must have the form 10xxxxxx.
        for (std::size_t i = 1; i < length; ++i)
            if ((byte(at + i) >> 6) != 0x2)
                return false;
        // Overlong forms, surrogates and code points beyond U+10FFFF.
        if ((length == 3 && lead == 0xE0 && byte(at + 1) < 0xA0) || (length == 3 && lead == 0xED && byte(at + 1) >= 0xA0) ||
            (length == 4 && lead == 0xF0 && byte(at + 1) < 0x90) || (length == 4 && (lead > 0xF4 || (lead == 0xF4 && byte(at + 1) >= 0x90))))
            return false;
        at += length;
    }
    return true;
}

// One displayed entry, already made printable. The three links are either all filled or all empty.
struct Line {
    std::string date, sender, subject, size;
    std::string salvage, salvageFriend, remove; // links; empty when there are none
};

std::string Link(const DigestMailParts& parts, const std::string& site, const DigestEntry& entry, DigestAction action)
{
    // Each link carries the account, the message and the action, and expires linkLifetime seconds
    // after the digest's time.
    const DigestLink link{parts.account, entry.messageId, action, parts.now + parts.linkLifetime};
    return site + "/digest?t=" + parts.secret->Sign(link);
}

std::string PlainPart(const DigestMailParts& parts, const std::vector<Line>& lines, std::size_t more, const std::string& site)
{
    std::string text = "Messages held in the quarantine for " + PrintableUtf8(parts.account) + " since the last digest, newest first. " +
                       KeepingSentence(parts.keepDays) + "\r\n";
    if (site.empty())
        text += "The site's public address is not configured, so this digest has no links: open the quarantine on the "
                "web site to salvage or delete a message.\r\n";
    for (const Line& line : lines) {
        text += "\r\n" + line.date + "  " + line.size + "\r\nFrom: " + line.sender + "\r\nSubject: " + line.subject + "\r\n";
        if (!line.salvage.empty())
            text += "Salvage: " + line.salvage + "\r\nSalvage and add the sender to your friends: " + line.salvageFriend +
                    "\r\nDelete: " + line.remove + "\r\n";
    }
    if (more > 0)
        text += "\r\nand " + std::to_string(more) + " more\r\n";
    if (!site.empty())
        text += "\r\nOpen the quarantine: " + site + "/\r\n";
    // linkLifetime is in seconds and shown as whole days: 604800 gives 7.
    text += "\r\nEach link asks for a confirmation before it acts, works once and expires after " +
            std::to_string(parts.linkLifetime / 86400) + " days.\r\n";
    return text;
}

std::string Anchor(const std::string& address, std::string_view label)
{
    // The address is escaped for the attribute, but the label is placed raw, so only fixed labels
    // are passed.
    return "<a href=\"" + EscapeHtml(address) + "\" style=\"color:#1a5fb4;\">" + std::string(label) + "</a>";
}

std::string HtmlPart(const DigestMailParts& parts, const std::vector<Line>& lines, std::size_t more, const std::string& site)
{
    // Styles are inline on each element. Every text taken from an entry is escaped with EscapeHtml
    // before it enters the markup.
    const std::string cell = "padding:6px 8px;border-bottom:1px solid #ddd;vertical-align:top;";
    std::string html =
        "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>Quarantine digest</title></head>\r\n"
        "<body style=\"margin:0;padding:12px;font-family:Arial,Helvetica,sans-serif;font-size:14px;color:#222;background:#fff;\">\r\n"
        "<p style=\"margin:0 0 12px 0;\">Messages held in the quarantine for <b>" +
        EscapeHtml(PrintableUtf8(parts.account)) + "</b> since the last digest, newest first. " +
        EscapeHtml(KeepingSentence(parts.keepDays)) + "</p>\r\n";
    if (site.empty())
        html += "<p style=\"margin:0 0 12px 0;\">The site's public address is not configured, so this digest has no links: "
                "open the quarantine on the web site to salvage or delete a message.</p>\r\n";
    html += "<table role=\"presentation\" cellspacing=\"0\" cellpadding=\"0\" style=\"width:100%;max-width:720px;"
            "border-collapse:collapse;\">\r\n";
    for (const Line& line : lines) {
        html += "<tr><td style=\"" + cell + "\"><div style=\"color:#555;font-size:12px;\">" + EscapeHtml(line.date) +
                " &middot; " + EscapeHtml(line.size) + "</div>\r\n<div style=\"word-break:break-all;\">" +
                EscapeHtml(line.sender) + "</div>\r\n<div style=\"font-weight:bold;word-break:break-word;\">" +
                EscapeHtml(line.subject) + "</div>\r\n";
        if (!line.salvage.empty())
            html += "<div style=\"padding-top:4px;\">" + Anchor(line.salvage, "Salvage") + " &nbsp;|&nbsp; " +
                    Anchor(line.salvageFriend, "Salvage + add sender to friends") + " &nbsp;|&nbsp; " +
                    Anchor(line.remove, "Delete") + "</div>\r\n";
        html += "</td></tr>\r\n";
    }
    html += "</table>\r\n";
    if (more > 0)
        html += "<p style=\"margin:12px 0 0 0;\">and " + std::to_string(more) + " more</p>\r\n";
    if (!site.empty())
        html += "<p style=\"margin:12px 0 0 0;\">" + Anchor(site + "/", "Open the quarantine") + "</p>\r\n";
    html += "<p style=\"margin:12px 0 0 0;color:#555;font-size:12px;\">Each link asks for a confirmation before it acts, "
            "works once and expires after " +
            std::to_string(parts.linkLifetime / 86400) + " days.</p>\r\n</body></html>\r\n";
    return html;
}

std::string MessageIdOfMail(const DigestMailParts& parts)
{
    std::uint32_t random[2] = {};
    (void)platform::system::FillRandom(random, sizeof random); // left zero should the kernel give none
    char unique[40];
    // The two random values make 16 hex digits. With now and the host they form
    // "<digest.<now>.<hex>@<host>>", and the .invalid host is used when none is set.
    std::snprintf(unique, sizeof unique, "%08x%08x", random[0], random[1]);
    return "<digest." + std::to_string(parts.now) + "." + unique + "@" +
           (parts.messageIdHost.empty() ? std::string("korvane.invalid") : parts.messageIdHost) + ">";
}

} // namespace

std::string DigestSiteBase(std::string_view publicAddress)
{
    std::string base(publicAddress);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (base.empty())
        return base;
    if (!base.ends_with("/korvane"))
        base += "/korvane";
    return base;
}

std::string KeepingSentence(std::uint32_t keepDays)
{
    // 0 is the quarantine's for-ever setting; 1 takes the singular.
    if (keepDays == 0)
        return "They stay there until you salvage or delete them.";
    return "Each stays there for " + std::to_string(keepDays) + (keepDays == 1 ? " day" : " days") +
           " after it arrived, then it is deleted.";
}

std::string DigestSubject(std::size_t count)
{
    return "Quarantine digest: " + std::to_string(count) + (count == 1 ? " message" : " messages") + " held for you";
}

std::string EncodeQuotedPrintable(std::string_view text)
{
    // Each line holds at most 75 characters before a soft break "=", so a line with its break
    // stays within 76.
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t column = 0;
    auto put = [&](std::string_view piece) {
        // A three-character escape moves whole onto the next line rather than being split.
        if (column + piece.size() > LongestEncodedLine - 1) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // A CRLF pair stays a hard line break. A lone CR or LF is encoded below as =0D or =0A.
        if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            out += "\r\n";
            column = 0;
            ++at;
            continue;
        }
        // A space or tab at the end of a line, before a CR or at the end of the text, is encoded,
        // because trailing white space may be stripped in transit.
        const bool atLineEnd = at + 1 == text.size() || text[at + 1] == '\r';
        // A dot at column 0 is encoded so no line starts with one, and "=" is encoded as =3D.
        const bool literal = (c >= 33 && c <= 126 && c != '=' && !(c == '.' && column == 0)) ||
                             ((c == ' ' || c == '\t') && !atLineEnd);
        if (literal) {
            put(std::string_view(text.data() + at, 1));
        } else {
            const char encoded[3] = {'=', Hex[c >> 4], Hex[c & 15]};
            put(std::string_view(encoded, 3));
        }
    }
    return out;
}

std::string PrintableUtf8(std::string_view bytes)
{
    // Text that is not valid UTF-8 is converted by AnsiToUtf8. Then every control byte, CR, LF and
    // tab included, becomes a space so the text stays on one line.
    std::string text = IsUtf8(bytes) ? std::string(bytes) : platform::AnsiToUtf8(bytes);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}

std::string EscapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string ComposeDigestMail(const DigestMailParts& parts, std::vector<DigestEntry> entries, std::size_t held)
{
    // No entries means no mail: the empty string.
    if (entries.empty())
        return {};
    // held is the count the subject reports. It may exceed the entries given and is raised to at
    // least their count.
    held = std::max(held, entries.size());
    // The sort is stable, so entries quarantined in the same second keep their given order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DigestEntry& a, const DigestEntry& b) { return a.quarantined > b.quarantined; });
    // maxLines 0 still shows one line. With 12 entries, held 40 and maxLines 10, shown is 10, more
    // is 30 and the subject says "40 messages held for you".
    const std::size_t shown = std::min<std::size_t>(entries.size(), std::max<std::uint32_t>(parts.maxLines, 1));
    // Without a secret the site stays empty, which drops every entry link and the quarantine link
    // as well.
    const std::string site = parts.secret ? DigestSiteBase(parts.publicAddress) : std::string();
    std::vector<Line> lines;
    for (std::size_t i = 0; i < shown; ++i) {
        const DigestEntry& entry = entries[i];
        Line line{LocalTime(entry.quarantined, "%Y-%m-%d %H:%M"), PrintableUtf8(entry.sender),
                  PrintableUtf8(entry.subject), SizeText(entry.size), {}, {}, {}};
        // The placeholders apply only to texts that are empty after PrintableUtf8.
        if (line.sender.empty())
            line.sender = "(no sender)";
        if (line.subject.empty())
            line.subject = "(no subject)";
        if (!site.empty()) {
            line.salvage = Link(parts, site, entry, DigestAction::Salvage);
            line.salvageFriend = Link(parts, site, entry, DigestAction::SalvageAndAddFriend);
            line.remove = Link(parts, site, entry, DigestAction::Delete);
        }
        lines.push_back(std::move(line));
    }
    const std::size_t more = held - shown;
    std::string to;
    // Recipients are joined as "a, b"; an empty list gives an empty To.
    for (const std::string& address : parts.to)
        to += (to.empty() ? "" : ", ") + address;
    // Date uses the server's local time with its numeric offset from %z.
    std::string mail = "From: " + parts.from + "\r\nTo: " + to + "\r\nSubject: " + DigestSubject(held) +
                       "\r\nDate: " + LocalTime(parts.now, "%a, %d %b %Y %H:%M:%S %z") +
                       "\r\nMessage-ID: " + MessageIdOfMail(parts) +
                       "\r\nMIME-Version: 1.0\r\nAuto-Submitted: auto-generated\r\n"
                       "Content-Type: multipart/alternative; boundary=\"" +
                       std::string(Boundary) + "\"\r\n\r\nThis is a message in MIME format.\r\n";
    const auto part = [&](const char* type, const std::string& body) {
        mail += "\r\n--" + std::string(Boundary) + "\r\nContent-Type: " + type +
                "; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + EncodeQuotedPrintable(body);
        // Closes the part with CRLF so the next boundary starts on its own line.
        if (!mail.ends_with("\r\n"))
            mail += "\r\n";
    };
    part("text/plain", PlainPart(parts, lines, more, site));
    part("text/html", HtmlPart(parts, lines, more, site));
    // The closing delimiter, the boundary followed by "--", ends the multipart body.
    mail += "\r\n--" + std::string(Boundary) + "--\r\n";
    return mail;
}

} // namespace domain::digest

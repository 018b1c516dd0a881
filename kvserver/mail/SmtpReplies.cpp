/*
 * Turns an SmtpReply into its wire text. The first line carries the host name before the text when
 * the reply asks for it, and each line of moreLines follows as a line of its own.
 */
#include "mail/SmtpReplies.h"

namespace kvserver {

namespace {

void AddLine(std::string& text, const SmtpReply& reply, bool last, std::string_view line)
{
    text += std::to_string(reply.code);
    text += last ? ' ' : '-';
    if (!reply.status.empty()) {
        text += reply.status;
        text += ' ';
    }
    text += line;
    text += "\r\n";
}

} // namespace

std::string ReplyText(const SmtpReply& reply, std::string_view hostName)
{
    std::string first;
    if (reply.namesHost) {
        first = hostName;
        if (!reply.text.empty())
            first += ' ';
    }
    first += reply.text;
    std::string text;
    // The first line ends the reply only when there are no more lines. For example, Closing for
    // host "mx" gives "221 2.0.0 mx closing\r\n", while EHLO gives "250-mx", and so on, down to
    // "250 PIPELINING".
    AddLine(text, reply, reply.moreLines.empty(), first);
    for (std::size_t i = 0; i < reply.moreLines.size(); ++i)
        AddLine(text, reply, i + 1 == reply.moreLines.size(), reply.moreLines[i]);
    return text;
}

} // namespace kvserver

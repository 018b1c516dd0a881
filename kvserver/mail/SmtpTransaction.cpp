#include "mail/SmtpTransaction.h"

#include "ascii/Ascii.h"

#include <algorithm>

namespace kvserver {

namespace {

constexpr std::string_view EndLine = ".\r\n";

} // namespace

SmtpTransaction::SmtpTransaction(std::string client, std::string sender, std::size_t messageBytes)
    : message_{std::move(client), std::move(sender), {}, {}}, messageBytes_(messageBytes)
{
}

bool SmtpTransaction::HasRecipient(std::string_view recipient) const
{
    return std::any_of(message_.recipients.begin(), message_.recipients.end(),
                       [&](const std::string& given) { return platform::ascii::EqualIgnoringCase(given, recipient); });
}

void SmtpTransaction::AddRecipient(std::string recipient)
{
    if (!HasRecipient(recipient))
        message_.recipients.push_back(std::move(recipient));
}

bool SmtpTransaction::WouldEnd(std::string_view piece) const
{
    // Only the line ".\r\n" ends the message, even when it comes in two pieces.
    return pendingLine_.size() + piece.size() == EndLine.size() && EndLine.starts_with(pendingLine_) &&
           EndLine.substr(pendingLine_.size()) == piece;
}

bool SmtpTransaction::TakeData(std::string_view piece)
{
    pendingLine_.append(piece);
    if (pendingLine_.empty() || pendingLine_.back() != '\n') {
        // A line longer than a piece: it counts against the size as it comes.
        if (message_.data.size() + pendingLine_.size() > messageBytes_ + DataPiece) {
            tooBig_ = true;
            pendingLine_.clear();
        }
        return false;
    }
    std::string line;
    line.swap(pendingLine_);
    if (line == EndLine) {
        receivingData_ = false;
        return true;
    }
    TakeLine(line);
    return false;
}

void SmtpTransaction::TakeLine(const std::string& line)
{
    // Only CR LF ends a line; a CR anywhere else, or an LF without its CR, is a bare line end.
    const bool crlf = line.size() >= 2 && line[line.size() - 2] == '\r';
    if (!crlf || line.find('\r') != line.size() - 2)
        bareLineEnd_ = true;
    else if (message_.data.size() + line.size() > messageBytes_)
        tooBig_ = true;
    else if (!tooBig_)
        message_.data += line;
}

DataFault SmtpTransaction::Fault() const
{
    if (bareLineEnd_)
        return DataFault::BareLineEnd;
    return tooBig_ ? DataFault::TooBig : DataFault::None;
}

} // namespace kvserver

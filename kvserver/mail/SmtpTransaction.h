#pragma once
// The message being received on an SMTP conversation, from MAIL to the reply to its final ".": its
// sender, its recipients and its data, and what the data has shown so far. The session
// (SmtpConversation) outlives it; each MAIL begins a new one and RSET, a greeting or the end of
// the message ends it. The data is kept in the form it travelled on the wire (dot-stuffing kept,
// without the final "." line); only CR LF ends one of its lines.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvserver {

struct ReceivedMessage {
    std::string client;   // the peer's address, for the log
    std::string sender;   // without the angle brackets; empty for the null sender
    std::vector<std::string> recipients;
    std::string data;     // the wire form, each line ending in CR LF
};

// Why a message whose end came is not handed on.
enum class DataFault {
    None,
    BareLineEnd, // a CR or LF that is not CR LF: a line end another server might read differently
    TooBig,
};

class SmtpTransaction {
public:
    // The data comes in pieces of at most this many bytes, up to a line end.
    static constexpr std::size_t DataPiece = 8192;

    SmtpTransaction(std::string client, std::string sender, std::size_t messageBytes);

    const ReceivedMessage& Message() const { return message_; }
    std::size_t Recipients() const { return message_.recipients.size(); }
    // Whether the recipient was given already, without ASCII case.
    bool HasRecipient(std::string_view recipient) const;
    // Keeps a recipient not given yet: one copy per address, however often a client names it.
    void AddRecipient(std::string recipient);

    void StartData() { receivingData_ = true; }
    bool ReceivingData() const { return receivingData_; }
    // Takes the next piece of the data; true when it ends the message (the line "." came whole).
    bool TakeData(std::string_view piece);
    // Whether `piece` would end the message.
    bool WouldEnd(std::string_view piece) const;
    // Once the message ended: why it is refused, if it is.
    DataFault Fault() const;
    // The message whole, once it ended without a fault.
    ReceivedMessage TakeMessage() { return std::move(message_); }

private:
    void TakeLine(const std::string& line);

    ReceivedMessage message_;
    std::size_t messageBytes_;
    bool receivingData_ = false;
    std::string pendingLine_; // a line whose end has not come yet
    bool bareLineEnd_ = false;
    bool tooBig_ = false;
};

} // namespace kvserver

#pragma once
// Whether a message is spam for one account, from the lists the web object shows that account
// and read through the same code: skipping scanning makes it good; so does a sender among the
// account's friends; otherwise a From filter found in the sender, or a body filter found in the
// subject or the body text, makes it spam unless one of the account's acceptable phrases is
// found there too. Every match is a substring match without regard to ASCII case.
#include "domain/verdict/MessageText.h"

#include <string>

namespace korvane {

struct Verdict {
    bool spam = false;
    std::string rule; // what decided, for the log: "skip scanning", "friend", "From filter \"x\"", ...
};

// `accountId` empty: a recipient without an account, whose mail is good.
Verdict JudgeMessage(const std::string& accountId, const std::string& sender, const MessageText& text);

// Case-insensitive (ASCII) substring search; an empty needle is never found.
bool ContainsWithoutCase(std::string_view haystack, std::string_view needle);

} // namespace korvane

/*
 * Each method constructs a ServerLink over the session and passes one command code and the
 * caller's text to SendForSignedInUser; nothing here checks, trims or splits that text.
 */
#include "domain/lists/ListChanges.h"

#include "domain/serverlink/ServerLink.h"

namespace korvane {

// AddFriends is the AFD command that the address book import also sends; here its payload holds a
// single address.
void ListChanges::AddFriend(const std::string& address) const { ServerLink(session_).SendForSignedInUser(Command::AddFriends, address); }
void ListChanges::DeleteFriend(const std::string& address) const { ServerLink(session_).SendForSignedInUser(Command::DeleteFriend, address); }
// Every delete has a command code of its own and never reuses its add command.
void ListChanges::AddPhrase(const std::string& phrase) const { ServerLink(session_).SendForSignedInUser(Command::AddPhrase, phrase); }
void ListChanges::DeletePhrase(const std::string& phrase) const { ServerLink(session_).SendForSignedInUser(Command::DeletePhrase, phrase); }
void ListChanges::AddFromFilter(const std::string& filter) const { ServerLink(session_).SendForSignedInUser(Command::AddFromFilter, filter); }
void ListChanges::DeleteFromFilter(const std::string& filter) const { ServerLink(session_).SendForSignedInUser(Command::DeleteFromFilter, filter); }
void ListChanges::AddBodyFilter(const std::string& filter) const { ServerLink(session_).SendForSignedInUser(Command::AddBodyFilter, filter); }
void ListChanges::DeleteBodyFilter(const std::string& filter) const { ServerLink(session_).SendForSignedInUser(Command::DeleteBodyFilter, filter); }

} // namespace korvane

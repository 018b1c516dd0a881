/*
 * Maps each store command to the store function that handles it, in one table built on first use,
 * and runs the chosen one. Some handlers act for the user named in the UID frame. Others, such as
 * the account, address, domain, setting, account-data and net-update handlers, ignore it and act
 * on the payload alone. QIT and UID are not in the table.
 */
#include "CommandDispatch.h"

#include "digest/DigestChoice.h"
#include "scanner/AccountThreshold.h"
#include "scanner/ScannerLessons.h"
#include "stores/FilterStore.h"
#include "stores/KeyStore.h"
#include "stores/ListStore.h"
#include "stores/QuarantineStore.h"

#include <functional>
#include <map>

namespace kvserver {

namespace {

using korvane::Command;
using Handler = std::function<CommandOutcome(std::string_view payload, const std::string& userId)>;

// A function-local static is initialized once, and thread-safely, so concurrent conversations
// share the one read-only map.
const std::map<Command, Handler>& Handlers()
{
    // The lambdas fit each store function to one signature. Pairs differ only in their argument:
    // DeleteFriend and DeletePhrase both go to DeleteListEntry with a different ListFile, and the
    // From and Body filters share AddFilter and DeleteFilter.
    static const std::map<Command, Handler> handlers = {
        {Command::DeleteMessage, [](auto payload, auto& user) { return DeleteMessage(user, payload); }},
        {Command::AddFriends, [](auto payload, auto& user) { return AddFriends(user, payload); }},
        {Command::DeleteFriend, [](auto payload, auto& user) { return DeleteListEntry(user, korvane::ListFile::Friends, payload); }},
        {Command::AddPhrase, [](auto payload, auto& user) { return AddListEntry(user, korvane::ListFile::Phrases, payload); }},
        {Command::DeletePhrase, [](auto payload, auto& user) { return DeleteListEntry(user, korvane::ListFile::Phrases, payload); }},
        {Command::AddFromFilter, [](auto payload, auto& user) { return AddFilter(user, FilterList::From, payload); }},
        {Command::DeleteFromFilter, [](auto payload, auto& user) { return DeleteFilter(user, FilterList::From, payload); }},
        {Command::AddBodyFilter, [](auto payload, auto& user) { return AddFilter(user, FilterList::Body, payload); }},
        {Command::DeleteBodyFilter, [](auto payload, auto& user) { return DeleteFilter(user, FilterList::Body, payload); }},
        {Command::AddAccount, [](auto payload, auto&) { return AddAccount(payload); }},
        {Command::DeleteAccount, [](auto payload, auto&) { return DeleteAccount(payload); }},
        {Command::AddAddress, [](auto payload, auto&) { return AddAddress(payload); }},
        {Command::DeleteAddress, [](auto payload, auto&) { return DeleteAddress(payload); }},
        {Command::SaveAdminPassword, [](auto payload, auto& user) { return SaveAdminPassword(user, payload); }},
        {Command::SaveAccountData, [](auto payload, auto&) { return SaveAccountData(payload); }},
        {Command::SaveSetting, [](auto payload, auto&) { return SaveSetting(payload); }},
        {Command::AddDomain, [](auto payload, auto&) { return AddDomain(payload); }},
        {Command::DeleteDomain, [](auto payload, auto&) { return DeleteDomain(payload); }},
        {Command::NetUpdate, [](auto, auto&) { return RunNetUpdate(); }},
        {Command::SaveDigestChoice, [](auto payload, auto& user) { return SaveDigestChoice(user, payload); }},
        {Command::SaveSpamScore, [](auto payload, auto& user) { return SaveSpamScore(user, payload); }},
        {Command::TeachScanner, [](auto payload, auto& user) { return TeachScanner(user, payload); }},
    };
    return handlers;
}

} // namespace

CommandOutcome ApplyCommand(Command command, std::string_view payload, const std::string& userId)
{
    // Any command missing from the table, QIT or UID included, is refused as unknown.
    const auto found = Handlers().find(command);
    if (found == Handlers().end())
        return CommandOutcome::Refused("unknown command");
    return found->second(payload, userId);
}

} // namespace kvserver

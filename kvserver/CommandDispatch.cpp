#include "CommandDispatch.h"

#include "stores/FilterStore.h"
#include "stores/KeyStore.h"
#include "stores/ListStore.h"
#include "stores/QuarantineStore.h"

#include <functional>
#include <map>

namespace kvserver {

namespace {

using Handler = std::function<CommandOutcome(std::string_view payload, const std::string& userId)>;

const std::map<std::string_view, Handler>& Handlers()
{
    static const std::map<std::string_view, Handler> handlers = {
        {"DEL", [](auto payload, auto& user) { return DeleteMessage(user, payload); }},
        {"AFD", [](auto payload, auto& user) { return AddFriends(user, payload); }},
        {"DFD", [](auto payload, auto& user) { return DeleteListEntry(user, FriendsFile, payload); }},
        {"AAP", [](auto payload, auto& user) { return AddListEntry(user, PhrasesFile, payload); }},
        {"DAP", [](auto payload, auto& user) { return DeleteListEntry(user, PhrasesFile, payload); }},
        {"AFF", [](auto payload, auto& user) { return AddFilter(user, FilterList::From, payload); }},
        {"DFF", [](auto payload, auto& user) { return DeleteFilter(user, FilterList::From, payload); }},
        {"ABF", [](auto payload, auto& user) { return AddFilter(user, FilterList::Body, payload); }},
        {"DBF", [](auto payload, auto& user) { return DeleteFilter(user, FilterList::Body, payload); }},
        {"AEA", [](auto payload, auto&) { return AddAccount(payload); }},
        {"DEA", [](auto payload, auto&) { return DeleteAccount(payload); }},
        {"AED", [](auto payload, auto&) { return AddAddress(payload); }},
        {"DED", [](auto payload, auto&) { return DeleteAddress(payload); }},
        {"SAP", [](auto payload, auto& user) { return SaveAdminPassword(user, payload); }},
        {"SAD", [](auto payload, auto&) { return SaveAccountData(payload); }},
        {"SET", [](auto payload, auto&) { return SaveSetting(payload); }},
        {"ADN", [](auto payload, auto&) { return AddDomain(payload); }},
        {"DDN", [](auto payload, auto&) { return DeleteDomain(payload); }},
        {"SLU", [](auto, auto&) { return RunNetUpdate(); }},
    };
    return handlers;
}

} // namespace

bool IsKnownCommand(std::string_view code) { return Handlers().count(code) > 0; }

CommandOutcome ApplyCommand(std::string_view code, std::string_view payload, const std::string& userId)
{
    const auto found = Handlers().find(code);
    if (found == Handlers().end())
        return CommandOutcome::Refused("unknown command");
    return found->second(payload, userId);
}

} // namespace kvserver

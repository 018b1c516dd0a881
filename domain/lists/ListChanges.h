#pragma once
// Changes to the session user's lists. The web side changes no list file itself: each change goes
// to the filtering service, which writes the file (ListFiles.h says which). Nothing is sent while
// nobody is signed in.
#include "domain/config/Session.h"

#include <string>

namespace korvane {

class ListChanges {
public:
    explicit ListChanges(Session& session) : session_(session) {}

    void AddFriend(const std::string& address) const;
    void DeleteFriend(const std::string& address) const;
    void AddPhrase(const std::string& phrase) const;
    void DeletePhrase(const std::string& phrase) const;
    void AddFromFilter(const std::string& filter) const;
    void DeleteFromFilter(const std::string& filter) const;
    void AddBodyFilter(const std::string& filter) const;
    void DeleteBodyFilter(const std::string& filter) const;

private:
    Session& session_;
};

} // namespace korvane

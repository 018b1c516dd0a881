#pragma once
// The page handlers, one file each.
#include "Site.h"

namespace korvane::web {

void SignInPage(PageContext& context);
void SignOut(PageContext& context);
void QuarantinePage(PageContext& context);
void MessagePage(PageContext& context);
void FriendsPage(PageContext& context);
void PhrasesPage(PageContext& context);
void SettingsPage(PageContext& context);
// A quarantine digest's link: confirmation, then the one action; works without a session.
void DigestPage(PageContext& context);
void AdminStatusPage(PageContext& context);
// The administrator's pages by path; false when there is no such page.
bool AdminPage(PageContext& context);

} // namespace korvane::web

#pragma once

#include <QBoxLayout>
#include <vector>

#include "common/record/record.h"

namespace norvale::client {

class PageServices;

// The list answer's `direction`: true when its text is "True" in any letter
// case (a JSON true, or the text true); a number never is.
bool IsDirection(const Record& answer);
// The delegated administrators (level not exactly "Direction"), in list
// order, each with its `etat_affiche`.
std::vector<Record> DelegatedAccounts(const std::vector<Record>& rows);

// Reads the administrator list and fills panel: nothing in demonstration,
// without an administrator session or while busy; an answer that comes back
// after the page was left, the session changed or another Cloud action
// started changes nothing.
void ReadAdminAccounts(PageServices& pages, QVBoxLayout* panel);
// Page "adminaccounts".
void AdminAccounts(PageServices& pages);

}  // namespace norvale::client

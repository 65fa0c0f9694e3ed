#pragma once

#include <QBoxLayout>
#include <QLineEdit>
#include <QString>

namespace norvale::client {

class PageServices;

// A label and a masked password box (at most 128 characters).
QLineEdit* PasswordInput(QBoxLayout* panel, const QString& label);

// The profile form's rule: identifier of 3 to 32 letters, digits, '_' or '-',
// display name of 2 to 80 characters (both already trimmed), current password
// not empty.
bool ValidProfile(const QString& identifier, const QString& name, const QString& password);
// A password change: current not empty, new one of minimum to 128
// characters, confirmed, and different from the current one.
bool ValidPasswordChange(const QString& current, const QString& next, const QString& confirmation, int minimum = 8);

// Page "account": the driver's profile, password and sign-out.
void Account(PageServices& pages);

}  // namespace norvale::client

#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>

#include "cloud/client/api.h"
#include "cloud/client/session.h"
#include "common/record/record.h"

namespace norvale::platform {
class MessageBoxes;
}

namespace norvale::client {

class DriveHost;
class Interface;

// The sign-in answer asks for a password change first: its text is "True" in
// any letter case (which a JSON true reads as); a number never is.
bool ForcedPasswordChange(const Record& user);

// The outcome of a sign-in exchange run off the GUI thread: the new session,
// or the French text for the page's error line. A session that the Cloud
// opened but that does not fit has already been signed out.
struct SignInOutcome {
    std::optional<cloud::Session> session;
    std::string error;
};
SignInOutcome SignInExchange(const cloud::ApiSettings& api, std::string identifier, std::string password,
                             bool privileged);

// The two Cloud sessions of the window: both sign-in pages, the
// administrator's re-verification, the sign-out of both, the one write path
// of every page and the sidebar's sign-in/sign-out button. Sessions live in
// memory only; a password is dropped as soon as it has been sent.
class Sessions : public QObject {
public:
    Sessions(Interface& window, platform::MessageBoxes& boxes, cloud::ApiSettings api, DriveHost& host);

    void LoginPage(bool privileged);
    void VerifyAdmin();
    void EndSessions(std::function<void()> done);
    // failed, when given, runs once whenever done will not: the write was not
    // sent (busy, demonstration, no session of the right role), or it was sent
    // and failed and the user has been told.
    void WriteCloud(const std::string& route, Record data, bool privileged, std::function<void(const Record&)> done,
                    std::function<void()> failed = {});
    void ModeClicked();

    const cloud::ApiSettings& Api() const { return api_; }

private:
    void SignIn(bool privileged);

    Interface& window_;
    platform::MessageBoxes& boxes_;
    cloud::ApiSettings api_;
    DriveHost& host_;
    QPointer<QLineEdit> identifier_;
    QPointer<QLineEdit> password_;
    QPointer<QLabel> error_;
    QPointer<QPushButton> submit_;
};

}  // namespace norvale::client

#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/client/api.h"
#include "common/record/record.h"
#include "engine/drive_state.h"

class QWidget;

namespace norvale::platform {
class MessageBoxes;
}

namespace norvale::client {

class DriveHost;
class Interface;

// One fleet vehicle offered to the driver.
struct Candidate {
    std::string Number;
    std::string Model;
    // The identification key of the driver's existing personal association
    // for this vehicle ("numero_omsi|fichier_bus"); empty when none, and
    // always empty for a conflict.
    std::string Prior;
    bool Replace = false;
    std::string Display;
};

// The vehicles the driver may pick for the detected bus (n, f). data is the
// associations answer, fleet the rows of the fleet answer.
std::vector<Candidate> Candidates(const Record& data, const std::vector<Record>& fleet, const std::string& n,
                                  const std::string& f, bool conflict, const std::vector<std::string>& matches);

// The modal choice, owned by parent: the chosen candidate, or none ("Plus tard",
// window closed).
std::optional<Candidate> ChooseCandidate(QWidget* parent, const std::vector<Candidate>& list, bool conflict,
                                         const std::string& mode, const std::string& n);

// The association assistant of the engine host: answers the engine's
// `assist` request with the driver, re-checking after every wait that the
// request, the bus and the Cloud data still allow the choice.
class Assistant : public QObject {
public:
    using Chooser = std::function<std::optional<Candidate>(const std::vector<Candidate>&, bool conflict,
                                                           const std::string& mode, const std::string& n)>;

    Assistant(Interface& window, platform::MessageBoxes& boxes, cloud::ApiSettings api, DriveHost& host);

    void ShowAssist();
    // True while the engine still waits for the run's bus (see the .cpp).
    bool AssistCurrent(const std::shared_ptr<engine::DriveState>& table, const std::string& token,
                       const std::string& id, const std::string& n, const std::string& f) const;

    // The dialog; tests put an unattended chooser in its place.
    Chooser chooser;
    // Runs after each Cloud read of a run, before the check that follows it
    // (tests change the engine's state or the Cloud there).
    std::function<void(const std::string& route)> afterRead;

private:
    Record Read(const std::string& route, const std::string& token, const std::optional<Record>& body = {});
    void Run(const std::shared_ptr<engine::DriveState>& table, const std::string& token);

    Interface& window_;
    platform::MessageBoxes& boxes_;
    cloud::ApiSettings api_;
    DriveHost& host_;
};

}  // namespace norvale::client

/*
 * Lets a driver pick the fleet vehicle that stands for the OMSI bus detected in the running drive.
 * ShowAssist starts Run, which reads the driver's associations and the fleet, filters them into
 * candidates, asks for a choice, then reads again before anything is stored. A conflict ends as a
 * choice in the shared drive table; the other case is written to the Cloud. Each exchange and the
 * dialog spin a nested event loop, so the drive can change meanwhile, and AssistCurrent is asked
 * again after them.
 */
#include "client/assistant/assistant.h"

#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "client/drive/drive_host.h"
#include "client/session/cloud_task.h"
#include "client/shell/interface.h"
#include "client/theme/builders.h"
#include "client/theme/palette.h"
#include "client/theme/style_sheet.h"
#include "cloud/client/api_error.h"
#include "platform/message_box.h"

namespace norvale::client {
namespace {

namespace key = engine::key;

// The personal route serves both directions: without a body it reads the associations, with one it
// carries an action.
constexpr const char* kPersonalRoute = "/api/conducteur/associations-personnelles";
constexpr const char* kFleetRoute = "/api/parc";
constexpr const char* kSyncRoute = "/api/conducteur/synchronisation";

// A give-up whose text names what changed.
class AssistGiveUp : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Free, available and not driven live: exactly one fleet row with the number.
bool Eligible(const std::vector<Record>& fleet, const std::string& number) {
    const Record* found = nullptr;
    int count = 0;
    for (const Record& row : fleet) {
        if (Val(row, "numero") != number) continue;
        ++count;
        found = &row;
    }
    // The count test comes first, so found is not dereferenced when no row matched. Two rows with
    // the same number are refused too, as it would be unclear which one counts.
    if (count != 1 || Val(*found, "statut") != "Disponible") return false;
    // A missing or null suivi_live disqualifies the vehicle instead of being taken as 0.
    const Value* live = Field(*found, "suivi_live");
    return live != nullptr && !live->IsNull() && Num(*found, "suivi_live") == 0;
}

// The first row with the number wins, and an unknown number gives an empty model. Candidates calls
// it only after Eligible has proved that exactly one such row exists.
std::string ModelOf(const std::vector<Record>& fleet, const std::string& number) {
    for (const Record& row : fleet) {
        if (Val(row, "numero") == number) return Val(row, "modele");
    }
    return {};
}

// Replace is set only when the vehicle already has an association with a different bus. With key
// "15|a.bus", a prior of "12|a.bus" sets it and adds the suffix to the label; an empty prior or
// "15|a.bus" does not.
Candidate MakeCandidate(std::string number, std::string model, std::string prior, const std::string& key) {
    Candidate c;
    c.Number = std::move(number);
    c.Model = std::move(model);
    c.Prior = std::move(prior);
    c.Replace = !c.Prior.empty() && c.Prior != key;
    c.Display = c.Number + " — " + c.Model + (c.Replace ? " (remplace une association)" : "");
    return c;
}

// A null prior compares the number alone. A non-null one must match as well, and an empty string
// then means that the vehicle had no association.
bool HasCandidate(const std::vector<Candidate>& list, const std::string& number, const std::string* prior) {
    return std::any_of(list.begin(), list.end(), [&](const Candidate& c) {
        return c.Number == number && (prior == nullptr || c.Prior == *prior);
    });
}

// The fleet numbers of the synchronisation's identifications of the bus,
// without duplicates, in ordinal order.
std::vector<std::string> LatestMatches(const Record& sync, const std::string& n, const std::string& f) {
    std::vector<std::string> latest;
    for (const Record& row : Rows(sync, "identifications")) {
        if (Val(row, "numero_omsi") == n && Val(row, "fichier_bus") == f) latest.push_back(Val(row, "numero"));
    }
    // unique drops only neighbouring duplicates, so the sort must come first: "7", "12", "7"
    // becomes "12", "7", "7" and then "12", "7". Run compares the result with the earlier matches
    // element by element, so the order matters there as well.
    std::sort(latest.begin(), latest.end(), engine::Utf16OrdinalLess);
    latest.erase(std::unique(latest.begin(), latest.end()), latest.end());
    return latest;
}

}  // namespace

// In a conflict the choice is limited to the matches given, data is not used, and each candidate
// has an empty Prior, so none asks for a replacement. Otherwise the candidates come from the
// driver's own vehicle list, and matches is ignored. Both ways keep the input order and list a
// number once.
std::vector<Candidate> Candidates(const Record& data, const std::vector<Record>& fleet, const std::string& n,
                                  const std::string& f, bool conflict, const std::vector<std::string>& matches) {
    std::vector<Candidate> list;
    const std::string key = n + "|" + f;
    if (conflict) {
        for (const std::string& number : matches) {
            if (Eligible(fleet, number) && !HasCandidate(list, number, nullptr)) {
                list.push_back(MakeCandidate(number, ModelOf(fleet, number), {}, key));
            }
        }
        return list;
    }
    const std::vector<Record> personal = Rows(data, "associations");
    for (const Record& row : Rows(data, "vehicules")) {
        const std::string number = Val(row, "numero");
        // The vehicle must use the same bus file; its OMSI number is not compared here.
        if (number.empty() || Val(row, "fichier_bus") != f || HasCandidate(list, number, nullptr) ||
            !Eligible(fleet, number)) {
            continue;
        }
        // Drops a vehicle when another one already holds this exact bus. If 101 is associated with
        // "12|a.bus" and that bus is detected, 102 is skipped, while 101 can stay, with a Prior
        // equal to the key and so no replacement.
        const bool elsewhere = std::any_of(personal.begin(), personal.end(), [&](const Record& a) {
            return Val(a, "numero") != number && Val(a, "numero_omsi") == n && Val(a, "fichier_bus") == f;
        });
        if (elsewhere) continue;
        // Remembers the bus this vehicle is associated with now, taken from its first association.
        // Run later checks that it has not changed.
        std::string prior;
        for (const Record& a : personal) {
            if (Val(a, "numero") == number) {
                prior = Val(a, "numero_omsi") + "|" + Val(a, "fichier_bus");
                break;
            }
        }
        list.push_back(MakeCandidate(number, Val(row, "modele"), std::move(prior), key));
    }
    return list;
}

// Blocks in a modal dialog. Choosing later, closing the window or having no selection gives
// nullopt, which Run treats as a quiet cancel.
std::optional<Candidate> ChooseCandidate(QWidget* parent, const std::vector<Candidate>& list, bool conflict,
                                         const std::string& mode, const std::string& n) {
    QDialog dialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QVBoxLayout* layout = ThemedDialog(dialog, QStringLiteral("AssistDialog"), QStringLiteral("Association OMSI"));
    layout->setSpacing(12);
    QLabel* heading = T(QStringLiteral("Choisissez votre véhicule"), 25, palette::yellow, true);
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    layout->addWidget(heading);
    Note(layout, QStringLiteral("Bus OMSI détecté : ") + QString::fromStdString(n) +
                     QStringLiteral(". Seuls les véhicules compatibles, libres et disponibles sont proposés."));
    auto* combo = new QComboBox(&dialog);
    combo->setObjectName(QStringLiteral("AssistChoice"));
    combo->setMinimumHeight(42 + style::kFieldMarginTop + style::kFieldMarginBottom);
    // Entries are added in list order, because the selected index is used below to look up the
    // candidate.
    for (const Candidate& c : list) combo->addItem(QString::fromStdString(c.Display));
    // A single candidate is preselected. With several, nothing is selected, so the driver has to
    // pick one deliberately.
    combo->setCurrentIndex(list.size() == 1 ? 0 : -1);
    layout->addWidget(combo);
    Note(layout, conflict ? QStringLiteral("Choix pour ce service uniquement. Les associations existantes sont "
                                           "conservées.")
                 : mode == "commun"
                     ? QStringLiteral("Ce choix active le mode automatique et mémorise une association personnelle.")
                     : QStringLiteral("L’association sera mémorisée sur votre compte."));
    QWidget* row = Horizontal();
    auto* rowLayout = qobject_cast<QBoxLayout*>(row->layout());
    QPushButton* primary = B(
        conflict ? QStringLiteral("Choisir et continuer") : QStringLiteral("Associer et continuer"),
        [&dialog] { dialog.accept(); }, true);
    primary->setObjectName(QStringLiteral("AssistPrimary"));
    QPushButton* later = B(QStringLiteral("Plus tard"), [&dialog] { dialog.reject(); });
    later->setObjectName(QStringLiteral("AssistLater"));
    rowLayout->addWidget(primary);
    rowLayout->addWidget(later);
    rowLayout->addStretch(1);
    layout->addWidget(row);
    // The selection was set before this connection existed, so the handler is also called once by
    // hand to give the button its starting state.
    const auto enable = [primary, combo] { primary->setEnabled(combo->currentIndex() >= 0); };
    QObject::connect(combo, &QComboBox::currentIndexChanged, primary, enable);
    enable();
    dialog.setFixedWidth(650);
    dialog.adjustSize();
    dialog.setFixedSize(650, dialog.sizeHint().height());
    if (parent != nullptr) dialog.move(parent->geometry().center() - dialog.rect().center());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const int index = combo->currentIndex();
    if (index < 0 || index >= static_cast<int>(list.size())) return std::nullopt;
    return list[static_cast<std::size_t>(index)];
}

// The window becomes the QObject parent and so deletes this object. The chooser is a replaceable
// function that opens the real dialog by default.
Assistant::Assistant(Interface& window, platform::MessageBoxes& boxes, cloud::ApiSettings api, DriveHost& host)
    : QObject(&window), window_(window), boxes_(boxes), api_(std::move(api)), host_(host) {
    chooser = [this](const std::vector<Candidate>& list, bool conflict, const std::string& mode, const std::string& n) {
        return ChooseCandidate(&window_, list, conflict, mode, n);
    };
}

// Tells whether the situation a run started from still holds: same table object, same driver
// token, a running drive still waiting and not stopping, same request id and same bus. Run calls
// it after each wait that precedes a decision or a write.
bool Assistant::AssistCurrent(const std::shared_ptr<engine::DriveState>& table, const std::string& token,
                              const std::string& id, const std::string& n, const std::string& f) const {
    if (!table || host_.driveState != table || !window_.driver || window_.driver->Token != token || !host_.Running() ||
        engine::Flag(table, key::kStop) || engine::S(table, key::kPhase) != "Attente") {
        return false;
    }
    const engine::DriveEntryPtr assist = engine::H(table, key::kAssist);
    const engine::DriveEntryPtr detected = engine::H(table, key::kDetected);
    if (!assist || engine::S(assist, "id") != id || !detected) return false;
    if (engine::S(detected, "numero_omsi") != n || engine::S(detected, "fichier_bus") != f) return false;
    const auto* at = std::get_if<engine::DriveTime>(&detected->Get("at"));
    // Without a recorded time the detection cannot be dated, so it counts as out of date.
    if (at == nullptr) return false;
    const auto age = std::chrono::system_clock::now() - *at;
    // A detection 3 seconds old passes and one 9 seconds old fails. One second in the future is
    // tolerated. When the dialog stays open longer than 8 seconds, the check passes only if the
    // table has received a newer detection.
    return age >= std::chrono::seconds(-1) && age <= std::chrono::seconds(8);
}

// One Cloud exchange off the interface thread; the run resumes here once it
// is done (the window is busy meanwhile, so nothing else starts).
Record Assistant::Read(const std::string& route, const std::string& token, const std::optional<Record>& body) {
    // The nested loop keeps the interface alive while this call waits. The callback fills the
    // local result and then ends the loop.
    QEventLoop loop;
    std::optional<TaskOutcome<Record>> result;
    // The work runs on another thread, so it gets its own copies of the settings, route, token and
    // body.
    RunThenCallback<Record>(
        this, [api = api_, route, token, body] { return cloud::Api(api, route, token, body); },
        [&loop, &result](TaskOutcome<Record> outcome) {
            result = std::move(outcome);
            loop.quit();
        },
        CloudLane::Action);
    loop.exec();
    // The loop can also end without an outcome, for example when the application quits; the run
    // then stops through its general error path.
    if (!result) throw std::runtime_error("interrupted");
    // Rethrown here, on the calling side, so that the catch clauses in Run can tell the error
    // types apart.
    if (!result->value) std::rethrow_exception(result->failure);
    // Called for successful reads only, not for exchanges that carry a body.
    if (!body && afterRead) afterRead(route);
    return std::move(*result->value);
}

void Assistant::ShowAssist() {
    // One run at a time: assistRunning and busy both block a second start. The driver is tested
    // here before its token is read below.
    if (host_.assistRunning || window_.busy || window_.demo || !window_.driver || !host_.Running()) return;
    // Keeps a share of the current table, so that AssistCurrent can notice when the host has moved
    // on to another one.
    const std::shared_ptr<engine::DriveState> table = host_.driveState;
    Run(table, window_.driver->Token);
}

void Assistant::Run(const std::shared_ptr<engine::DriveState>& table, const std::string& token) {
    const engine::DriveEntryPtr assist = engine::H(table, key::kAssist);
    const engine::DriveEntryPtr detected = engine::H(table, key::kDetected);
    const std::string id = engine::S(assist, "id");
    const std::string n = engine::S(detected, "numero_omsi");
    const std::string f = engine::S(detected, "fichier_bus");
    // Returns before any flag is set, so there is nothing to undo.
    if (id.empty() || !AssistCurrent(table, token, id, n, f)) return;
    const bool conflict = engine::S(assist, "kind") == "conflit";
    const std::vector<std::string> matches = engine::Matches(assist);

    // These flags are held for the whole run, dialog included, and released together at the end,
    // which is why failures below are caught and not passed on.
    host_.assistRunning = true;
    window_.SetBusy(true);
    table->Set(key::kAssistBusy, true);
    host_.seenAssist = id;
    // The window may be destroyed while a nested loop runs; this pointer then turns null and is
    // tested before the final cleanup.
    const QPointer<Interface> window(&window_);
    const auto tell = [this](const std::string& text) { boxes_.Tell(text); };
    bool switched = false;
    try {
        const Record data = Read(kPersonalRoute, token);
        const std::vector<Record> fleet = Rows(Read(kFleetRoute, token), "vehicules");
        // The two reads took time, so the request is checked again before the driver is asked
        // anything.
        if (!AssistCurrent(table, token, id, n, f)) throw AssistGiveUp("Le trajet a changé. Réessayez.");
        const std::vector<Candidate> list = Candidates(data, fleet, n, f, conflict, matches);
        if (list.empty()) {
            throw AssistGiveUp(
                "Aucun véhicule compatible, disponible et libre. Vérifiez les associations ou "
                "contactez l’administration.");
        }
        const std::string mode = Val(data, "mode");
        const std::optional<Candidate> chosen = chooser(list, conflict, mode, n);
        // Replacing an existing association needs a second, explicit yes. Declining it, like
        // cancelling the dialog, skips to the cleanup with nothing written and no message.
        if (chosen &&
            (!chosen->Replace ||
             boxes_.Ask("Remplacer votre association personnelle précédente pour le bus " + chosen->Number + " ?",
                        "Norvale"))) {
            if (!AssistCurrent(table, token, id, n, f)) throw AssistGiveUp("Le bus détecté a changé. Réessayez.");
            if (conflict) {
                const std::vector<std::string> latest = LatestMatches(Read(kSyncRoute, token), n, f);
                const std::vector<Record> newFleet = Rows(Read(kFleetRoute, token), "vehicules");
                // The matches must be identical and the chosen vehicle still eligible in the fresh
                // fleet. The older data can be passed on because the conflict branch does not read
                // it.
                if (latest != matches ||
                    !HasCandidate(Candidates(data, newFleet, n, f, true, latest), chosen->Number, nullptr) ||
                    !AssistCurrent(table, token, id, n, f)) {
                    throw AssistGiveUp("Les associations ou disponibilités ont changé. Réessayez.");
                }
                // A conflict is settled for this service only: the choice goes into the drive
                // table, tied to the request id and the bus key, and no association is sent to the
                // Cloud.
                table->Set(key::kChoice,
                           engine::DriveEntry::Make({{"id", id}, {"key", n + "|" + f}, {"numero", chosen->Number}}));
                table->Set(key::kInfo, std::string("Choix confirmé. Attendez la prise de service."));
            } else {
                const Record newData = Read(kPersonalRoute, token);
                const std::vector<Record> newFleet = Rows(Read(kFleetRoute, token), "vehicules");
                // The prior association must also be unchanged, because the driver's answer about
                // replacing it was based on that value. A different mode would call for different
                // steps below.
                if (Val(newData, "mode") != mode ||
                    !HasCandidate(Candidates(newData, newFleet, n, f, false, {}), chosen->Number, &chosen->Prior) ||
                    !AssistCurrent(table, token, id, n, f)) {
                    throw AssistGiveUp("Le parc ou les associations ont changé. Réessayez.");
                }
                if (mode == "commun") {
                    const Record sync = Read(kSyncRoute, token);
                    // The switch to automatic mode goes ahead only while the synchronisation still
                    // has no vehicle for this bus.
                    if (!LatestMatches(sync, n, f).empty() || !AssistCurrent(table, token, id, n, f)) {
                        throw AssistGiveUp(
                            "Une association commune existe désormais, ou le trajet a changé. Réessayez.");
                    }
                    Record body;
                    body.Set("action", "mode_automatique");
                    body.Set("confirmer", true);
                    Read(kPersonalRoute, token, body);
                    // Set only once the switch has returned without an error. From here until the
                    // association is stored, any exception leads to the rollback after the catch
                    // clauses.
                    switched = true;
                }
                if (!AssistCurrent(table, token, id, n, f)) throw AssistGiveUp("Le trajet a changé. Réessayez.");
                Record body;
                body.Set("action", "associer");
                body.Set("numero", chosen->Number);
                body.Set("numero_omsi", n);
                body.Set("fichier_bus", f);
                body.Set("confirmer", true);
                Read(kPersonalRoute, token, body);
                // The association is stored, so the automatic mode is meant to stay and the
                // rollback must not run.
                switched = false;
                table->Set(key::kInfo, std::string("Association enregistrée. Attendez le statut En service."));
                // Clears the request, as it has now been answered.
                table->Set(key::kAssist, engine::DriveValue{});
            }
        }
    } catch (const AssistGiveUp& e) {
        tell(e.what());
    } catch (const cloud::ApiError& e) {
        tell(e.what());
    } catch (const cloud::RouteRefusedError& e) {
        tell(e.what());
    } catch (...) {
        // Covers everything else, including an interrupted exchange. A write may have arrived even
        // though its answer was lost, so the text asks the driver to check first.
        tell("Association non confirmée. Vérifiez avant de réessayer.");
    }
    // The driver's mode went to automatic for an association that was then not
    // stored: the mode goes back, so the switch never happens on its own.
    if (switched) {
        Record body;
        body.Set("action", "mode_commun");
        body.Set("confirmer", true);
        try {
            Read(kPersonalRoute, token, body);
        } catch (...) {
            // A failed rollback is reported and swallowed, so the cleanup below still runs.
            tell("Le mode commun n’a pas pu être rétabli. Vérifiez vos associations.");
        }
    }
    // With the window gone, the members it owns or refers to must not be touched any more.
    if (window.isNull()) return;
    // Runs after success, cancel and failure alike. The widgets are refreshed last, once the busy
    // and running flags are cleared, so they show the released state.
    host_.AssociationChanged();
    table->Set(key::kAssistBusy, false);
    window_.SetBusy(false);
    host_.assistRunning = false;
    host_.UpdateDriveWidgets();
}

}  // namespace norvale::client

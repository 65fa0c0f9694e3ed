/*
 * Shows the known associations between fleet vehicles, OMSI numbers and .bus files, and offers a
 * form to add or change one. Sync takes the one-shot request left in the window, copies the rows
 * out of the payload and hands both to SyncForm. The form's inputs are filled from an existing
 * row, from the bus the engine detected, or by hand. Save reads them back, asks for confirmation
 * and picks the creation or the modification route from the association selected.
 */
#include "client/pages/sync.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <chrono>

#include "client/drive/drive_host.h"
#include "client/shell/interface.h"
#include "client/status/grid_table.h"
#include "client/theme/builders.h"

namespace norvale::client {

namespace {

QString SyncText(const Record& row, const char* key) { return QString::fromStdString(Val(row, key)); }

// Selects the fleet row with that number, or nothing when there is none.
void SelectVehicle(const Interface& window, QComboBox* vehicle, const QString& numero) {
    // -1 is Qt's "no selection", so an unknown number clears the box instead of leaving another
    // vehicle selected. The index goes to the combo unchanged, which relies on the combo listing
    // the fleet in the order of window.fleet.
    int found = -1;
    for (std::size_t i = 0; i < window.fleet.size(); ++i) {
        if (SyncText(window.fleet[i], "numero") == numero) {
            found = static_cast<int>(i);
            break;
        }
    }
    vehicle->setCurrentIndex(found);
}

// The common association form with its notes.
class SyncForm : public QObject {
public:
    // The owner becomes the QObject parent and deletes the form, so nobody else may delete it.
    SyncForm(const PageContext& page, DriveHost* host, std::vector<Record> existing, QObject* owner)
        : QObject(owner), page_(page), host_(host), existing_(std::move(existing)) {}

    void Build(QVBoxLayout* card, const QString& target, bool detect);

private:
    void Choose(int index);
    void Fill();
    void AddNote(const QString& text);
    void Save();

    PageContext page_;
    // Not owned and may be null; Fill then reports that nothing is detected.
    DriveHost* host_;
    // The rows behind the association combo. Their order must not change after Build, since Choose
    // and Save find a row by its position.
    std::vector<Record> existing_;
    QVBoxLayout* card_ = nullptr;
    // These pointers turn null when Qt destroys the widgets, which is what Save tests before
    // reading a text or an index.
    QPointer<QComboBox> association_;
    QPointer<QComboBox> vehicle_;
    QPointer<QLineEdit> omsi_;
    QPointer<QLineEdit> file_;
};

void SyncForm::Build(QVBoxLayout* card, const QString& target, bool detect) {
    card_ = card;
    const Interface& window = page_.window;
    // Entry 0 stands for a new association, so the rows are shifted by one: with three rows the
    // combo has four entries, and index 2 means existing_[1].
    QStringList entries{QStringLiteral("Nouvelle association")};
    for (const Record& row : existing_) {
        entries << SyncText(row, "numero") + QStringLiteral(" — ") + SyncText(row, "numero_omsi") +
                       QStringLiteral(" — ") + SyncText(row, "fichier_bus");
    }
    association_ = Choice(card, QStringLiteral("Association existante (ou nouvelle)"), entries);
    association_->setObjectName(QStringLiteral("SyncAssociation"));
    vehicle_ = BusChoice(window, card, QStringLiteral("Véhicule du parc"));
    vehicle_->setObjectName(QStringLiteral("SyncVehicle"));
    if (!target.isEmpty()) SelectVehicle(window, vehicle_, target);
    omsi_ = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Numéro OMSI")));
    omsi_->setObjectName(QStringLiteral("SyncOmsi"));
    file_ = qobject_cast<QLineEdit*>(Input(card, QStringLiteral("Fichier .bus (chemin Vehicles/...)")));
    file_->setObjectName(QStringLiteral("SyncFile"));
    // Connected once the combo is filled, so building it does not run Choose.
    QObject::connect(association_, &QComboBox::currentIndexChanged, this, [this](int index) { Choose(index); });

    QPushButton* fill = B(
        QStringLiteral("Récupérer le bus détecté"), [this] { Fill(); }, false, QStringLiteral("E806"));
    fill->setObjectName(QStringLiteral("SyncFill"));
    card->addWidget(fill, 0, Qt::AlignLeft);
    // Fill writes into the inputs, so they must exist by now. Its note is appended at this point
    // and lands above the save button; a later click puts its note at the bottom of the card.
    if (detect) Fill();
    QPushButton* save = ActionButton(
        page_, QStringLiteral("Enregistrer l’association"), [this] { Save(); }, true);
    save->setObjectName(QStringLiteral("SyncSave"));
    card->addWidget(save, 0, Qt::AlignLeft);
    Note(card, QStringLiteral("Les conflits et véhicules occupés sont contrôlés par Cloudflare."));
}

void SyncForm::Choose(int index) {
    // Index 0 leaves the inputs as they are, so going back to "new" keeps the text already there.
    // An index equal to the row count is valid: with three rows, 3 reads existing_[2] and 4 is
    // refused.
    if (index <= 0 || static_cast<std::size_t>(index) > existing_.size()) return;
    const Record& row = existing_[static_cast<std::size_t>(index - 1)];
    SelectVehicle(page_.window, vehicle_, SyncText(row, "numero"));
    omsi_->setText(SyncText(row, "numero_omsi"));
    file_->setText(SyncText(row, "fichier_bus"));
}

void SyncForm::AddNote(const QString& text) {
    QLabel* note = T(text, 17, palette::muted);
    note->setObjectName(QStringLiteral("SyncNote"));
    card_->addWidget(note);
}

// Copies the detected bus into the form only if the detection is complete and recent; otherwise it
// explains why and leaves the inputs untouched.
void SyncForm::Fill() {
    if (page_.window.demo) {
        Tell(page_, QStringLiteral("La détection n’est pas active en démonstration."));
        return;
    }
    // The local shared_ptr keeps the state alive until the end of the method, even if the host
    // lets go of its own.
    const std::shared_ptr<engine::DriveState> state = host_ ? host_->driveState : nullptr;
    const engine::DriveEntryPtr detected = state ? state->Entry(engine::key::kDetected) : nullptr;
    // No entry, or a value that is not a string, gives an empty text, which the test below counts
    // as no detection.
    const auto text = [&](std::string_view key) {
        const auto* value = detected ? std::get_if<std::string>(&detected->Get(key)) : nullptr;
        return value ? QString::fromStdString(*value) : QString();
    };
    const QString number = text("numero_omsi");
    const QString file = text("fichier_bus");
    const auto* at = detected ? std::get_if<engine::DriveTime>(&detected->Get("at")) : nullptr;
    // The order matters: host_ and state are tested for null before they are used, and at must be
    // non-null before the age check dereferences it.
    if (host_ == nullptr || !host_->Running() || host_->driveStopping || !state || state->Bool(engine::key::kStop) ||
        state->Text(engine::key::kPhase) != engine::phase::kAttente || at == nullptr || number.isEmpty() ||
        file.isEmpty()) {
        AddNote(
            QStringLiteral("Aucun bus non associé détecté actuellement. Connectez le conducteur, lancez OMSI ou "
                           "renseignez les champs manuellement."));
        return;
    }
    if (!DetectionFresh(*at, std::chrono::system_clock::now())) {
        AddNote(
            QStringLiteral("Identification trop ancienne. Attendez la prochaine détection puis réessayez, ou "
                           "saisissez les champs manuellement."));
        return;
    }
    // Back to "new" first, so that Save creates an association instead of modifying the row chosen
    // earlier. Choose ignores index 0 and does not overwrite the two texts. The vehicle is not
    // changed, hence the note asking to check it.
    association_->setCurrentIndex(0);
    omsi_->setText(number);
    file_->setText(file);
    AddNote(
        QStringLiteral("Identification OMSI détectée : vérifiez le véhicule de parc sélectionné avant "
                       "d’enregistrer l’association commune."));
}

void SyncForm::Save() {
    const Interface& window = page_.window;
    // A destroyed input counts as empty and is refused like one left blank.
    const QString number = omsi_ ? omsi_->text().trimmed() : QString();
    const QString file = file_ ? file_->text().trimmed() : QString();
    if (!ValidBus(window, vehicle_) || number.isEmpty() || file.isEmpty()) {
        Tell(page_, QStringLiteral("Renseignez le bus, son numéro OMSI et son fichier."));
        return;
    }
    const Record after = D("numero", BusNumber(window, vehicle_).toStdString(), "numero_omsi", number.toStdString(),
                           "fichier_bus", file.toStdString());
    if (!Confirm(page_, QStringLiteral("Enregistrer cette association commune ?"))) return;
    const int index = association_ ? association_->currentIndex() : 0;
    if (index <= 0 || static_cast<std::size_t>(index) > existing_.size()) {
        Saved(page_, "/api/admin/associations", after, true, QStringLiteral("sync"));
        return;
    }
    const Record& row = existing_[static_cast<std::size_t>(index - 1)];
    // The old values come from the rows copied when the page was built, not from the inputs. The
    // request carries no identifier, just the three fields before and after the change.
    const Record before =
        D("numero", Val(row, "numero"), "numero_omsi", Val(row, "numero_omsi"), "fichier_bus", Val(row, "fichier_bus"));
    Saved(page_, "/api/admin/associations/modifier",
          D("avant", before, "apres", after, "action", "modifier", "confirmer", true), true, QStringLiteral("sync"));
}

}  // namespace

bool DetectionFresh(engine::DriveTime at, engine::DriveTime now) {
    // Seconds as a double keep the fraction: an age of 8.4 is refused and not cut down to 8, while
    // -0.5 passes.
    const std::chrono::duration<double> age = now - at;
    return age.count() >= -1.0 && age.count() <= 8.0;
}

void Sync(const PageContext& page, DriveHost* host) {
    Interface& window = page.window;
    // Reading and clearing in one step makes the request count once: a later visit, or the refresh
    // button below, neither preselects the vehicle nor fills the form again.
    const QString target = std::exchange(window.associationTarget, QString());
    const bool detect = std::exchange(window.associationFromDetection, false);
    const std::vector<Record> existing = Rows(window.payload, "identifications");

    QVBoxLayout* list =
        Card(QStringLiteral("Synchronisation et identifications OMSI"), QStringLiteral("E895"), window.ContentHost());
    GridTable(list, existing,
              {QStringLiteral("N° parc|numero"), QStringLiteral("N° OMSI|numero_omsi"), QStringLiteral("Modèle|modele"),
               QStringLiteral("Fichier .bus|fichier_bus")},
              320)
        .view->setObjectName(QStringLiteral("SyncTable"));
    Interface* navigator = &window;
    QPushButton* refresh = B(
        QStringLiteral("Actualiser"), [navigator] { navigator->Navigate(QStringLiteral("sync")); }, true);
    refresh->setObjectName(QStringLiteral("SyncRefresh"));
    list->addWidget(refresh, 0, Qt::AlignLeft);

    QVBoxLayout* card = Card(QStringLiteral("Associations communes"), QStringLiteral("E806"), window.ContentHost());
    // The card's widget owns the form, so the form lives as long as the inputs it serves.
    auto* form = new SyncForm(page, host, existing, card->parentWidget());
    form->Build(card, target, detect);
}

}  // namespace norvale::client

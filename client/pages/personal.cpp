/*
 * Builds the page where a driver picks an identification mode, links a vehicle to the account and
 * removes a link. The tables and lists are filled from the window's payload when the page is
 * built. Each of the three forms follows the same path on a click: check that the widgets and the
 * selection are still valid, ask for confirmation, then hand a record to Saved with the page to
 * show. The handlers keep copies of the rows, so a list index keeps pointing at the record it was
 * built from.
 */
#include "client/pages/personal.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

#include "client/shell/interface.h"
#include "client/status/grid_table.h"
#include "client/theme/builders.h"

namespace norvale::client {

namespace {

// Mode changes, new links and removals share this route; the "action" value in the record tells
// them apart.
constexpr const char* kPersonalRoute = "/api/conducteur/associations-personnelles";

QString PersonalText(const Record& row, const char* key) { return QString::fromStdString(Val(row, key)); }

// The stretch after the button takes the spare width, so the button stays at its natural size on
// the left. This relies on Horizontal giving its widget a QHBoxLayout.
QWidget* LeftAligned(QPushButton* button) {
    QWidget* holder = Horizontal();
    holder->layout()->addWidget(button);
    qobject_cast<QHBoxLayout*>(holder->layout())->addStretch(1);
    return holder;
}

}  // namespace

// These texts are both what the list shows and what is sent after "mode_", so rewording one
// changes the request too.
const QStringList& IdentificationModes() {
    static const QStringList modes{QStringLiteral("automatique"), QStringLiteral("personnel"),
                                   QStringLiteral("commun")};
    return modes;
}

void Personal(const PageContext& page) {
    Interface& window = page.window;
    // Local copies, because the click handlers below capture them by value and run long after this
    // function has returned.
    const std::vector<Record> associations = Rows(window.payload, "associations");
    const std::vector<Record> vehicles = Rows(window.payload, "vehicules");
    const PageContext context = page;

    QVBoxLayout* own =
        Card(QStringLiteral("Identifications personnelles OMSI"), QStringLiteral("E806"), window.ContentHost());
    GridTable(own, associations,
              {QStringLiteral("Parc|numero"), QStringLiteral("N° OMSI|numero_omsi"),
               QStringLiteral("Fichier .bus|fichier_bus")},
              230)
        .view->setObjectName(QStringLiteral("PersonalTable"));
    // Held through QPointer here and below: if the page is torn down before a handler runs, the
    // pointer reads null and the handler stops.
    QPointer<QComboBox> mode = Choice(own, QStringLiteral("Mode d’identification"), IdentificationModes());
    mode->setObjectName(QStringLiteral("PersonalMode"));
    // A mode the page does not know is not shown as one it does: saving then
    // waits for the driver's choice instead of sending the first entry.
    mode->setPlaceholderText(QStringLiteral("Choisissez un mode"));
    // indexOf gives 2 for "commun" and -1 for a text outside the list; -1 clears the selection and
    // lets the placeholder show.
    mode->setCurrentIndex(static_cast<int>(IdentificationModes().indexOf(PersonalText(window.payload, "mode"))));
    QPushButton* saveMode = ActionButton(
        page, QStringLiteral("Enregistrer le mode"),
        [context, mode] {
            if (!mode || mode->currentIndex() < 0) return;
            if (!Confirm(context, QStringLiteral("Changer le mode d’identification ?"))) return;
            // Choosing "personnel" sends the action "mode_personnel".
            Saved(context, kPersonalRoute, D("action", "mode_" + mode->currentText().toStdString(), "confirmer", true),
                  false, QStringLiteral("personal"));
        },
        false);
    saveMode->setObjectName(QStringLiteral("PersonalSaveMode"));
    Interface* target = &window;
    QPushButton* back =
        B(QStringLiteral("Retour à mon compte"), [target] { target->Navigate(QStringLiteral("account")); });
    back->setObjectName(QStringLiteral("PersonalBack"));
    QWidget* buttons = Horizontal();
    buttons->layout()->addWidget(saveMode);
    buttons->layout()->addWidget(back);
    qobject_cast<QHBoxLayout*>(buttons->layout())->addStretch(1);
    own->addSpacing(6);
    own->addWidget(buttons);

    QVBoxLayout* link =
        Card(QStringLiteral("Associer un véhicule compatible"), QStringLiteral("E806"), window.ContentHost());
    QStringList offered;
    // One entry per vehicle, in payload order and without skipping any, since the handler uses the
    // list index directly on the vehicles vector.
    for (const Record& row : vehicles) {
        offered << PersonalText(row, "numero") + QStringLiteral(" — ") + PersonalText(row, "modele") +
                       QStringLiteral(" — ") + PersonalText(row, "fichier_bus");
    }
    QPointer<QComboBox> vehicle = Choice(link, QStringLiteral("Véhicule / fichier"), offered);
    vehicle->setObjectName(QStringLiteral("PersonalVehicle"));
    QPointer<QLineEdit> omsi = qobject_cast<QLineEdit*>(Input(link, QStringLiteral("Numéro OMSI personnel")));
    omsi->setObjectName(QStringLiteral("PersonalOmsi"));
    QPushButton* associate = ActionButton(
        page, QStringLiteral("Enregistrer l’association"),
        [context, vehicles, vehicle, omsi] {
            if (!vehicle || !omsi) return;
            const int index = vehicle->currentIndex();
            // The number is read before the question is asked, so the answer applies to the text
            // as it stood at the click, and no widget is read afterwards.
            const QString number = omsi->text().trimmed();
            // An empty vehicle list leaves the index at -1, and a number of spaces only trims to
            // nothing; both end the click silently.
            if (index < 0 || static_cast<std::size_t>(index) >= vehicles.size() || number.isEmpty()) return;
            const Record& row = vehicles[static_cast<std::size_t>(index)];
            if (!Confirm(context, QStringLiteral("Associer le bus ") + PersonalText(row, "numero") +
                                      QStringLiteral(" à votre compte ?"))) {
                return;
            }
            // The vehicle number and .bus file come from the stored record rather than from the
            // joined entry text, which would have to be taken apart again.
            Saved(context, kPersonalRoute,
                  D("action", "associer", "numero", Val(row, "numero"), "numero_omsi", number.toStdString(),
                    "fichier_bus", Val(row, "fichier_bus"), "confirmer", true),
                  false, QStringLiteral("personal"));
        },
        false);
    associate->setObjectName(QStringLiteral("PersonalAssociate"));
    link->addSpacing(6);
    link->addWidget(LeftAligned(associate));

    QStringList removable;
    // Same rule as for the vehicles: entry n must stay association n, or the wrong link would be
    // removed.
    for (const Record& row : associations) {
        removable << PersonalText(row, "numero") + QStringLiteral(" — ") + PersonalText(row, "numero_omsi");
    }
    QPointer<QComboBox> removal = Choice(link, QStringLiteral("Association à retirer"), removable);
    removal->setObjectName(QStringLiteral("PersonalRemoval"));
    QPushButton* remove = ActionButton(
        page, QStringLiteral("Retirer l’association"),
        [context, associations, removal] {
            if (!removal) return;
            const int index = removal->currentIndex();
            if (index < 0 || static_cast<std::size_t>(index) >= associations.size()) return;
            if (!Confirm(context, QStringLiteral("Retirer cette association personnelle ?"))) return;
            // A removal names the association by its fleet number alone; the OMSI number shown in
            // the entry is not sent.
            Saved(context, kPersonalRoute,
                  D("action", "supprimer", "numero", Val(associations[static_cast<std::size_t>(index)], "numero"),
                    "confirmer", true),
                  false, QStringLiteral("personal"));
        },
        false, false);
    remove->setObjectName(QStringLiteral("PersonalRemove"));
    link->addSpacing(6);
    link->addWidget(LeftAligned(remove));
    Note(link, QStringLiteral("Le serveur interdit les changements durant un service et vérifie la compatibilité des "
                              "fichiers bus."));
}

}  // namespace norvale::client

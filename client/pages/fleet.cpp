/*
 * Builds a page with a filtered vehicle table on the left and the record of the chosen vehicle on
 * the right. Selecting a row looks its number up in window.fleet and hands that record to
 * FleetForm::Open, which rebuilds the form as a plain sheet or, for an administrator, as input
 * fields. Save checks those fields, asks for confirmation and passes the body to Saved. The table
 * and its note are published on the window for live updates, whereas the form keeps its own copy
 * of the record, so an open form does not follow the table.
 */
#include "client/pages/fleet.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <optional>

#include "client/shell/interface.h"
#include "client/status/grid_parts.h"
#include "client/status/grid_table.h"
#include "client/status/status_rules.h"
#include "client/theme/builders.h"
#include "client/theme/palette.h"
#include "common/km_input.h"

namespace norvale::client {

namespace {

// Reads the field's bytes as UTF-8; Save goes the other way with toStdString, which also produces
// UTF-8.
QString FleetText(const Record& row, const char* key) { return QString::fromStdString(Val(row, key)); }

// The record form beside the table, rebuilt whole on every opening.
class FleetForm : public QObject {
public:
    // The owner sets the lifetime: Fleet passes the left panel, so this object goes when that
    // widget is destroyed, although its widgets are added to host, on the right.
    FleetForm(const PageContext& page, bool cloud, QVBoxLayout* host, QObject* owner)
        : QObject(owner), page_(page), cloud_(cloud), host_(host) {}

    // With no row: an empty form to add a vehicle.
    void Open(const std::optional<Record>& row);
    void Placeholder();

private:
    QVBoxLayout* Fresh();
    void DriverRecord(QVBoxLayout* form, const Record& row);
    void AdminForm(QVBoxLayout* form, const std::optional<Record>& row);
    void Save();

    // The struct is copied but its members are references, so the window, sessions and boxes must
    // outlive this object.
    PageContext page_;
    // Affects only where Save navigates after a successful write.
    bool cloud_;
    QVBoxLayout* host_;
    // The page can destroy this widget on its own; the QPointer then reads null instead of
    // dangling.
    QPointer<QWidget> shown_;
    // The record as it was when the form opened, empty while adding. Save uses it to choose
    // between creating and modifying and to fill "avant".
    std::optional<Record> row_;
    // The administrator's input fields, owned by the widget made in Fresh. They stay null for a
    // driver and become null once a replaced form is really deleted, which is why Save tests each
    // one.
    QPointer<QLineEdit> numero_;
    QPointer<QLineEdit> modele_;
    QPointer<QComboBox> categorie_;
    QPointer<QComboBox> statut_;
    QPointer<QLineEdit> km_;
    QPointer<QLineEdit> entretien_;
};

// Swaps the current form widget for an empty one and returns its layout for the caller to fill.
// Open and Placeholder both begin here, so the host never holds two forms.
QVBoxLayout* FleetForm::Fresh() {
    if (shown_) {
        // Hiding and detaching take the old form out of the layout at once, while deleteLater
        // waits for the event loop so that events in progress can finish first.
        shown_->hide();
        shown_->setParent(nullptr);
        shown_->deleteLater();
    }
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("FleetForm"));
    auto* form = new QVBoxLayout(widget);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    host_->addWidget(widget);
    shown_ = widget;
    return form;
}

void FleetForm::Placeholder() {
    QVBoxLayout* form = Fresh();
    row_.reset();
    Note(form, page_.window.admin ? QStringLiteral("Sélectionnez une fiche ou ajoutez un véhicule.")
                                  : QStringLiteral("Sélectionnez un véhicule dans la liste."));
}

// The role decides the shape of the form. Without a row an administrator gets the empty adding
// form, and a driver gets an empty panel.
void FleetForm::Open(const std::optional<Record>& row) {
    QVBoxLayout* form = Fresh();
    row_ = row;
    if (!page_.window.admin) {
        if (row) DriverRecord(form, *row);
        return;
    }
    AdminForm(form, row);
}

void FleetForm::DriverRecord(QVBoxLayout* form, const Record& row) {
    InfoRow(form, QStringLiteral("N° de parc"), FleetText(row, "numero"));
    InfoRow(form, QStringLiteral("Modèle"), FleetText(row, "modele"));
    InfoRow(form, QStringLiteral("État"), FleetStatus(row));
    InfoRow(form, QStringLiteral("Kilométrage"), FleetText(row, "kilometrage_total") + QStringLiteral(" km"));
    InfoRow(form, QStringLiteral("Prochain entretien"), FleetText(row, "prochain_entretien"));
}

// Selects value when it is among the entries; otherwise the first stays.
void SelectIfListed(QComboBox* choice, const QString& value) {
    // findText gives -1 when nothing matches. The match is case sensitive, as in FleetEditAllowed,
    // so "disponible" is neither selected here nor accepted there.
    const int index = choice->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) choice->setCurrentIndex(index);
}

// Serves both adding and modifying. The number and the counter can be typed only while adding;
// afterwards the number identifies the vehicle and the counter is left out of the body.
void FleetForm::AdminForm(QVBoxLayout* form, const std::optional<Record>& row) {
    const bool adding = !row.has_value();
    const Interface& window = page_.window;
    const auto [identity, model] = FieldPair(form);
    const auto [category, state] = FieldPair(form);
    const auto [counter, maintenance] = FieldPair(form);
    numero_ = qobject_cast<QLineEdit*>(
        Input(identity, QStringLiteral("N° de parc"), adding ? QString() : FleetText(*row, "numero")));
    numero_->setObjectName(QStringLiteral("FleetNumero"));
    numero_->setReadOnly(!adding);
    modele_ = qobject_cast<QLineEdit*>(
        Input(model, QStringLiteral("Modèle"), adding ? QString() : FleetText(*row, "modele")));
    modele_->setObjectName(QStringLiteral("FleetModele"));
    // Save tests the same limit of 75, so the two must change together.
    modele_->setMaxLength(75);
    categorie_ = Choice(category, QStringLiteral("Catégorie"), FleetCategories());
    categorie_->setObjectName(QStringLiteral("FleetCategorie"));
    // An unlisted category leaves the first entry displayed. It cannot be saved over the real one,
    // because FleetEditAllowed refuses the same row and the save button stays disabled.
    if (!adding) SelectIfListed(categorie_, FleetText(*row, "categorie"));
    statut_ = Choice(state, QStringLiteral("Statut permanent"), PermanentStates());
    statut_->setObjectName(QStringLiteral("FleetStatut"));
    // Starts from the permanent state rather than statut, which can also hold a passing state such
    // as "Atelier".
    if (!adding) SelectIfListed(statut_, PermanentState(*row, window.demo));
    km_ = qobject_cast<QLineEdit*>(Input(
        counter, adding ? QStringLiteral("Kilométrage initial") : QStringLiteral("Kilométrage Cloud (non modifiable)"),
        adding ? QStringLiteral("0") : FleetText(*row, "kilometrage_total")));
    km_->setObjectName(QStringLiteral("FleetKm"));
    km_->setReadOnly(!adding);
    entretien_ =
        qobject_cast<QLineEdit*>(Input(maintenance, QStringLiteral("Prochain entretien (km)"),
                                       adding ? QStringLiteral("5000") : FleetText(*row, "prochain_entretien")));
    entretien_->setObjectName(QStringLiteral("FleetEntretien"));

    // The edit rules concern existing rows only. Testing adding first also keeps *row from being
    // read when it is empty.
    const bool allowed = adding || FleetEditAllowed(*row, window.demo);
    if (!allowed) {
        QLabel* blocked = T(QStringLiteral("Fiche occupée, en atelier ou état non compatible : modification bloquée. "
                                           "Utilisez les mouvements atelier."),
                            17, palette::yellow);
        blocked->setObjectName(QStringLiteral("FleetBlocked"));
        form->addWidget(blocked);
    }
    form->addSpacing(4);
    QWidget* buttons = Horizontal();
    auto* line = qobject_cast<QHBoxLayout*>(buttons->layout());
    QPushButton* save = B(
        adding ? QStringLiteral("Ajouter le véhicule") : QStringLiteral("Enregistrer la fiche"), [this] { Save(); },
        true);
    save->setObjectName(QStringLiteral("FleetSave"));
    // Decided once, when the form is built: a vehicle that becomes free later can be saved only
    // after its form is opened again.
    save->setEnabled(!window.demo && allowed && window.manager.has_value());
    line->addWidget(save);
    line->addStretch(1);
    form->addWidget(buttons);
    if (!adding) {
        const QString numero = FleetText(*row, "numero");
        // The handlers keep the window and their own copy of the number, not row, which is a
        // reference valid only during this call.
        Interface* target = &page_.window;
        QPushButton* detect = B(
            QStringLiteral("Associer le bus détecté"), [target, numero] { OpenAssociation(*target, numero, true); },
            true, QStringLiteral("E806"));
        detect->setObjectName(QStringLiteral("FleetDetect"));
        QPushButton* manage = B(
            QStringLiteral("Gérer les associations OMSI"),
            [target, numero] { OpenAssociation(*target, numero, false); }, false, QStringLiteral("E895"));
        manage->setObjectName(QStringLiteral("FleetManage"));
        for (QPushButton* button : {detect, manage}) {
            QWidget* holder = Horizontal();
            holder->layout()->addWidget(button);
            qobject_cast<QHBoxLayout*>(holder->layout())->addStretch(1);
            form->addWidget(holder);
        }
    }
    Note(form, adding ? QStringLiteral("Le numéro existant ne sera jamais remplacé.")
                      : QStringLiteral("Le compteur Cloud reste protégé. L’association commune ne remplace jamais "
                                       "implicitement un lien existant. Les passages atelier se gèrent dans "
                                       "Dépôts / Atelier."));
}

void FleetForm::Save() {
    Interface& window = page_.window;
    // Checked again at click time, since busy or the administration space may have changed after
    // the button was enabled.
    if (window.demo || window.busy || !window.admin) return;
    if (!numero_ || !modele_ || !categorie_ || !statut_ || !km_ || !entretien_) return;
    const bool adding = !row_.has_value();
    const QString numero = numero_->text().trimmed();
    const QString modele = modele_->text().trimmed();
    const std::optional<double> entretien = KmInput(entretien_->text().toStdString());
    // The counter is parsed in both cases, so an unreadable value in the read-only field also
    // stops a modification, although only an addition sends it.
    const std::optional<double> km = KmInput(km_->text().toStdString());
    // Works on trimmed text: a model made of spaces counts as empty. A number such as "12" is
    // refused for having fewer than 3 digits, while "0123" passes.
    if (!IsFleetNumber(numero) || modele.isEmpty() || modele.size() > 75 || categorie_->currentIndex() < 0 ||
        statut_->currentIndex() < 0 || !entretien || !km) {
        Tell(page_, QStringLiteral("Vérifiez le numéro, le modèle, la catégorie, le statut et les valeurs "
                                   "kilométriques."));
        return;
    }
    // The body is filled before the question is asked, so what is sent is what the fields held at
    // the click.
    Record body = D("numero", numero.toStdString(), "modele", modele.toStdString(), "categorie",
                    categorie_->currentText().toStdString(), "statut", statut_->currentText().toStdString(),
                    "prochain_entretien", *entretien);
    if (adding) {
        body.Set("kilometrage_total", *km);
    } else {
        // Carries the starting values beside the new ones: changing the model from A to B sends
        // modele B and avant.modele A. The demonstration has already returned above, so the state
        // here is statut_permanent alone.
        body.Set("avant", D("modele", Val(*row_, "modele"), "categorie", Val(*row_, "categorie"), "statut",
                            PermanentState(*row_, window.demo).toStdString(), "prochain_entretien",
                            Num(*row_, "prochain_entretien")));
    }
    const QString question = (adding ? QStringLiteral("Créer le véhicule ") : QStringLiteral("Modifier le véhicule ")) +
                             numero + QStringLiteral(" sur Cloudflare ?");
    if (!Confirm(page_, question, QStringLiteral("Confirmation"))) return;
    Saved(page_, adding ? "/api/admin/parc/ajouter" : "/api/admin/parc/modifier", std::move(body), true,
          cloud_ ? QStringLiteral("cloud") : QStringLiteral("fleet"));
}

}  // namespace

// The first code is the one a new vehicle starts with, so the order matters. The static list is
// built once, which keeps the returned reference valid.
const QStringList& FleetCategories() {
    static const QStringList codes{QStringLiteral("standards"), QStringLiteral("articules"),
                                   QStringLiteral("interurbains"), QStringLiteral("reserve")};
    return codes;
}

// These texts are shown, sent as statut and compared exactly, so a row holding "Immobilisé" with
// its accent counts as unknown.
const QStringList& PermanentStates() {
    static const QStringList states{QStringLiteral("Disponible"), QStringLiteral("Immobilise"),
                                    QStringLiteral("A verifier")};
    return states;
}

// With statut_permanent empty and statut "Disponible", the demonstration gives "Disponible" and
// normal use gives an empty text, which FleetEditAllowed then refuses.
QString PermanentState(const Record& row, bool demo) {
    QString state = FleetText(row, "statut_permanent");
    if (state.isEmpty() && demo) state = FleetText(row, "statut");
    return state;
}

// All four conditions must hold. A "reserve" vehicle, permanently "Disponible" and with suivi_live
// 0, is still refused while its statut is "Atelier".
bool FleetEditAllowed(const Record& row, bool demo) {
    return FleetCategories().contains(FleetText(row, "categorie")) &&
           PermanentStates().contains(PermanentState(row, demo)) && Num(row, "suivi_live") == 0 &&
           FleetText(row, "statut") != QLatin1String("Atelier");
}

void Fleet(const PageContext& page, bool cloud) {
    Interface& window = page.window;
    const bool administration = window.admin;

    auto* left = new QWidget;
    auto* leftStack = new QVBoxLayout(left);
    leftStack->setContentsMargins(0, 0, 0, 0);
    auto* right = new QWidget;
    auto* rightStack = new QVBoxLayout(right);
    rightStack->setContentsMargins(0, 0, 0, 0);

    QVBoxLayout* list = Card(cloud ? QStringLiteral("Parc Cloud") : QStringLiteral("Inventaire de la flotte"),
                             QStringLiteral("E806"), leftStack);
    auto* filter = qobject_cast<QLineEdit*>(Input(list, QStringLiteral("Rechercher par numéro, modèle ou statut")));
    filter->setObjectName(QStringLiteral("FleetFilter"));
    const Grid grid =
        GridTable(list, window.fleet,
                  {QStringLiteral("N° parc|numero"), QStringLiteral("Modèle|modele"),
                   QStringLiteral("Catégorie|categorie"), QStringLiteral("État|statut"),
                   QStringLiteral("Kilométrage|kilometrage_total"), QStringLiteral("Affectation|affectation")},
                  305, true);
    grid.view->setObjectName(QStringLiteral("FleetTable"));
    QLabel* note =
        T(window.demo ? QStringLiteral("Données de démonstration.")
                      : QStringLiteral("État du parc : ") + window.lastCloudRead.toString(QStringLiteral("HH:mm:ss")) +
                            QStringLiteral(" \u2022 Actualisation automatique des lignes (15 s)."),
          15, palette::muted);
    note->setObjectName(QStringLiteral("FleetNote"));
    list->addWidget(note);
    // Lets the live refresh reach this table and its time line without rebuilding the page.
    window.liveFleetView = grid.view;
    window.liveFleetNote = note;
    if (administration && !window.demo) {
        Note(list,
             QStringLiteral("La fiche ouverte reste inchangée pendant l’actualisation. Pour recharger ses champs, "
                            "sélectionnez à nouveau le véhicule."));
    }

    QVBoxLayout* record = Card(QStringLiteral("Fiche véhicule"), QStringLiteral("E806"), rightStack);
    auto* form = new FleetForm(page, cloud, record, left);
    form->Placeholder();

    auto* proxy = qobject_cast<GridProxy*>(grid.proxy);
    // The proxy is the context object, so the connection ends with it. The keys match the columns
    // named in the field's label.
    QObject::connect(filter, &QLineEdit::textChanged, proxy, [proxy](const QString& text) {
        proxy->SetContainsFilter(text.trimmed(),
                                 {QStringLiteral("numero"), QStringLiteral("modele"), QStringLiteral("statut")});
    });

    // Found by key, so the handlers below keep working if the columns are reordered.
    const int numeroColumn = static_cast<int>(grid.keys.indexOf(QStringLiteral("numero")));
    Interface* target = &window;
    QTableView* view = grid.view;
    // A line's position cannot index window.fleet, because the filter hides rows: the eighth
    // vehicle may be the first line shown. The number is read from the selected line and searched
    // for instead.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, form,
                     [target, form, view, numeroColumn] {
                         // A refresh editing the rows is not the user choosing a vehicle.
                         if (target->updatingFleet) return;
                         const QModelIndexList rows = view->selectionModel()->selectedRows(numeroColumn);
                         // Losing the selection, for example when the filter hides the chosen
                         // line, leaves the open form as it is.
                         if (rows.isEmpty()) return;
                         const QString numero = rows.first().data().toString();
                         for (const Record& row : target->fleet) {
                             if (FleetText(row, "numero") == numero) {
                                 form->Open(row);
                                 return;
                             }
                         }
                     });

    list->addSpacing(6);
    QWidget* buttons = Horizontal();
    auto* line = qobject_cast<QHBoxLayout*>(buttons->layout());
    line->setSpacing(0);
    QPushButton* refresh = B(
        QStringLiteral("Actualiser"), [target] { target->Navigate(target->page); }, true, QStringLiteral("E895"));
    refresh->setObjectName(QStringLiteral("FleetRefresh"));
    line->addWidget(refresh);
    if (administration) {
        // The empty target means that no vehicle is preselected.
        QPushButton* associations = B(
            QStringLiteral("Associations OMSI"), [target] { OpenAssociation(*target, QString(), false); }, false,
            QStringLiteral("E806"));
        associations->setObjectName(QStringLiteral("FleetAssociations"));
        QPushButton* add = B(
            QStringLiteral("Ajouter un véhicule"), [form] { form->Open(std::nullopt); }, false, QStringLiteral("E710"));
        add->setObjectName(QStringLiteral("FleetAdd"));
        // The page parameter is a reference that may not outlast this call, so the click handler
        // keeps its own copy.
        const PageContext context = page;
        // Selecting the line that is already selected emits no selectionChanged, so this button is
        // the way back from the adding form or to fresh values after a refresh. Unsaved input is
        // lost.
        QPushButton* modify = B(QStringLiteral("Modifier la fiche"), [context, target, form, view, numeroColumn] {
            const QModelIndexList rows = view->selectionModel()->selectedRows(numeroColumn);
            if (rows.isEmpty()) {
                Tell(context, QStringLiteral("Sélectionnez un véhicule."));
                return;
            }
            const QString numero = rows.first().data().toString();
            for (const Record& row : target->fleet) {
                if (FleetText(row, "numero") == numero) {
                    form->Open(row);
                    return;
                }
            }
        });
        modify->setObjectName(QStringLiteral("FleetModify"));
        for (QPushButton* button : {associations, add, modify}) line->addWidget(button);
    }
    line->addStretch(1);
    list->addWidget(buttons);

    window.Columns(left, right, 1.8, 1.0);
}

}  // namespace norvale::client

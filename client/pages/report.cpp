/*
 * Builds the fault report page and sends the finished form. Report lays out two columns and gives
 * the left one a ReportForm, whose Build creates the widgets and connects them to Evaluate, which
 * decides whether the send button is usable. A click goes to Send, which checks the form again,
 * takes a fingerprint of its content, compares it with the last confirmed attempt and passes the
 * record to Saved. The request identity lives across attempts: it stays the same while the content
 * does and is replaced once the content changes.
 */
#include "client/pages/report.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPointer>

#include "client/shell/interface.h"
#include "client/theme/builders.h"
#include "client/theme/palette.h"
#include "common/guid.h"

namespace norvale::client {

namespace {

// The report form: its widgets, the identity of the request it sends and
// the last send the driver confirmed, all living as long as the page.
class ReportForm : public QObject {
public:
    // The identity is drawn with the form, so the first send already has one. The owner is the Qt
    // parent and decides how long the form lives.
    ReportForm(const PageContext& page, QObject* owner)
        : QObject(owner), page_(page), requestId_(Guid::New().Hyphenated()) {}

    void Build(QVBoxLayout* card);

private:
    bool Complete() const;
    void Evaluate();
    void Send();
    ReportFingerprint Fingerprint() const;

    PageContext page_;
    // Sent as "requete_id". A retry with unchanged content carries the same value, which marks it
    // as the same request.
    std::string requestId_;
    // Empty until a send has been confirmed once; it is not cleared afterwards, whatever the
    // outcome of the send.
    std::optional<ReportFingerprint> previous_;
    QPointer<QComboBox> vehicle_;
    QPointer<QComboBox> gravity_;
    std::vector<QPointer<QCheckBox>> boxes_;
    QPointer<QPlainTextEdit> comment_;
    QPointer<QPushButton> send_;
};

void ReportForm::Build(QVBoxLayout* card) {
    vehicle_ = BusChoice(page_.window, card, QStringLiteral("Véhicule concerné"));
    vehicle_->setObjectName(QStringLiteral("ReportVehicle"));
    // The driver names the vehicle; nothing is chosen for them.
    vehicle_->setCurrentIndex(-1);
    gravity_ = Choice(card, QStringLiteral("Gravité"), Gravities());
    gravity_->setObjectName(QStringLiteral("ReportGravity"));
    Label(card, QStringLiteral("Anomalies constatées"));
    auto* grid = new QWidget;
    auto* columns = new QGridLayout(grid);
    columns->setContentsMargins(0, 2, 0, 8);
    columns->setHorizontalSpacing(16);
    columns->setVerticalSpacing(2);
    // The position in this list sets the object name and the cell: index 3 becomes
    // "ReportCategory4" in row 1, column 1.
    const auto& categories = FaultCategories();
    for (std::size_t i = 0; i < categories.size(); ++i) {
        auto* box = new QCheckBox(categories[i].label);
        box->setObjectName(QStringLiteral("ReportCategory%1").arg(i + 1));
        // Fingerprint reads the code back from this property, so the visible label can differ from
        // what is sent.
        box->setProperty("code", categories[i].code);
        columns->addWidget(box, static_cast<int>(i / 2), static_cast<int>(i % 2));
        QObject::connect(box, &QCheckBox::toggled, this, [this] { Evaluate(); });
        boxes_.emplace_back(box);
    }
    card->addWidget(grid);
    // The description is optional: Complete does not look at it, so its changes need no connection
    // to Evaluate.
    comment_ = qobject_cast<QPlainTextEdit*>(
        Input(card, QStringLiteral("Description du problème (1000 caractères maximum)"), QString(), true));
    comment_->setObjectName(QStringLiteral("ReportComment"));
    LimitLength(comment_, 1000);

    QWidget* buttons = Horizontal();
    auto* line = qobject_cast<QHBoxLayout*>(buttons->layout());
    Interface* window = &page_.window;
    QPushButton* cancel = B(QStringLiteral("Annuler"), [window] { window->Navigate(QStringLiteral("dashboard")); });
    cancel->setObjectName(QStringLiteral("ReportCancel"));
    send_ = B(
        QStringLiteral("Envoyer le signalement"), [this] { Send(); }, true);
    send_->setObjectName(QStringLiteral("ReportSend"));
    // Where a look at the form can tell which request a send would repeat.
    send_->setProperty("requete_id", QString::fromStdString(requestId_));
    line->addWidget(cancel);
    line->addWidget(send_);
    line->addStretch(1);
    card->addSpacing(6);
    card->addWidget(buttons);

    // Connected after the vehicle was cleared and with the form as context, so the handlers end
    // with the form.
    QObject::connect(vehicle_, &QComboBox::currentIndexChanged, this, [this] { Evaluate(); });
    QObject::connect(gravity_, &QComboBox::currentIndexChanged, this, [this] { Evaluate(); });
    // Sets the starting state of the button: with no vehicle chosen yet, it begins disabled.
    Evaluate();
}

// Complete means a gravity, a bus that ValidBus accepts and at least one ticked category.
bool ReportForm::Complete() const {
    if (!gravity_ || gravity_->currentIndex() < 0 || !ValidBus(page_.window, vehicle_)) return false;
    for (const auto& box : boxes_) {
        if (box && box->isChecked()) return true;
    }
    return false;
}

void ReportForm::Evaluate() {
    if (!send_) return;
    const Interface& window = page_.window;
    // Sending also needs a signed-in driver and is off in demonstration, however complete the form
    // is.
    send_->setEnabled(!window.demo && window.driver.has_value() && Complete());
}

// Needs live gravity and comment widgets, which Send has checked beforehand. Ticking "Freinage"
// and "Autre" gives "Freinage|Autre" whatever the order of the ticks, because the boxes are walked
// in form order.
ReportFingerprint ReportForm::Fingerprint() const {
    QStringList codes;
    for (const auto& box : boxes_) {
        if (box && box->isChecked()) codes << box->property("code").toString();
    }
    return {BusNumber(page_.window, vehicle_), gravity_->currentText(), comment_->toPlainText().trimmed(),
            codes.join(QLatin1Char('|'))};
}

void ReportForm::Send() {
    const Interface& window = page_.window;
    // The conditions are tested again here because the window may have become busy since Evaluate
    // last ran, and Evaluate does not look at that.
    if (window.demo || window.busy || !Complete() || !comment_) return;
    // Taken once, before the questions, so the content compared, confirmed and sent is the same.
    const ReportFingerprint fingerprint = Fingerprint();
    // The first send and an unchanged retry skip this question. Changing the gravity from
    // "Mineure" to "Critique" after an attempt brings it up, since the earlier report may already
    // exist.
    if (previous_ && !(*previous_ == fingerprint)) {
        if (!Confirm(page_, QStringLiteral("Une tentative précédente a peut-être été enregistrée. Consultez Mes "
                                           "signalements avant de créer une autre demande. Continuer ?"))) {
            return;
        }
        // Different content must not travel under the old identity. If the next question is
        // declined, previous_ still holds the older content, so another click asks again and draws
        // another identity.
        requestId_ = Guid::New().Hyphenated();
        send_->setProperty("requete_id", QString::fromStdString(requestId_));
    }
    if (!Confirm(page_, QStringLiteral("Envoyer ce signalement réel pour le véhicule ") + fingerprint.numero +
                            QStringLiteral(" ?"))) {
        return;
    }
    // Recorded before the send, so an attempt that fails or whose answer is lost still counts as
    // the previous one.
    previous_ = fingerprint;
    List categories;
    // Undoes the join in Fingerprint. None of the codes contains "|", and Complete guarantees at
    // least one, so no empty entry arises.
    for (const QString& code : fingerprint.categories.split(QLatin1Char('|')))
        categories.emplace_back(code.toStdString());
    Saved(page_, "/api/signalements",
          D("numero", fingerprint.numero.toStdString(), "gravite", fingerprint.gravite.toStdString(), "categories",
            std::move(categories), "commentaire", fingerprint.commentaire.toStdString(), "requete_id", requestId_),
          false, QStringLiteral("reports"));
}

}  // namespace

// Codes drop the accents of their labels, as in "Boîte de vitesses" and "Boite de vitesses".
// Reordering the list moves the boxes and changes their object names.
const std::vector<FaultCategory>& FaultCategories() {
    static const std::vector<FaultCategory> categories{
        {QStringLiteral("Moteur / propulsion"), QStringLiteral("Moteur / propulsion")},
        {QStringLiteral("Freinage"), QStringLiteral("Freinage")},
        {QStringLiteral("Boîte de vitesses"), QStringLiteral("Boite de vitesses")},
        {QStringLiteral("Éclairage / clignotants"), QStringLiteral("Eclairage / clignotants")},
        {QStringLiteral("Portes voyageurs"), QStringLiteral("Portes voyageurs")},
        {QStringLiteral("Pneumatiques"), QStringLiteral("Pneumatiques")},
        {QStringLiteral("Chauffage / climatisation"), QStringLiteral("Chauffage / climatisation")},
        {QStringLiteral("Électricité / batterie"), QStringLiteral("Electricite / batterie")},
        {QStringLiteral("Équipement intérieur"), QStringLiteral("Equipement interieur")},
        {QStringLiteral("Autre"), QStringLiteral("Autre")},
    };
    return categories;
}

// The chosen text itself is sent as "gravite", so these words are part of the request.
const QStringList& Gravities() {
    static const QStringList gravities{QStringLiteral("Mineure"), QStringLiteral("Importante"),
                                       QStringLiteral("Critique")};
    return gravities;
}

void Report(const PageContext& page) {
    Interface& window = page.window;
    auto* left = new QWidget;
    auto* leftStack = new QVBoxLayout(left);
    leftStack->setContentsMargins(0, 0, 0, 0);
    auto* right = new QWidget;
    auto* rightStack = new QVBoxLayout(right);
    rightStack->setContentsMargins(0, 0, 0, 0);

    QVBoxLayout* card = Card(QStringLiteral("Nouveau signalement"), QStringLiteral("E7BA"), leftStack);
    // Owned by the left column, so the form and its request identity go when the page is replaced.
    auto* form = new ReportForm(page, left);
    form->Build(card);

    QVBoxLayout* advice = Card(QStringLiteral("Avant d’envoyer"), QStringLiteral("E946"), rightStack);
    advice->addWidget(T(QStringLiteral("Décrivez précisément la panne"), 17, palette::white, true));
    Note(advice, window.demo ? QStringLiteral("Démonstration : aucun envoi.")
                             : QStringLiteral("Le signalement est enregistré dans Cloudflare puis transmis à Discord "
                                              "selon la configuration du serveur. Le statut du bus n’est pas modifié "
                                              "automatiquement. En cas de doute après un échec réseau, consultez Mes "
                                              "signalements avant de recommencer."));
    auto* picture = new QLabel;
    picture->setPixmap(window.Picture(QStringLiteral("bus.png")).scaledToHeight(130, Qt::SmoothTransformation));
    picture->setFixedHeight(130);
    advice->addSpacing(6);
    advice->addWidget(picture, 0, Qt::AlignHCenter);
    // The stretches keep the cards at the top when one column is taller than the other.
    rightStack->addStretch(1);
    leftStack->addStretch(1);

    window.Columns(left, right, 1.3, 1.0);
}

}  // namespace norvale::client

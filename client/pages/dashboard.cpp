/*
 * Builds the dashboard of both spaces from the window's payload and fleet. Dashboard picks the
 * administrator or the driver layout from window.admin. Each layout starts with the Kpis row, then
 * repeats one pattern per row of cards: Column makes two empty stacks, FixedCard adds a card to
 * each, the card is filled, and window.Columns receives the pair. The same two stack pointers
 * serve every row, so a row must be complete before Column is called again. Metric, KmMetric,
 * IsResolved and AccountState turn raw record fields into display text or a yes/no answer, and
 * AccountState also decides what the drivers page allows.
 */
#include "client/pages/dashboard.h"

#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "client/drive/drive_host.h"
#include "client/shell/fit_label.h"
#include "client/shell/interface.h"
#include "client/status/grid_table.h"
#include "client/theme/builders.h"
#include "client/theme/palette.h"
#include "client/theme/panel_frame.h"
#include "common/ascii.h"

namespace norvale::client {

namespace {

// Stands for an unknown figure. Some KPI cards pass it directly because no payload key feeds them.
const QString kDash = QStringLiteral("\u2014");

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A picture stretched over the whole widget, with rounded corners.
class RoundedPicture : public QWidget {
public:
    RoundedPicture(QPixmap picture, int radius) : picture_(std::move(picture)), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), radius_, radius_);
        // Clipping affects only what is painted afterwards, so it has to be set before the picture
        // is drawn or the corners stay square.
        painter.setClipPath(clip);
        // The pixmap is scaled to the widget's rectangle without keeping its proportions, so the
        // size given to the widget decides whether the picture looks distorted.
        painter.drawPixmap(rect(), picture_);
    }

private:
    QPixmap picture_;
    int radius_;
};

// Reads a yes/no field that may arrive as a JSON boolean or as a number. A boolean is returned as
// it is; otherwise only exactly 1 counts, so 0 and 2 are both false, as is a missing key.
bool IsOne(const Record& row, const char* key) {
    const Value* value = Field(row, key);
    if (value == nullptr) return false;
    if (const bool* flag = value->AsBoolean()) return *flag;
    return Num(row, key) == 1;
}

// Makes a bare widget and hands its layout back through stack, replacing whatever the pointer
// held. The widget has no parent yet, so the caller must place it in the window. Margins and
// spacing are zero so that the cards' own outer margins alone set the gaps.
QWidget* Column(QVBoxLayout*& stack) {
    auto* column = new QWidget;
    stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    return column;
}

// One KPI card. The value is already formatted text, so Kpis treats a count, a distance and a dash
// alike.
struct Kpi {
    QString icon;
    QString label;
    QString value;
};

// Adds one row of equal cards to the content host. The administrator's sizes are smaller
// throughout because that row carries six cards against the driver's five; height, disc and text
// size have to be changed together to keep fitting one another.
void Kpis(Interface& window, const std::vector<Kpi>& cards) {
    const bool administration = window.admin;
    const int height = administration ? 76 : 106;
    const int disc = administration ? 48 : 72;
    const int valueSize = administration ? 26 : 32;
    QWidget* row = Horizontal();
    // Horizontal has to give its widget a QHBoxLayout: spacing and stretch factors are set through
    // this pointer.
    auto* box = qobject_cast<QHBoxLayout*>(row->layout());
    box->setSpacing(10);
    QList<FitLabel*> labels;
    for (const Kpi& kpi : cards) {
        auto* content = new QWidget;
        auto* line = new QHBoxLayout(content);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(administration ? 10 : 14);
        auto* round = new QFrame;
        round->setFixedSize(disc, disc);
        // A radius of half the side turns the square frame into a circle: 48 gives 24 and 72 gives
        // 36. The icon takes 0.55 of the side, 26.4 or 39.6, which leaves a ring of background
        // around it.
        round->setStyleSheet(QStringLiteral("background: #123C55; border-radius: %1px;").arg(disc / 2));
        auto* centre = new QVBoxLayout(round);
        centre->setContentsMargins(0, 0, 0, 0);
        centre->addWidget(Icon(kpi.icon, disc * 0.55, palette::yellow), 0, Qt::AlignCenter);
        line->addWidget(round, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        // The driver's wide cards keep one line, the text stepping down; the
        // administrator's six narrow ones let the label take two.
        auto* label = administration ? new FitLabel(kpi.label, 13, QFont::Normal, palette::muted, 2)
                                     : new FitLabel(kpi.label, 16, QFont::Normal, palette::muted);
        label->setObjectName(QStringLiteral("KpiLabel"));
        labels.append(label);
        auto* value = new FitLabel(kpi.value, valueSize, QFont::Bold, palette::white);
        value->setObjectName(QStringLiteral("KpiValue"));
        // This stretch and the one after the value share the spare height, which keeps the two
        // texts centred beside the disc.
        texts->addStretch();
        texts->addWidget(label);
        texts->addWidget(value);
        texts->addStretch();
        line->addLayout(texts, 1);
        // Panel wraps the content in a PanelFrame, and the cast reaches the margins, padding and
        // height that only this type offers.
        auto* frame = qobject_cast<PanelFrame*>(Panel(content));
        frame->setOuterMargins(QMargins(0, 0, 0, administration ? 10 : 15));
        frame->setPadding(administration ? QMargins(10, 2, 8, 2) : QMargins(12, 6, 10, 6));
        frame->setFrameHeight(height);
        box->addWidget(frame, 1);
    }
    // Has to wait until the loop is over, because it takes the labels of the whole row as one
    // group.
    FitLabel::SameSize(labels);
    window.ContentHost()->addWidget(row);
}

// Adds one wrapped line of text to a stack, so a long vehicle or line name grows downwards instead
// of widening the card.
void Line(QVBoxLayout* panel, const QString& text, const QColor& colour, bool bold = false, double size = 16) {
    QLabel* label = T(text, size, colour, bold);
    label->setWordWrap(true);
    panel->addWidget(label);
}

// Lays out two rows of two cards. The host is used only outside demonstration and when it is not
// null; in the other cases the service card gets fixed sample lines.
void DriverDashboard(Interface& window, DriveHost* host) {
    const Record& payload = window.payload;
    if (window.demo) {
        Kpis(window, {{QStringLiteral("wheel"), QStringLiteral("Conduites aujourd’hui"), QStringLiteral("1")},
                      {QStringLiteral("road"), QStringLiteral("Kilomètres parcourus"), QStringLiteral("42,8 km")},
                      {QStringLiteral("E769"), QStringLiteral("Temps de conduite"), QStringLiteral("01 h 27")},
                      {QStringLiteral("calendar"), QStringLiteral("Kilomètres (mois)"), QStringLiteral("642,5 km")},
                      {QStringLiteral("E806"), QStringLiteral("Véhicules utilisés"), QStringLiteral("2")}});
    } else {
        // Only three figures come from the payload. Driving time and monthly distance show the
        // dash whatever the payload holds.
        Kpis(window,
             {{QStringLiteral("wheel"), QStringLiteral("Services enregistrés"), Metric(payload, "nombre_services")},
              {QStringLiteral("road"), QStringLiteral("Kilomètres cumulés"), KmMetric(payload, "km_total")},
              {QStringLiteral("E769"), QStringLiteral("Temps de conduite"), kDash},
              {QStringLiteral("calendar"), QStringLiteral("Kilomètres (mois)"), kDash},
              {QStringLiteral("E806"), QStringLiteral("Services terminés"), Metric(payload, "services_termines")}});
    }

    QVBoxLayout* leftStack = nullptr;
    QVBoxLayout* rightStack = nullptr;
    QWidget* left = Column(leftStack);
    QWidget* right = Column(rightStack);
    // Cards that share a row are given the same height, here 230, so their bottom edges line up.
    // Change both together.
    QVBoxLayout* service =
        FixedCard(window, QStringLiteral("Service en cours (OMSI)"), QStringLiteral("E806"), leftStack, 230);
    QWidget* inner = Horizontal();
    auto* innerBox = qobject_cast<QHBoxLayout*>(inner->layout());
    innerBox->setSpacing(16);
    auto* picture = new RoundedPicture(window.Picture(QStringLiteral("bus.png")), 10);
    picture->setFixedSize(235, 140);
    picture->setToolTip(QStringLiteral("Illustration de la maquette, pas une photo du véhicule sélectionné"));
    innerBox->addWidget(picture, 0, Qt::AlignTop);
    auto* side = new QVBoxLayout;
    side->setSpacing(0);
    if (window.demo || host == nullptr) {
        Line(side, QStringLiteral("En conduite (démo)"), palette::green, true, 18);
        Line(side, QStringLiteral("Véhicule : Heuliez Crealis CNG 12"), palette::white);
        Line(side, QStringLiteral("Ligne : 5 — Saint-Servan"), palette::white);
        Line(side, QStringLiteral("Kilomètres parcourus : 42,8 km"), palette::white);
    } else {
        // The host adds its controls straight into this layout, so it has to be called before the
        // closing stretch for them to stay at the top.
        host->DriveControls(side);
    }
    side->addStretch();
    innerBox->addLayout(side, 1);
    service->addWidget(inner);
    QVBoxLayout* map = FixedCard(window, QStringLiteral("Localisation (GPS)"), QStringLiteral("E707"), rightStack, 230);
    Map(window, map, false, 163);
    window.Columns(left, right, 1.24, 1.0);

    // Starts the second row. Both pointers now lead to new, empty stacks; a card added through
    // them from here on no longer reaches the first row.
    left = Column(leftStack);
    right = Column(rightStack);
    QVBoxLayout* activity =
        FixedCard(window, QStringLiteral("Dernières activités"), QStringLiteral("E8A5"), leftStack, 201);
    if (window.demo) {
        for (const QString& text : {QStringLiteral("Début de conduite — Ligne 5 (Service 05-01)"),
                                    QStringLiteral("Véhicule détecté — Heuliez Crealis CNG 12"),
                                    QStringLiteral("Connexion OMSI — Exemple de suivi")}) {
            QWidget* row = Horizontal();
            row->layout()->setSpacing(10);
            row->layout()->addWidget(Icon(QStringLiteral("E769"), 20, palette::cyan));
            QLabel* line = T(text, 16, palette::white);
            line->setWordWrap(false);
            row->layout()->addWidget(line);
            // The trailing stretch takes the spare width, which keeps the icon and its text
            // together on the left.
            qobject_cast<QHBoxLayout*>(row->layout())->addStretch();
            activity->addWidget(row);
            activity->addSpacing(10);
        }
    } else {
        std::vector<Record> services = Rows(payload, "services");
        // Cuts a local list, so the payload keeps all its services. The size test matters because
        // resize would otherwise pad a shorter list with empty records: 7 services become 3, while
        // 2 stay 2.
        if (services.size() > 3) services.resize(3);
        if (services.empty()) {
            Note(activity, QStringLiteral("Aucun service enregistré."));
        } else {
            // Each column text pairs a heading with the record key to show, separated by the bar.
            GridTable(activity, services,
                      {QStringLiteral("Véhicule|numero"), QStringLiteral("Km|km_local"), QStringLiteral("État|etat")},
                      128);
        }
    }
    QVBoxLayout* quick = FixedCard(window, QStringLiteral("Actions rapides"), QStringLiteral("E945"), rightStack, 201);
    // The three lists are matched by position, and the last argument is the index of the amber
    // tile: 1 is the breakdown report, which opens "report".
    Quick(window, quick,
          {QStringLiteral("Voir les\nvéhicules du parc"), QStringLiteral("Signaler\nune panne"),
           QStringLiteral("Mes\nsignalements")},
          {QStringLiteral("E806"), QStringLiteral("E7BA"), QStringLiteral("E8A5")},
          {QStringLiteral("fleet"), QStringLiteral("report"), QStringLiteral("reports")}, 1);
    window.Columns(left, right, 1.06, 1.0);
}

// Lays out three rows of two cards. The counts are taken over the full lists, before the tables
// below shorten them to five vehicles and three reports.
void AdminDashboard(Interface& window) {
    const std::vector<Record>& fleet = window.fleet;
    std::vector<Record> accounts = Rows(window.payload, "conducteurs");
    const std::vector<Record> reports = Rows(window.payload, "signalements");
    int active = 0;
    for (const Record& account : accounts) active += IsOne(account, "actif") ? 1 : 0;
    int inService = 0;
    // The state must match exactly, letter case and spaces included, unlike the report state that
    // IsResolved reads.
    for (const Record& vehicle : fleet) inService += Val(vehicle, "statut") == "En service" ? 1 : 0;
    int open = 0;
    // Counts whatever is not resolved, so a report with an empty or unfamiliar state is counted as
    // open.
    for (const Record& report : reports) open += IsResolved(report) ? 0 : 1;
    // In the "%1 / %2" texts the first arg fills %1 and the second %2: 4 active accounts out of 6
    // give "4 / 6". Empty lists give "0 / 0", as nothing is divided.
    Kpis(window, {{QStringLiteral("E753"), QStringLiteral("Parc Cloud synchronisé"),
                   window.demo ? QStringLiteral("Démo") : QStringLiteral("Lecture")},
                  {QStringLiteral("E716"), QStringLiteral("Comptes actifs"),
                   QStringLiteral("%1 / %2").arg(active).arg(accounts.size())},
                  {QStringLiteral("E806"), QStringLiteral("Véhicules en service"),
                   QStringLiteral("%1 / %2").arg(inService).arg(fleet.size())},
                  {QStringLiteral("E7BA"), QStringLiteral("Signalements ouverts (100 max)"), QString::number(open)},
                  {QStringLiteral("E90F"), QStringLiteral("Entretiens à prévoir"), kDash},
                  {QStringLiteral("road"), QStringLiteral("Km flotte ce mois"), kDash}});

    QVBoxLayout* leftStack = nullptr;
    QVBoxLayout* rightStack = nullptr;
    QWidget* left = Column(leftStack);
    QWidget* right = Column(rightStack);
    QVBoxLayout* live =
        FixedCard(window, QStringLiteral("Suivi du parc en temps réel"), QStringLiteral("E806"), leftStack, 225);
    // The smaller of 5 and the fleet size keeps the end iterator inside the vector: 12 vehicles
    // give 5 rows, 3 give 3, and an empty fleet gives an empty range.
    std::vector<Record> firstFive(fleet.begin(),
                                  fleet.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(5, fleet.size())));
    GridTable(live, firstFive,
              {QStringLiteral("N° parc|numero"), QStringLiteral("Véhicule|modele"),
               QStringLiteral("Affectation|affectation"), QStringLiteral("État|statut")},
              151, true);
    QVBoxLayout* sync =
        FixedCard(window, QStringLiteral("Synchronisation Cloud"), QStringLiteral("E753"), rightStack, 225);
    Line(sync, window.demo ? QStringLiteral("Synchronisation (exemple)") : QStringLiteral("Consultation Cloud"),
         palette::cyan, true, 17);
    Line(sync,
         window.demo ? QStringLiteral("Données de démonstration — aucune écriture")
                     : QStringLiteral("Dernière lecture du parc et des signalements"),
         palette::muted, false, 15);
    Line(sync, QStringLiteral("Véhicules : %1").arg(fleet.size()), palette::white);
    sync->addSpacing(6);
    // The click handler keeps a reference to the window, which therefore has to outlive this
    // button.
    QPushButton* cloud = B(
        QStringLiteral("Parc Cloud"), [&window] { window.Navigate(QStringLiteral("cloud")); }, false,
        QStringLiteral("E753"));
    cloud->setObjectName(QStringLiteral("DashboardCloud"));
    sync->addWidget(cloud, 0, Qt::AlignLeft);
    window.Columns(left, right, 1.28, 1.0);

    left = Column(leftStack);
    right = Column(rightStack);
    QVBoxLayout* people =
        FixedCard(window, QStringLiteral("Gestion des comptes conducteurs"), QStringLiteral("E716"), leftStack, 166);
    std::vector<Record> shown;
    // Works on a copy of each account because a display field is added to it; the accounts list
    // itself stays as it was read. The copy is then moved into the table's list.
    for (Record account : accounts) {
        account.Set("etat_affiche", AccountState(account).toStdString());
        shown.push_back(std::move(account));
    }
    GridTable(people, shown,
              {QStringLiteral("Identifiant|identifiant"), QStringLiteral("Nom|nom_affiche"),
               QStringLiteral("État|etat_affiche")},
              100);
    QVBoxLayout* map =
        FixedCard(window, QStringLiteral("Carte — Localisation de la flotte"), QStringLiteral("E707"), rightStack, 166);
    Map(window, map, true, 100);
    window.Columns(left, right, 1.1, 1.0);

    left = Column(leftStack);
    right = Column(rightStack);
    QVBoxLayout* recent =
        FixedCard(window, QStringLiteral("Signalements récents"), QStringLiteral("E7BA"), leftStack, 152);
    // Same bound as for the fleet: at most three reports, in payload order, and fewer when the
    // list is shorter.
    std::vector<Record> firstThree(
        reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, reports.size())));
    GridTable(recent, firstThree,
              {QStringLiteral("Bus|numero"), QStringLiteral("Commentaire|commentaire"), QStringLiteral("État|statut")},
              80);
    QVBoxLayout* quick = FixedCard(window, QStringLiteral("Actions rapides"), QStringLiteral("E945"), rightStack, 152);
    // Five tiles matched by position. Index 1 puts the amber on driver management here, since this
    // list begins with the fleet.
    Quick(window, quick,
          {QStringLiteral("Gérer le\nparc"), QStringLiteral("Gérer les\nconducteurs"),
           QStringLiteral("Carnet\nentretien"), QStringLiteral("Traiter les\nsignalements"),
           QStringLiteral("Parc\nCloud")},
          {QStringLiteral("E806"), QStringLiteral("E716"), QStringLiteral("E90F"), QStringLiteral("E7BA"),
           QStringLiteral("E753")},
          {QStringLiteral("fleet"), QStringLiteral("drivers"), QStringLiteral("maintenance"), QStringLiteral("reports"),
           QStringLiteral("cloud")},
          1);
    window.Columns(left, right, 1.0, 1.1);
}

}  // namespace

// Tests the text and not a number, so a text of "0" is shown as a real zero and does not turn into
// the dash.
QString Metric(const Record& payload, const char* key) {
    const std::string text = Val(payload, key);
    return text.empty() ? kDash : Q(text);
}

QString KmMetric(const Record& payload, const char* key) {
    const Value* value = Field(payload, key);
    // Has to come before Num, whose plain number could not tell an unknown distance from zero. A
    // stored 0 passes this test and is formatted like other distances.
    if (value == nullptr || value->IsNull()) return kDash;
    return Q(Culture::Current().FormatFixed(Num(payload, key), 1, true)) + QStringLiteral(" km");
}

bool IsResolved(const Record& row) {
    // Lower-casing goes through QString because it also folds accented letters: "RÉSOLU" becomes
    // "résolu", which an ASCII-only conversion would miss.
    const QString state = Q(Val(row, "statut")).toLower();
    return state == QLatin1String("resolu") || state == QStringLiteral("résolu");
}

// The pending invitation is tested first, so an account that is both pending and active reads "En
// attente". The drivers page compares these exact texts to decide whether to suspend or
// reactivate, so a change of wording here has to be made there too.
QString AccountState(const Record& row) {
    if (IsOne(row, "invitation_en_attente")) return QStringLiteral("En attente");
    if (IsOne(row, "actif")) return QStringLiteral("Actif");
    return QStringLiteral("Suspendu");
}

QVBoxLayout* FixedCard(Interface& window, const QString& title, const QString& glyph, QBoxLayout* parent, int height) {
    QVBoxLayout* content = Card(title, glyph, parent);
    // Card returns the content layout and not the frame, so the frame is fetched as the last item
    // of parent. This relies on Card appending its frame at the end. If that item is not a
    // PanelFrame, the card is left with the look and height Card gave it.
    auto* frame = qobject_cast<PanelFrame*>(parent->itemAt(parent->count() - 1)->widget());
    if (frame != nullptr) {
        // Only the administrator's cards get this tighter gap; the driver's keep the outer margin
        // they already have.
        if (window.admin) frame->setOuterMargins(QMargins(0, 0, 0, 10));
        frame->setPadding(QMargins(14, 8, 14, 10));
        frame->setFrameHeight(height);
    }
    return content;
}

// The number of tiles follows titles. Icons and pages are read with value(i), which gives an empty
// string past the end, so a shorter list does not break the loop. An index outside the titles,
// such as -1, leaves all tiles blue.
void Quick(Interface& window, QBoxLayout* panel, const QStringList& titles, const QStringList& icons,
           const QStringList& pages, int highlighted) {
    QWidget* row = Horizontal();
    row->layout()->setSpacing(10);
    for (int i = 0; i < titles.size(); ++i) {
        const bool amber = i == highlighted;
        auto* tile = new QPushButton;
        tile->setObjectName(QStringLiteral("QuickTile"));
        tile->setProperty("page", pages.value(i));
        tile->setCursor(Qt::PointingHandCursor);
        // A button does not size itself from its inner layout.
        tile->setFixedHeight(window.admin ? 84 : 112);
        // The three colours are, in order, the top of the gradient, its bottom and the border.
        tile->setStyleSheet(
            QStringLiteral("QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
                           " border: 1px solid %3; border-radius: 12px; }")
                .arg(amber ? QStringLiteral("#A77A00") : QStringLiteral("#075078"),
                     amber ? QStringLiteral("#493300") : QStringLiteral("#061D32"),
                     (amber ? palette::yellow : palette::cyan).name(QColor::HexRgb)));
        auto* stack = new QVBoxLayout(tile);
        stack->setContentsMargins(4, window.admin ? 3 : 8, 4, window.admin ? 3 : 8);
        stack->setSpacing(window.admin ? 1 : 4);
        QWidget* icon = Icon(icons.value(i), window.admin ? 20 : 30, amber ? palette::yellow : palette::cyan);
        // Lets a press on the icon go to the tile beneath, whose click does the navigation. The
        // text below needs the same.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        stack->addWidget(icon, 0, Qt::AlignHCenter);
        // Two lines as written; a narrow tile steps the text down rather than cutting it.
        auto* text = new FitLabel(titles.value(i), window.admin ? 15 : 18, QFont::DemiBold, palette::white, 2);
        text->setAlignment(Qt::AlignCenter);
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        stack->addWidget(text);
        // Copied for the click handler, because the caller's list may be gone when the tile is
        // pressed. The window is kept by reference and has to outlive the tile.
        const QString page = pages.value(i);
        QObject::connect(tile, &QPushButton::clicked, tile, [&window, page] { window.Navigate(page); });
        row->layout()->addWidget(tile);
        // The same factor for each tile shares the width equally, whatever the length of the
        // texts.
        qobject_cast<QHBoxLayout*>(row->layout())->setStretchFactor(tile, 1);
    }
    panel->addWidget(row, 1);
}

// Fills the space of a map with one of two fixed-height widgets. The administration flag only
// chooses the demonstration picture; the empty box is the same in both spaces.
void Map(Interface& window, QBoxLayout* panel, bool administration, int height) {
    if (window.demo) {
        auto* picture = new RoundedPicture(
            window.Picture(administration ? QStringLiteral("map-admin-demo.png") : QStringLiteral("map-demo.png")), 10);
        picture->setFixedHeight(height);
        // A layout set on the picture itself puts the badge over the painted image, and the
        // stretch pushes it down to the bottom left corner.
        auto* corner = new QVBoxLayout(picture);
        corner->setContentsMargins(8, 8, 8, 8);
        corner->addStretch();
        QLabel* badge = T(QStringLiteral("ILLUSTRATION \u2022 GPS NON RACCORDÉ"), 11, palette::yellow, true);
        badge->setWordWrap(false);
        badge->setContentsMargins(0, 0, 0, 0);
        badge->setStyleSheet(QStringLiteral("background: #071B30; color: %1; padding: 2px 8px; border-radius: 6px;")
                                 .arg(palette::yellow.name(QColor::HexRgb)));
        corner->addWidget(badge, 0, Qt::AlignLeft | Qt::AlignBottom);
        panel->addWidget(picture);
        return;
    }
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("MapBox"));
    box->setFixedHeight(height);
    // The selector names this one box. QLabel derives from QFrame, so a plain QFrame rule would
    // also style the text inside. The name has to stay equal to the object name set above.
    box->setStyleSheet(QStringLiteral("QFrame#MapBox { background: #071C30; border-radius: 10px; }"));
    auto* stack = new QVBoxLayout(box);
    stack->addStretch();
    stack->addWidget(Icon(QStringLiteral("E707"), 28, palette::muted), 0, Qt::AlignHCenter);
    QLabel* text = T(QStringLiteral("Carte GPS non raccordée"), 15, palette::muted);
    text->setAlignment(Qt::AlignCenter);
    stack->addWidget(text);
    stack->addStretch();
    panel->addWidget(box);
}

// The host reaches only the driver's layout; the administrator's does not use it.
void Dashboard(Interface& window, DriveHost* host) {
    if (window.admin) {
        AdminDashboard(window);
    } else {
        DriverDashboard(window, host);
    }
}

}  // namespace norvale::client

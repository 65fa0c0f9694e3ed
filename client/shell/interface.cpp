/*
 * Builds the client's main window from its layout file and shows one page at a time in a single
 * content area. Navigate is the hub: it settles space and page, drops the previous page's state,
 * redraws banner and sidebar, then renders at once or leaves it to the loadLive service to call
 * Render when the data is there. Buttons, timers and services share the public state, in which
 * busy holds back navigation, refresh and closing. With a session open, closing takes two passes:
 * the first ends the sessions, the second lets the window go.
 */
#include "client/shell/interface.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsView>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "client/demo/demo_data.h"
#include "client/shell/canvas_view.h"
#include "client/shell/failure.h"
#include "client/shell/fit_label.h"
#include "client/shell/page_tables.h"
#include "client/shell/path_text.h"
#include "client/shell/window_layout.h"
#include "client/theme/builders.h"
#include "client/theme/icon_widget.h"
#include "client/theme/palette.h"
#include "client/theme/panel_frame.h"

namespace norvale::client {

namespace {

constexpr int kStartWidth = 1520;
constexpr int kStartHeight = 850;
constexpr int kMinimumWidth = 1000;
constexpr int kMinimumHeight = 600;

const QColor kRoleIconColour(0xD4, 0xE9, 0xFA);

// Looks the widget up by name and by type, so one of the right name but another class counts as
// absent; asking for QWidget accepts them all. The result is never null, which lets callers use it
// directly.
template <typename T>
T* Required(const QWidget* canvas, const char* name) {
    auto* element = canvas->findChild<T*>(QLatin1String(name));
    // The layout was checked at start; a missing element here is a program fault.
    if (element == nullptr) throw WindowDefinitionError(std::string("Élément absent de la fenêtre : ") + name);
    return element;
}

void SetLabel(QWidget* canvas, const char* name, const QString& text) { Required<QLabel>(canvas, name)->setText(text); }

void SetLabelColour(QWidget* canvas, const char* name, const QColor& colour, int size) {
    Paint(Required<QLabel>(canvas, name), colour, size);
}

// Keys rendered at once, without a Cloud read.
bool RendersAtOnce(const QString& key) {
    static const QStringList keys{QStringLiteral("login"), QStringLiteral("adminlogin"), QStringLiteral("settings"),
                                  QStringLiteral("discord"), QStringLiteral("adminaccounts")};
    return keys.contains(key);
}

// A sidebar entry: icon and text side by side inside a Nav-styled button.
QPushButton* NavEntry(const PageEntry& entry, bool administration, bool current) {
    auto* button = new QPushButton;
    // Style rules can select on these dynamic properties, but Qt does not restyle a widget that is
    // already polished when one changes. Navigation therefore makes new buttons instead of moving
    // the current mark.
    button->setProperty("nav", true);
    button->setProperty("current", current);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    const int height = administration ? 35 : 58;
    const int textSize = administration ? 16 : 22;
    const int iconSize = administration ? 24 : 34;
    button->setFixedHeight(height);
    if (administration) {
        // Scoped to the button: a bare rule would pad the entry's label too and shrink its text.
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 8px 4px 10px; margin: 2px 0px 2px 0px; }"));
    }
    auto* row = new QHBoxLayout(button);
    // The fallback font is wider than the layout's own: the entries' inner
    // margins give way so the longest texts still fit the sidebar.
    row->setContentsMargins(administration ? 8 : 12, 0, 2, 0);
    row->setSpacing(administration ? 10 : 20);
    const QString id = QLatin1String(entry.id);
    const bool yellowIcon = id == QLatin1String("report") || id == QLatin1String("adminlogin") ||
                            id == QLatin1String("workshop") || id == QLatin1String("reports");
    const QColor iconColour = current ? palette::dark : (yellowIcon ? palette::yellow : palette::white);
    QWidget* icon = Icon(QLatin1String(entry.glyph), iconSize, iconColour);
    // The button itself stays the widget under the pointer over its icon and text, so clicks,
    // hover and cursor work over its whole area.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    auto* text = new FitLabel(entry.text, textSize, QFont::DemiBold, current ? palette::dark : palette::white);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 1);
    return button;
}

// The administration sidebar's way back: a primary button, smaller than the
// page buttons so it sits in the list of entries.
QPushButton* ReturnEntry() {
    auto* button = new QPushButton;
    button->setProperty("primary", true);
    button->setCursor(Qt::PointingHandCursor);
    // The style sheet's 3 px top margin lies inside the widget, so it is added to the 36 px that
    // show. The row below adds the same 3 to its top margin, 7 against 4, which keeps icon and
    // text centred in the visible part.
    button->setFixedHeight(36 + 3);
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 8px 4px 8px; margin: 3px 0px 0px 0px; }"));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(9, 4 + 3, 9, 4);
    row->setSpacing(10);
    QWidget* icon = Icon(QStringLiteral("E72B"), 20, palette::dark);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    auto* text = new FitLabel(QStringLiteral("Retour Conducteur"), 16, QFont::DemiBold, palette::dark);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 1);
    return button;
}

// The page ends at its last cards' frames: the margin that parts a card from
// the next would only push the end of the page towards the status bar.
void TrimTrailingMargin(QLayout* layout) {
    const auto trim = [](QWidget* widget) {
        if (auto* frame = qobject_cast<PanelFrame*>(widget)) {
            QMargins margins = frame->outerMargins();
            margins.setBottom(0);
            frame->setOuterMargins(margins);
            return;
        }
        if (widget->layout() != nullptr) TrimTrailingMargin(widget->layout());
    };
    if (qobject_cast<QHBoxLayout*>(layout) != nullptr) {
        // Side by side, every column ends the page.
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget* widget = layout->itemAt(i)->widget()) trim(widget);
        }
        return;
    }
    // From the end, spacers are skipped and the first real item is trimmed; the return then ends
    // the search. In a column of card, card, spacer, the second card alone loses its bottom
    // margin.
    for (int i = layout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->spacerItem() != nullptr) continue;
        if (QWidget* widget = item->widget()) {
            trim(widget);
        } else if (item->layout() != nullptr) {
            TrimTrailingMargin(item->layout());
        }
        return;
    }
}

}  // namespace

Interface::Interface(bool selfTest, std::filesystem::path appFolder, ShellServices services, QWidget* parent)
    : QWidget(parent), selfTest_(selfTest), appFolder_(std::move(appFolder)), services_(std::move(services)) {
    demo = selfTest_;

    WindowLayout layout = LoadWindowLayout(appFolder_ / "Programme" / "Fenetre.ui");
    canvas_ = layout.canvas.get();
    // Ordinary text is light on the navy canvas; builders colour their own
    // widgets through the palette, which a style sheet colour rule would override.
    QPalette colours = canvas_->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        colours.setColor(role, palette::white);
    }
    canvas_->setPalette(colours);
    // release() gives the canvas up to the view; canvas_ stays as a plain pointer for the lookups
    // by name and must not be deleted here.
    view_ = new CanvasView(layout.canvas.release(), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(view_);
    setWindowTitle(layout.title);
    // Through the palette: a style sheet here would reach every dialog the
    // window parents and paint a box behind each of their labels.
    QPalette back = palette();
    back.setColor(QPalette::Window, QColor(0x06, 0x18, 0x2C));
    setPalette(back);
    setAutoFillBackground(true);

    Required<QLabel>(canvas_, "Logo")
        ->setPixmap(Picture(QStringLiteral("logo.png")).scaledToHeight(84, Qt::SmoothTransformation));
    Required<QLabel>(canvas_, "Banner")->setPixmap(Picture(QStringLiteral("banner.jpg")));
    const std::filesystem::path iconFile = appFolder_ / "Norvale.ico";
    // Checked by its file only: decoding the five images waits until the
    // system asks for one.
    if (QFileInfo(PathText(iconFile)).size() <= 0)
        throw WindowDefinitionError("Icône introuvable : " + iconFile.string());
    setWindowIcon(QIcon(PathText(iconFile)));
    // The name steps down from bold 21 rather than being cut in the narrow sidebar.
    auto* identitySlot = Required<QLabel>(canvas_, "Identity");
    identity_ = new FitLabel({}, 21, QFont::Bold, palette::white);
    // replaceWidget returns the old layout item, which the caller then owns, and leaves the
    // placeholder label alive, so both are deleted. The new label takes the name only after that,
    // so that a lookup of Identity has one match.
    delete identitySlot->parentWidget()->layout()->replaceWidget(identitySlot, identity_);
    delete identitySlot;
    identity_->setObjectName(QStringLiteral("Identity"));
    if (auto* badge = canvas_->findChild<QWidget*>(QStringLiteral("IdentityBadge")); badge && badge->layout()) {
        badge->layout()->addWidget(Icon(QStringLiteral("E77B"), 24, palette::white));
    }

    resize(kStartWidth, kStartHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    connect(Required<QPushButton>(canvas_, "Account"), &QPushButton::clicked, this,
            [this] { Navigate(admin ? QStringLiteral("settings") : QStringLiteral("account")); });
    // The sign-in/sign-out button belongs to the sessions; without them it
    // leaves the demonstration for the sign-in page.
    connect(Required<QPushButton>(canvas_, "Mode"), &QPushButton::clicked, this, [this] {
        if (services_.modeClicked) {
            services_.modeClicked();
            return;
        }
        // Navigate refuses while busy too, but by then demo and admin would have changed under a
        // page that stays.
        if (busy) return;
        demo = false;
        admin = false;
        Navigate(QStringLiteral("login"));
    });

    connect(&clockTimer_, &QTimer::timeout, this, &Interface::ShowClock);
    clockTimer_.start(1000);
    ShowClock();
    connect(&refreshTimer_, &QTimer::timeout, this, &Interface::OnRefreshTick);
    refreshTimer_.start(15000);
    connect(&driveTimer_, &QTimer::timeout, this, [this] {
        if (services_.driveTick) services_.driveTick();
    });
    driveTimer_.start(500);

    // builders_ is still empty here, so this sets state, banner and sidebar but leaves the content
    // area bare. A page appears with the first Navigate or Render after its SetPageBuilder.
    Navigate(selfTest_ ? QStringLiteral("dashboard") : QStringLiteral("login"));
}

Interface::~Interface() = default;

QString Interface::ClockText(const QDateTime& time) {
    return time.toString(QStringLiteral("dd/MM/yyyy  \u2022  HH:mm"));
}

void Interface::ShowClock() { SetLabel(canvas_, "Clock", ClockText(QDateTime::currentDateTime())); }

// The space on screen needs its own session: in administration without a manager nothing is read,
// even with a driver signed in. Ticks that fall in a busy period are dropped, not queued.
void Interface::OnRefreshTick() {
    if (demo || busy) return;
    const bool sessionShown = admin ? manager.has_value() : driver.has_value();
    if (!sessionShown) return;
    if (services_.refreshTick) services_.refreshTick();
}

// Ignored while busy, without notice to the caller. The order matters: the redirects settle key
// and admin before page is set, and the reset comes before Banner, which reads the Cloud fields,
// and before the data that fills them again.
void Interface::Navigate(QString key) {
    if (busy) return;
    // The association target survives only the way to the sync page, so it has to be set before
    // that navigation, and going anywhere else discards it.
    if (key != QLatin1String("sync")) {
        associationTarget.clear();
        associationFromDetection = false;
    }
    // From the driver space there are three outcomes: the demonstration enters administration at
    // once, an open manager session is handed to verifyAdmin while the present page stays, and
    // otherwise the sign-in page is shown, subject to the driver check below.
    if (key == QLatin1String("adminlogin") && !admin) {
        if (demo) {
            admin = true;
            key = QStringLiteral("dashboard");
        } else if (manager && services_.verifyAdmin) {
            services_.verifyAdmin();
            return;
        }
    }
    // Outside the demonstration every page but login needs a driver session, in administration
    // too: a manager session alone does not open one. The redirect also returns to the driver
    // space.
    if (!demo && !driver && key != QLatin1String("login")) {
        key = QStringLiteral("login");
        admin = false;
    }

    page = key;
    ++generation;
    liveFleetView = nullptr;
    liveFleetNote = nullptr;
    if (forgetPageWidgets) forgetPageWidgets();
    fleet.clear();
    payload = Record();
    lastCloudRead = QDateTime();
    cloudReadError.clear();

    Banner();
    Navigation();

    if (demo) {
        DemoData();
        Render();
    } else if (RendersAtOnce(key) || !services_.loadLive) {
        Render();
    } else {
        // The content area has not been cleared on this path: the previous page's widgets stay
        // until the service calls Render or ClearContent.
        services_.loadLive();
    }
}

void Interface::DemoData() {
    fleet = DemoFleet();
    payload = DemoPayload();
}

// Redraws from the state fields and changes none of them, so code that alters a session, demo,
// admin or a Cloud field outside Navigate has to call this for it to show.
void Interface::Banner() {
    if (auto* sidebar = canvas_->findChild<QWidget*>(QStringLiteral("SidebarColumn"))) {
        sidebar->setFixedWidth(admin ? 273 : 319);
    }
    if (auto* header = canvas_->findChild<QWidget*>(QStringLiteral("HeaderRow"))) header->setFixedHeight(154);

    auto* roleIcon = Required<QWidget>(canvas_, "RoleIcon");
    if (roleIcon->layout() == nullptr) {
        auto* box = new QVBoxLayout(roleIcon);
        box->setContentsMargins(0, 0, 0, 0);
    }
    ClearLayout(qobject_cast<QBoxLayout*>(roleIcon->layout()));
    // The header's own spacing sets the gap after the glyph; the icon's usual
    // right margin would not fit its 43-unit box.
    auto* glyph = new IconWidget(admin ? QStringLiteral("E713") : QStringLiteral("E77B"), 43, kRoleIconColour);
    glyph->setRightMargin(0);
    roleIcon->layout()->addWidget(glyph);
    SetLabel(canvas_, "RoleLabel",
             admin ? QStringLiteral("ESPACE ADMINISTRATION") : QStringLiteral("ESPACE CONDUCTEUR"));

    // The identity follows the space on screen: administration without a manager session reads Non
    // connecté even when a driver is signed in. The Mode button below goes by demo and the driver
    // alone.
    const std::optional<cloud::Session>& session = admin ? manager : driver;
    QString identity;
    QString status;
    QColor statusColour;
    if (demo) {
        identity = admin ? QStringLiteral("Administrateur démo") : QStringLiteral("Conducteur démo");
        status = QStringLiteral("\u2022 Données fictives");
        statusColour = palette::yellow;
    } else if (session) {
        identity = QString::fromStdString(session->Name);
        status = QStringLiteral("\u2022 Session Cloud active");
        statusColour = palette::green;
    } else {
        identity = QStringLiteral("Non connecté");
        status = QStringLiteral("\u2022 Connexion requise");
        statusColour = palette::muted;
    }
    identity_->setText(identity);
    SetLabel(canvas_, "IdentityStatus", status);
    SetLabelColour(canvas_, "IdentityStatus", statusColour, 15);

    Required<QPushButton>(canvas_, "Mode")
        ->setText(demo || !driver ? QStringLiteral("Connexion Cloud") : QStringLiteral("Déconnexion"));

    // The first case that applies wins: a failed read is announced even if the time of an earlier
    // good one is known. The colour stays yellow in all cases but the last, a good read.
    QString source;
    QColor sourceColour = palette::yellow;
    if (demo) {
        source = QStringLiteral("DÉMONSTRATION  \u2022  Données fictives");
    } else if (!cloudReadError.isEmpty()) {
        source = QStringLiteral("CLOUD  \u2022  Actualisation échouée");
    } else if (!lastCloudRead.isValid()) {
        source = QStringLiteral("CLOUD  \u2022  Connexion");
    } else {
        source = QStringLiteral("CLOUD  \u2022  Lecture : ") + lastCloudRead.toString(QStringLiteral("HH:mm:ss"));
        sourceColour = palette::green;
    }
    SetLabel(canvas_, "ModeBanner", source);
    SetLabelColour(canvas_, "ModeBanner", sourceColour, 13);

    if (demo) {
        SetLabel(canvas_, "Footer", QStringLiteral("\u25CF  Suivi OMSI non actif \u2014 Démonstration"));
    } else if (services_.showEngineStatus) {
        services_.showEngineStatus();
    }
}

void Interface::Navigation() {
    auto* stack = qobject_cast<QBoxLayout*>(Required<QWidget>(canvas_, "Navigation")->layout());
    // This can run inside the click of one of these very buttons, through Navigate; ClearLayout
    // puts their deletion off so that the click can finish.
    ClearLayout(stack);
    QList<FitLabel*> texts;
    for (const PageEntry& entry : admin ? AdministrationPages() : DriverPages()) {
        const QString id = QLatin1String(entry.id);
        // The account page is reached by the Account button instead; its table entry still gives
        // Title the heading.
        if (!admin && id == QLatin1String("account")) continue;
        QPushButton* button = NavEntry(entry, admin, id == page);
        connect(button, &QPushButton::clicked, this, [this, id] { Navigate(id); });
        stack->addWidget(button);
        texts.append(button->findChild<FitLabel*>());
    }
    FitLabel::SameSize(texts);
    if (admin) {
        QPushButton* back = ReturnEntry();
        connect(back, &QPushButton::clicked, this, [this] {
            if (busy) return;
            admin = false;
            Navigate(QStringLiteral("dashboard"));
        });
        stack->addWidget(back);
    }
}

void Interface::Title() {
    // The named cases must precede the table: dashboard and adminlogin have entries there too,
    // whose texts would otherwise become the heading. login and personal are in neither table.
    QString heading;
    if (page == QLatin1String("dashboard")) {
        heading = admin ? QStringLiteral("Espace Administration") : QStringLiteral("Espace Conducteur");
    } else if (page == QLatin1String("login")) {
        heading = QStringLiteral("Connexion conducteur");
    } else if (page == QLatin1String("adminlogin")) {
        heading = QStringLiteral("Accès Administration");
    } else if (page == QLatin1String("personal")) {
        heading = QStringLiteral("Associations personnelles");
    } else if (const PageEntry* entry = FindPage(admin, page)) {
        heading = entry->text;
    } else {
        heading = QStringLiteral("Norvale");
    }
    auto* headingLabel = Required<QLabel>(canvas_, "Heading");
    headingLabel->setText(heading);
    headingLabel->setStyleSheet(
        QStringLiteral("color: %1; font-size: %2px; font-weight: 700;").arg(Css(palette::white)).arg(admin ? 31 : 34));
    auto* sub = Required<QLabel>(canvas_, "Subheading");
    sub->setText(admin ? QStringLiteral("Gestion de la flotte, des conducteurs et des services Norvale")
                       : QStringLiteral("Bienvenue sur Norvale"));
    sub->setStyleSheet(QStringLiteral("font-size: %1px; color: #D0DFEA;").arg(admin ? 17 : 20));
}

void Interface::SetBusy(bool value) {
    // busyCleared runs only on the change from true to false, after the flag is down, so the
    // service can navigate from inside the call. Calls are not counted: one false ends the busy
    // period.
    const bool cleared = busy && !value;
    busy = value;
    if (cleared && services_.busyCleared) services_.busyCleared();
}

// Starts no navigation, so it can be repeated when data arrives. Pointers into the old page are
// forgotten before its widgets go, and the trim comes last because it needs the finished layout.
void Interface::Render() {
    liveFleetView = nullptr;
    liveFleetNote = nullptr;
    if (forgetPageWidgets) forgetPageWidgets();
    Title();
    ClearLayout(ContentHost());
    const auto builder = builders_.find(page);
    // A page without a builder, or with an empty one, which would throw when called, stays blank
    // under its title.
    if (builder != builders_.end() && builder->second) builder->second(*this);
    TrimTrailingMargin(ContentHost());
}

void Interface::ClearContent() { ClearLayout(ContentHost()); }

void Interface::SetPageBuilder(const QString& id, PageBuilder builder) { builders_[id] = std::move(builder); }

QWidget* Interface::Find(const QString& name) const { return canvas_->findChild<QWidget*>(name); }

QVBoxLayout* Interface::ContentHost() const {
    return qobject_cast<QVBoxLayout*>(Required<QWidget>(canvas_, "ContentHost")->layout());
}

QPixmap Interface::Picture(const QString& name) const {
    const std::filesystem::path file = appFolder_ / "Programme" / "assets" / name.toStdU16String();
    // Read as the format its name gives: left to guess, the reader would load
    // every image plugin to ask each whether it knows the bytes.
    QImageReader reader(PathText(file), QFileInfo(PathText(file)).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull()) throw WindowDefinitionError("Image introuvable : " + file.string());
    return QPixmap::fromImage(image);
}

// Adds one row with both widgets to the content host. The default shares 1.1 and 1.0 become
// stretches 11 and 10; the added 0.5 makes the cast round to nearest, so 1.25 gives 13. A share
// below 0.05 would give 0 and is raised to 1.
void Interface::Columns(QWidget* left, QWidget* right, double leftShare, double rightShare) {
    auto* row = Horizontal();
    auto* box = qobject_cast<QHBoxLayout*>(row->layout());
    box->setSpacing(16);
    // Stretch factors are integers: tenths keep the 1.1 to 1 proportion.
    box->addWidget(left, std::max(1, static_cast<int>(leftShare * 10 + 0.5)));
    box->addWidget(right, std::max(1, static_cast<int>(rightShare * 10 + 0.5)));
    ContentHost()->addWidget(row);
}

void Interface::ClearLayout(QBoxLayout* layout) {
    if (layout == nullptr) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the window at once (no lookup finds it again), deleted
            // once the handler that may be running in it has returned.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* child = item->layout()) {
            // A nested layout is its own layout item, so deleting child deletes item as well;
            // going on to the delete below would free it twice.
            ClearLayout(qobject_cast<QBoxLayout*>(child));
            delete child;
            continue;
        }
        delete item;
    }
}

void Interface::closeEvent(QCloseEvent* event) {
    if (closeConfirmed_) {
        event->accept();
        OnClosed();
        return;
    }
    // closing_ means a sign-out is under way; further attempts to close are ignored, so
    // endSessions is not started twice.
    if (busy || closing_) {
        event->ignore();
        return;
    }
    // Asked before the sessions are touched: a refusal leaves the window open with both as they
    // were.
    if (services_.stopDriveForExit && !services_.stopDriveForExit()) {
        event->ignore();
        return;
    }
    if (driver || manager) {
        event->ignore();
        closing_ = true;
        // close() sends a new close event, which then takes the confirmed branch at the top, where
        // neither busy nor the engine is asked again.
        auto finish = [this] {
            closing_ = false;
            closeConfirmed_ = true;
            close();
        };
        if (services_.endSessions) {
            services_.endSessions(finish);
        } else {
            driver.reset();
            manager.reset();
            // The event loop calls finish once this close event has returned, so the second close
            // does not start inside the first.
            QTimer::singleShot(0, this, finish);
        }
        return;
    }
    event->accept();
    OnClosed();
}

void Interface::OnClosed() {
    // Closing a window only hides it unless it is set to be deleted, so the timers would keep
    // calling the services.
    clockTimer_.stop();
    refreshTimer_.stop();
    driveTimer_.stop();
    driver.reset();
    manager.reset();
}

}  // namespace norvale::client

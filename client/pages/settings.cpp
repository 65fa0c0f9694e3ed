/*
 * Builds the settings page and does the work behind its buttons: starting with Windows, the
 * automatic update check, the plugin setup and the way to the account pages. Settings puts the
 * startup and telemetry cards side by side and the sessions card in the window's content host. The
 * cards call the public functions, which take the registry as a parameter or reach the platform
 * through PageServices. Registry and launch failures are caught here and become a default value or
 * a message, so they do not escape into Qt's event handling.
 */
#include "client/pages/settings.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QPushButton>

#include "client/pages/page_services.h"
#include "client/shell/interface.h"
#include "client/theme/builders.h"
#include "client/theme/palette.h"
#include "common/release.h"
#include "platform/path_text.h"
#include "platform/platform_constants.h"
#include "platform/process.h"
#include "platform/user_registry.h"

namespace norvale::client {

namespace {

// Value names under two different keys: the first sits under the Run key that Windows reads at
// sign-in, the second under the client's own key. Renaming either one orphans the setting already
// stored.
constexpr std::string_view kStartupName = "NorvaleV11";
constexpr std::string_view kAutoCheckName = "NorvaleAutoCheck";

// Used both to start the wrapper and to name it in the fallback message, so the two cannot drift
// apart.
QString PluginWrapper() { return QStringLiteral("INSTALLER-PLUGIN") + QLatin1String(platform::kWrapperSuffix); }

QCheckBox* SettingsBox(QBoxLayout* panel, const QString& text, bool ticked, bool enabled) {
    auto* box = new QCheckBox(text);
    box->setChecked(ticked);
    box->setEnabled(enabled);
    box->setCursor(Qt::PointingHandCursor);
    panel->addWidget(box);
    return box;
}

// "Démo" in demonstration, else the session's name, else "Non connecté".
QString SessionName(const Interface& window, const std::optional<cloud::Session>& session) {
    // Demonstration comes first, so a session that happens to be present is not shown by name.
    if (window.demo) return QStringLiteral("Démo");
    if (session) return QString::fromStdString(session->Name);
    return QStringLiteral("Non connecté");
}

void StartupCard(PageServices& pages, QBoxLayout* column) {
    Interface& window = pages.window;
    QVBoxLayout* card = Card(QStringLiteral("Application et démarrage"), QStringLiteral("E713"), column);
    // The same text serves for reading the box state and for saving, so a value just written
    // compares as enabled.
    const std::string command = StartupCommand(window.AppFolder());
    const bool live = !window.demo;
    // In demonstration the test stops before the registry is read; the box is then unticked and
    // disabled.
    QCheckBox* startup = SettingsBox(card, QStringLiteral("Démarrer avec Windows"),
                                     live && StartupEnabled(pages.Registry(), command), live);
    startup->setObjectName(QStringLiteral("StartupBox"));
    QPushButton* save = B(
        QStringLiteral("Enregistrer le démarrage"),
        [&pages, startup, command] {
            if (pages.window.demo) return;
            // The box takes effect only through this button; ticking it alone writes nothing. The
            // returned text tells success or failure.
            pages.Plain(SaveStartup(pages.Registry(), startup->isChecked(), command));
        },
        true);
    save->setObjectName(QStringLiteral("StartupSave"));
    save->setEnabled(live);
    card->addWidget(save, 0, Qt::AlignLeft);
    Note(card, QStringLiteral("Ouvre cette version avec Windows. La connexion reste manuelle."));
    AddUpdateSettings(pages, card);
    for (const QString& text : {QStringLiteral("Réduire près de l’horloge"), QStringLiteral("Mémoriser la session"),
                                QStringLiteral("Notifications de service")}) {
        QCheckBox* pending = SettingsBox(card, text + QStringLiteral(" — à raccorder"), false, false);
        pending->setObjectName(QStringLiteral("PendingSetting"));
        pending->setStyleSheet(QStringLiteral("color: %1;").arg(palette::muted.name(QColor::HexRgb)));
    }
}

void TelemetryCard(PageServices& pages, QBoxLayout* column) {
    QVBoxLayout* card = Card(QStringLiteral("OMSI et télémétrie"), QStringLiteral("E806"), column);
    const QFileInfo file(QString::fromStdString(platform::PathToUtf8(pages.ports.telemetryPath)));
    // An empty path and a path that leads to a folder both count as absent.
    const bool present = !pages.ports.telemetryPath.empty() && file.exists() && file.isFile();
    InfoRow(card, QStringLiteral("Fichier local"), present ? QStringLiteral("Présent") : QStringLiteral("Absent"));
    // The time is read once while the page is built; it does not follow later writes until the
    // page is opened again.
    InfoRow(
        card, QStringLiteral("Dernière écriture"),
        present ? file.lastModified().toLocalTime().toString(QStringLiteral("dd/MM HH:mm:ss")) : QStringLiteral("—"));
    Note(card,
         QStringLiteral("Le moteur utilise la télémétrie locale et le plugin Lua. Activez les plugins dans openOMSI."));
    QPushButton* plugin = B(
        QStringLiteral("Installer / vérifier le plugin openOMSI"), [&pages] { PluginSetup(pages); }, true);
    plugin->setObjectName(QStringLiteral("PluginSetup"));
    plugin->setEnabled(!pages.window.demo);
    card->addWidget(plugin, 0, Qt::AlignLeft);
}

// Shows the driver and the manager sessions independently, as both can be present at the same
// time.
void SessionsCard(PageServices& pages) {
    Interface& window = pages.window;
    QVBoxLayout* card = Card(QStringLiteral("Sessions et sécurité"), QStringLiteral("E72E"), window.ContentHost());
    InfoRow(card, QStringLiteral("Conducteur"), SessionName(window, window.driver));
    InfoRow(card, QStringLiteral("Administration"), SessionName(window, window.manager));
    QWidget* buttons = Horizontal();
    // Offered in administration only, since it leads to an administrator page.
    if (window.admin) {
        QPushButton* own = B(
            QStringLiteral("Mon compte administrateur"),
            [&window] { window.Navigate(QStringLiteral("adminaccounts")); }, true);
        own->setObjectName(QStringLiteral("OwnAdminAccount"));
        buttons->layout()->addWidget(own);
    }
    QPushButton* driver = B(QStringLiteral("Mon compte conducteur"), [&window] {
        // Nothing changes while the window is busy; otherwise administration would be left in the
        // middle of an operation.
        if (window.busy) return;
        // Cleared before navigating, so the account page is built for the driver.
        window.admin = false;
        window.Navigate(QStringLiteral("account"));
    });
    driver->setObjectName(QStringLiteral("OwnDriverAccount"));
    buttons->layout()->addWidget(driver);
    qobject_cast<QHBoxLayout*>(buttons->layout())->addStretch();
    card->addWidget(buttons);
}

}  // namespace

// The quotes keep a path with spaces in one piece: a folder such as C:\Program Files\Client would
// otherwise be split at the space when Windows runs the entry.
std::string StartupCommand(const std::filesystem::path& appFolder) {
    return "\"" + platform::PathToUtf8(appFolder / std::string(platform::kClientExecutable)) + "\"";
}

// True only when the entry points to this very copy of the client. An entry for another folder
// reads as disabled, and so does a failed read.
bool StartupEnabled(platform::UserRegistry& registry, const std::string& command) {
    try {
        const std::optional<std::string> value = registry.ReadString(platform::kRunKey, kStartupName);
        // Compared without regard to case, as Windows paths are; the conversion to QString lets
        // accented letters fold too, which a byte comparison would miss.
        return value &&
               QString::fromStdString(*value).compare(QString::fromStdString(command), Qt::CaseInsensitive) == 0;
    } catch (...) {
        return false;
    }
}

// Does not throw: the result is the sentence to show. Ticking overwrites the value, so an entry
// left by a copy in another folder is replaced by this one.
QString SaveStartup(platform::UserRegistry& registry, bool ticked, const std::string& command) {
    try {
        if (ticked) {
            registry.WriteString(platform::kRunKey, kStartupName, command);
            return QStringLiteral("Démarrage automatique activé pour ce compte Windows.");
        }
        registry.DeleteValue(platform::kRunKey, kStartupName);
        return QStringLiteral("Démarrage automatique désactivé.");
    } catch (...) {
        return QStringLiteral("Windows n’autorise pas la modification du démarrage.");
    }
}

bool AutomaticUpdateCheck(platform::UserRegistry& registry) {
    try {
        const std::optional<std::string> value = registry.ReadString(platform::kClientKey, kAutoCheckName);
        // On unless the stored value is exactly "0". A missing value, other text or a failed read
        // all leave the check enabled.
        return !(value && *value == "0");
    } catch (...) {
        return true;
    }
}

QString UpdateVersion() { return QStringLiteral("1.1 Alpha ") + QString::fromStdString(ReleaseName(kBuildNumber)); }

void PluginSetup(PageServices& pages) {
    if (pages.window.demo || pages.window.busy) return;
    // Both simulators are looked up by image name before anything is started; either one running
    // ends the setup with a message.
    if (pages.ProcessRunning("openomsi") || pages.ProcessRunning("Omsi")) {
        pages.Plain(QStringLiteral("Fermez openOMSI et OMSI avant d’installer le plugin."));
        return;
    }
    const std::filesystem::path folder = pages.window.AppFolder();
    platform::ChildSpec spec;
    spec.program = folder / PluginWrapper().toStdU16String();
    // The wrapper is started from its own folder, so relative paths inside it resolve there.
    spec.workingFolder = folder;
    // Left visible so that the user can follow the setup.
    spec.hidden = false;
    try {
        pages.StartDetached(spec);
    } catch (...) {
        // If the start throws, the user is told which file to launch by hand.
        pages.Plain(QStringLiteral("Lancez %1 depuis le dossier de l’application.").arg(PluginWrapper()));
    }
}

void AddUpdateSettings(PageServices& pages, QBoxLayout* panel) {
    const bool live = !pages.window.demo;
    InfoRow(panel, QStringLiteral("Version installée"), UpdateVersion());
    QCheckBox* automatic = SettingsBox(panel, QStringLiteral("Rechercher les mises à jour au démarrage"),
                                       AutomaticUpdateCheck(pages.Registry()), live);
    automatic->setObjectName(QStringLiteral("AutoCheckBox"));
    // Saved at once, unlike the startup box. The clicked signal reports user action and not
    // setChecked, and the disabled box in demonstration gives none. With the box as context, the
    // connection ends with it.
    QObject::connect(automatic, &QCheckBox::clicked, automatic, [&pages](bool ticked) {
        try {
            pages.Registry().WriteString(platform::kClientKey, kAutoCheckName, ticked ? "1" : "0");
        } catch (...) {
            pages.Plain(QStringLiteral("Impossible d’enregistrer ce réglage."));
        }
    });
    // Read once while the card is built: a checker attached later is picked up when the page is
    // built again.
    UpdateChecks* updates = pages.ports.updates;
    QPushButton* check = B(
        QStringLiteral("Rechercher les mises à jour"),
        [&pages, updates] {
            // True marks the check as manual, asked for by the user.
            if (!pages.window.demo && updates != nullptr) updates->CheckUpdate(true);
        },
        true);
    check->setObjectName(QStringLiteral("UpdateCheck"));
    check->setEnabled(live && updates != nullptr);
    panel->addWidget(check, 0, Qt::AlignLeft);
    if (updates == nullptr) Note(panel, QStringLiteral("Recherche manuelle indisponible dans cette version."));
    Note(panel, QStringLiteral("Installation automatique après confirmation, uniquement hors conduite. Vérification "
                               "SHA-256 depuis le serveur officiel."));
}

void Settings(PageServices& pages) {
    QVBoxLayout* leftStack = nullptr;
    QVBoxLayout* rightStack = nullptr;
    // CardColumn fills in the stack pointers, so both calls must come before the cards that are
    // added to them.
    QWidget* left = CardColumn(leftStack);
    QWidget* right = CardColumn(rightStack);
    StartupCard(pages, leftStack);
    TelemetryCard(pages, rightStack);
    // Takes up the spare height under the telemetry card when the left column is taller.
    rightStack->addStretch();
    pages.window.Columns(left, right, 1.1, 1.0);
    SessionsCard(pages);
}

}  // namespace norvale::client

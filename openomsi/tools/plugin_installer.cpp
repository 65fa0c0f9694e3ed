/*
 * Installs the plugin into a game folder, or checks the one already there, by comparing SHA-256
 * digests. RunPluginInstaller builds one Installation and turns the exceptions it throws into a
 * red line and code 1. Run first proves the shipped file, then lets the user pick the game and
 * compares the target; in Install mode a missing or different target goes through a confirmation
 * to Replace. A telemetry step follows success: the file is created when installing and merely
 * reported when verifying. Nothing in the game folder is written before the confirmation.
 */
#include "openomsi/tools/plugin_installer.h"

#include <fstream>
#include <sstream>

#include "common/ascii.h"
#include "common/culture.h"
#include "common/guid.h"
#include "common/sha256.h"
#include "common/text.h"
#include "openomsi/tools/game_search.h"
#include "openomsi/tools/telemetry_file.h"
#include "openomsi/tools/tool_error.h"
#include "openomsi/tools/wrapper_names.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace norvale::openomsi {

namespace {

constexpr std::string_view kPluginName = "norvale_identification.lua";

std::string Text(const std::filesystem::path& p) { return platform::PathToUtf8(p); }

// Letter case is ignored, so an expected digest in capitals matches the lower-case hash computed
// here.
bool HasDigest(const std::filesystem::path& file, const std::string& expected) {
    return AsciiEqualsIgnoreCase(Sha256FileHex(file, HexCase::Lower), expected);
}

// One run of the installer. It keeps references to the parts and to the console, so both must
// outlive it, and the console pointer must be set because the constructor dereferences it.
class Installation {
public:
    Installation(InstallerMode mode, const InstallerParts& parts) : mode_(mode), parts_(parts), out_(*parts.console) {}

    // Returns 0 or 2 and throws for the failures that become 1. Once a game is chosen, Verify
    // either finds an identical plugin or throws, so the code from the confirmation on runs in
    // Install mode alone.
    int Run() {
        const auto shipped = parts_.root / "Plugin-openOMSI" / kPluginName;
        if (!std::filesystem::is_regular_file(shipped)) throw ToolError("Plugin fourni absent. Extraire tout le ZIP.");
        if (!HasDigest(shipped, parts_.expectedDigest)) {
            throw ToolError("Plugin fourni endommage. Extraire un ZIP intact.");
        }
        // Verification writes nothing, so it may run beside an open game.
        if (mode_ == InstallerMode::Install) AssertGameClosed();

        const auto game = SelectGame();
        if (!game) {
            out_.Line("Operation annulee. Aucun changement.");
            return 2;
        }
        // With an error code, is_regular_file gives false for a path it cannot examine instead of
        // throwing, and the user gets the message below.
        std::error_code error;
        if (!AsciiEqualsIgnoreCase(Text(game->filename()), "openomsi.exe") ||
            !std::filesystem::is_regular_file(*game, error)) {
            throw ToolError("Le fichier choisi doit etre openomsi.exe.");
        }
        const auto openomsi = game->parent_path();
        const auto plugins = openomsi / "plugins";
        const auto target = plugins / kPluginName;
        out_.Line("Destination : " + Text(target));

        if (std::filesystem::exists(target)) {
            if (HasDigest(target, parts_.expectedDigest)) {
                out_.Line("OK - PLUGIN NORVALE IDENTIQUE ET INSTALLE", Color::Green);
                if (mode_ == InstallerMode::Verify) {
                    ShowTelemetryStatus();
                } else {
                    InitializeTelemetry();
                }
                return 0;
            }
            if (mode_ == InstallerMode::Verify) {
                throw ToolError("Une version differente est installee. Utilisez " + Wrapper("INSTALLER-PLUGIN") +
                                " si necessaire.");
            }
        } else if (mode_ == InstallerMode::Verify) {
            throw ToolError("Plugin Norvale absent. Utilisez " + Wrapper("INSTALLER-PLUGIN") + ".");
        }

        out_.Line("Seul le plugin Norvale sera installe. Les autres plugins restent intacts.");
        if (!IsYes(out_.Ask("Confirmer installation (O/N)"))) {
            out_.Line("Annule. Aucun changement.");
            return 2;
        }
        AssertGameClosed();  // the game may have been started meanwhile
        // Created after the last refusal, so that a cancelled or blocked run leaves no new folder.
        std::filesystem::create_directories(plugins);
        Replace(shipped, openomsi, target);

        out_.Line("OK - PLUGIN NORVALE INSTALLE ET VERIFIE", Color::Green);
        InitializeTelemetry();
        out_.Line(
            "Lancez le Conducteur discret, connectez-vous, puis lancez un service dans OMSI Hub ou openOMSI "
            "directement.");
        return 0;
    }

private:
    void AssertGameClosed() {
        for (const char* name : {"openomsi", "omsi-hub", "Omsi"}) {
            if (parts_.processRunning(name)) {
                throw ToolError("Fermez openOMSI, OMSI Hub et OMSI avant installation, puis relancez.");
            }
        }
    }

    // A sole candidate is offered first; refusing it, or finding none or several, leads to the
    // dialog. An empty result means that the dialog was cancelled.
    std::optional<std::filesystem::path> SelectGame() {
        const auto candidates = FindGameCandidates(parts_.searchFolders());
        if (candidates.size() == 1) {
            out_.Line("openOMSI detecte : " + Text(candidates.front()));
            if (IsYes(out_.Ask("Utiliser cette installation ? (O/N)"))) return candidates.front();
        }
        return parts_.dialog->OpenFile(
            {"Selectionnez openomsi.exe (pas omsi-hub.exe)", "openOMSI (openomsi.exe)", "openomsi.exe"});
    }

    // Copies the shipped plugin beside the target, proves the copy, then
    // swaps it in with one file-system operation; the temporary copy never
    // outlives the run.
    void Replace(const std::filesystem::path& shipped, const std::filesystem::path& openomsi,
                 const std::filesystem::path& target) {
        // Placed in the target's own folder, so the final move need not cross file systems; the
        // fresh GUID keeps the name apart from leftovers of other runs.
        const auto temporary = target.parent_path() / (".norvale-" + Guid::New().Compact() + ".tmp");
        // Removes the copy this run made, and only that one.
        struct RemoveTemporary {
            const std::filesystem::path& file;
            bool created = false;
            ~RemoveTemporary() {
                // The error code keeps the destructor from throwing while another exception
                // unwinds. After a successful swap the name is gone and the removal does nothing.
                std::error_code ignored;
                if (created) std::filesystem::remove(file, ignored);
            }
        } cleanup{temporary};

        std::ifstream in(shipped, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // Catches a source that could not be opened; bytes lost while reading show in the digest
        // of the copy.
        if (!in) throw ToolError("Copie temporaire invalide.");
        // The flag is set before the digest test, so a copy that fails it is still removed, while
        // a false result leaves a file of that name alone.
        cleanup.created = platform::CreateNewFile(temporary, bytes.str());
        if (!cleanup.created || !HasDigest(temporary, parts_.expectedDigest)) {
            throw ToolError("Copie temporaire invalide.");
        }

        if (std::filesystem::exists(target)) {
            const auto folder = openomsi / "Norvale-Sauvegardes";
            std::filesystem::create_directories(folder);
            const auto backup =
                folder / PluginBackupName(parts_.zone->LocalTime(parts_.clock->Now()), Guid::New().Compact());
            platform::ReplaceWithBackup(temporary, target, backup);
            out_.Line("Sauvegarde : " + Text(backup));
        } else {
            // A plugin put there since the check above is never overwritten:
            // the move refuses, and the run fails with the platform's text.
            platform::MoveFileNoReplace(temporary, target);
        }
        // Hashed again in its final place, because success is announced on the strength of this
        // check.
        if (!HasDigest(target, parts_.expectedDigest)) {
            throw ToolError("Verification finale invalide. Conservez la sauvegarde affichee.");
        }
    }

    void InitializeTelemetry() {
        const auto path = EnableQVTelemetry();
        out_.Line("OK - TELEMETRIE ACTIVEE : " + Text(path), Color::Green);
        out_.Line("Le jeu remplit ce fichier pendant la conduite. Presence seule != reception validee.");
    }

    // A missing file is a warning here, not an error: Run still returns 0.
    void ShowTelemetryStatus() {
        const auto path = GetQVTelemetryPath();
        out_.Line("Telemetrie : " + Text(path));
        if (std::filesystem::exists(path)) {
            out_.Line("OK - FICHIER PRESENT. Lancez " + Wrapper("VERIFIER-TELEMETRIE") + " en conduite.", Color::Green);
        } else {
            out_.Line("ATTENTION - fichier absent. Lancez " + Wrapper("INSTALLER-PLUGIN") + " ou " +
                          Wrapper("ACTIVER-TELEMETRIE") + ".",
                      Color::Yellow);
        }
    }

    InstallerMode mode_;
    const InstallerParts& parts_;
    Console& out_;
};

}  // namespace

// For 5 March 2024 at 17:08:09 the name starts with norvale_identification.lua.20240305-170809,
// then come the GUID and .bak. The GUID separates two backups made within the same second.
std::string PluginBackupName(const std::tm& localTime, std::string_view compactGuid) {
    return std::string(kPluginName) + "." + FormatTime(localTime, "yyyyMMdd-HHmmss") + "." + std::string(compactGuid) +
           ".bak";
}

int RunPluginInstaller(InstallerMode mode, const InstallerParts& parts) {
    try {
        return Installation(mode, parts).Run();
    } catch (const std::exception& e) {
        parts.console->Line(std::string("ECHEC : ") + e.what(), Color::Red);
        return 1;
    }
}

}  // namespace norvale::openomsi

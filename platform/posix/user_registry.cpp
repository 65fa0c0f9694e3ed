/*
 * Emulates the parts of the Windows registry the program needs with files in the XDG folders.
 * Map() turns a key into a kind and a path: the Run key becomes a folder with one .desktop file
 * per value, an uninstall subkey one .desktop file, and a key below Software\Norvale one .ini
 * file. The registry class then reads or edits that file as KeyFile text. Nothing is cached, so a
 * call works on what is on disk at that moment, and one mutex serialises the calls within the
 * process.
 */
#include "platform/user_registry.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/ascii.h"
#include "platform/files.h"
#include "platform/platform_error.h"
#include "platform/posix/file_io.h"
#include "platform/posix/key_file.h"
#include "platform/posix/system_error.h"
#include "platform/posix/xdg.h"

namespace norvale::platform {

namespace {

using posix::KeyFile;
constexpr std::string_view kEntry = "Desktop Entry";
constexpr std::string_view kIniGroup = "General";
// Keeps registry value names apart from the standard desktop-entry keys: a value "Version" is
// stored as "X-Norvale-Version" and cannot overwrite a key such as Name or Exec.
constexpr std::string_view kValuePrefix = "X-Norvale-";

[[noreturn]] void Unsupported(std::string_view key) {
    throw PlatformError("Clé de registre sans équivalent sur cette plateforme : " + std::string(key), EINVAL);
}

// One component of a file name taken from a key or value name.
std::string SafeComponent(std::string_view text, std::string_view whole) {
    // These checks keep the built path inside its folder: "..", "a/b" and an empty name throw
    // EINVAL instead of reaching the file system. The whole text serves only the error message.
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos ||
        text.find('\0') != std::string_view::npos) {
        throw PlatformError("Nom de registre invalide : " + std::string(whole), EINVAL);
    }
    return std::string(text);
}

std::filesystem::path Required(const std::optional<std::filesystem::path>& folder) {
    if (!folder) throw PlatformError("HOME introuvable", ENOENT);
    return *folder;
}

enum class Kind { Autostart, UninstallEntry, Ini };
struct Location {
    Kind kind;
    std::filesystem::path path;  // the autostart folder, or the file of the key
};

// Makes "Software\Norvale\Cloud\" and "Software\Norvale\Cloud" the same key. The result is a view
// into the caller's text, so it must not outlive it.
std::string_view WithoutTrailingSeparators(std::string_view key) {
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    return key;
}

// The fixed part of a key is matched whatever its case, while the rest keeps the caller's letters
// in the file name. A key outside the three known places throws, as does a missing base folder.
Location Map(std::string_view rawKey) {
    const std::string_view key = WithoutTrailingSeparators(rawKey);
    if (AsciiEqualsIgnoreCase(key, kRunKey)) return {Kind::Autostart, Required(posix::XdgConfigHome()) / "autostart"};

    const std::string uninstallPrefix = std::string(kUninstallKey) + "\\";
    if (AsciiStartsWithIgnoreCase(key, uninstallPrefix)) {
        const std::string_view entry = key.substr(uninstallPrefix.size());
        // Only direct children of the uninstall key have a file. The entry cannot be empty here,
        // because trailing separators were removed before the prefix was matched.
        if (entry.find('\\') != std::string_view::npos) Unsupported(rawKey);
        return {Kind::UninstallEntry, Required(posix::XdgDataHome()) / "applications" / "Norvale" /
                                          (SafeComponent(entry, rawKey) + ".desktop")};
    }

    constexpr std::string_view kOwnPrefix = "Software\\Norvale\\";
    if (AsciiStartsWithIgnoreCase(key, kOwnPrefix)) {
        std::filesystem::path file = Required(posix::XdgConfigHome()) / "Norvale";
        std::string_view rest = key.substr(kOwnPrefix.size());
        // Each component but the last becomes a folder: "Software\Norvale\Cloud\Sessions" gives
        // Norvale/Cloud/Sessions.ini, while "Software\Norvale\Cloud" gives Norvale/Cloud.ini
        // beside that folder. A doubled separator yields an empty component, which SafeComponent
        // refuses.
        while (true) {
            const std::size_t separator = rest.find('\\');
            const std::string component = SafeComponent(rest.substr(0, separator), rawKey);
            if (separator == std::string_view::npos) {
                file /= component + ".ini";
                break;
            }
            file /= component;
            rest.remove_prefix(separator + 1);
        }
        return {Kind::Ini, file};
    }
    Unsupported(rawKey);
}

// Autostart entries are files named after the value; a value written with
// other letters is still the same value, as in the registry.
std::filesystem::path AutostartFile(const std::filesystem::path& folder, std::string_view name) {
    const std::string fileName = SafeComponent(name, name) + ".desktop";
    std::error_code error;
    // The exact spelling is tried first, so it wins over a file that differs only in case and
    // spares the folder scan.
    if (std::filesystem::exists(folder / fileName, error)) return folder / fileName;
    // With the error code given, a folder that does not exist yields an empty range instead of an
    // exception, and the path for a new file is returned below.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (AsciiEqualsIgnoreCase(entry.path().filename().string(), fileName)) return entry.path();
    }
    return folder / fileName;
}

// A file without text to read counts as an empty one, so lookups find nothing and a write starts
// from scratch.
KeyFile Load(const std::filesystem::path& file) {
    const std::optional<std::string> text = posix::ReadTextFile(file);
    return text ? KeyFile::Parse(*text) : KeyFile();
}

void Store(const std::filesystem::path& file, const KeyFile& content) {
    std::error_code error;
    // The folder may not exist at the first write; one that is already there is not an error.
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) posix::ThrowErrno(error.value(), file.parent_path());
    WriteFileAtomic(file, content.Serialize());
}

void RemoveFile(const std::filesystem::path& file) {
    // ENOENT and ENOTDIR both mean that there is no such file, so deleting something absent
    // succeeds.
    if (unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) posix::ThrowErrno(errno, file);
}

class XdgRegistry final : public UserRegistry {
public:
    std::optional<std::string> ReadString(std::string_view key, std::string_view name) override {
        std::lock_guard lock(mutex_);
        const Location location = Map(key);
        switch (location.kind) {
            case Kind::Autostart: {
                const std::optional<std::string> text = posix::ReadTextFile(AutostartFile(location.path, name));
                if (!text) return std::nullopt;
                const KeyFile entry = KeyFile::Parse(*text);
                // Hidden=true is how an autostart entry is switched off.
                if (AsciiEqualsIgnoreCase(entry.Get(kEntry, "Hidden").value_or(""), "true")) return std::nullopt;
                return posix::CommandFromExec(entry.Get(kEntry, "Exec").value_or(""));
            }
            case Kind::UninstallEntry:
                return Load(location.path)
                    .Get(kEntry, std::string(kValuePrefix) + std::string(name), KeyFile::Match::IgnoreCase);
            case Kind::Ini:
                return Load(location.path).Get(kIniGroup, name, KeyFile::Match::IgnoreCase);
        }
        return std::nullopt;
    }

    void WriteString(std::string_view key, std::string_view name, std::string_view value) override {
        // Takes no lock itself: WriteStrings locks mutex_, which is not recursive, so locking here
        // as well would deadlock.
        WriteStrings(key, {{std::string(name), std::string(value)}});
    }

    void WriteStrings(std::string_view key, const Values& values) override {
        std::lock_guard lock(mutex_);
        const Location location = Map(key);
        switch (location.kind) {
            case Kind::Autostart:
                // Each value has its own file, so an exception midway leaves the earlier ones
                // written. The other kinds gather all values and store once.
                for (const auto& [name, value] : values) {
                    const std::filesystem::path file = AutostartFile(location.path, name);
                    // Starts empty instead of loading the old file, so an earlier Hidden=true
                    // disappears and the entry is active again.
                    KeyFile entry;
                    entry.Set(kEntry, "Type", "Application");
                    entry.Set(kEntry, "Name", name);
                    entry.Set(kEntry, "Exec", posix::ExecFromCommand(value));
                    entry.Set(kEntry, "X-GNOME-Autostart-enabled", "true");
                    Store(file, entry);
                }
                return;
            case Kind::UninstallEntry: {
                // Loaded first so that values not named in this call survive.
                KeyFile entry = Load(location.path);
                entry.Set(kEntry, "Type", "Application");
                // A record for the uninstaller, like Windows' program list: not a menu item.
                entry.Set(kEntry, "NoDisplay", "true");
                // Until a DisplayName is written, the subkey's own name, taken from the file name,
                // stands in.
                if (!entry.Get(kEntry, "Name")) entry.Set(kEntry, "Name", location.path.stem().string());
                for (const auto& [name, value] : values) {
                    // DisplayName and UninstallString are stored twice: here in the form desktop
                    // entries use, and below under the prefix with the caller's text, which is the
                    // copy ReadString returns.
                    if (AsciiEqualsIgnoreCase(name, "DisplayName")) entry.Set(kEntry, "Name", value);
                    if (AsciiEqualsIgnoreCase(name, "UninstallString")) {
                        entry.Set(kEntry, "Exec", posix::ExecFromCommand(value));
                    }
                    entry.Set(kEntry, std::string(kValuePrefix) + name, value, KeyFile::Match::IgnoreCase);
                }
                Store(location.path, entry);
                return;
            }
            case Kind::Ini: {
                KeyFile ini = Load(location.path);
                for (const auto& [name, value] : values) ini.Set(kIniGroup, name, value, KeyFile::Match::IgnoreCase);
                Store(location.path, ini);
                return;
            }
        }
    }

    void DeleteValue(std::string_view key, std::string_view name) override {
        std::lock_guard lock(mutex_);
        const Location location = Map(key);
        if (location.kind == Kind::Autostart) {
            RemoveFile(AutostartFile(location.path, name));
            return;
        }
        const std::optional<std::string> text = posix::ReadTextFile(location.path);
        // Returning here also avoids creating a file just to delete a value from it.
        if (!text) return;
        KeyFile file = KeyFile::Parse(*text);
        bool changed = false;
        if (location.kind == Kind::UninstallEntry) {
            changed = file.Remove(kEntry, std::string(kValuePrefix) + std::string(name), KeyFile::Match::IgnoreCase);
            // Remove stands before "|| changed" because the other order would skip it whenever the
            // prefixed value had already been removed.
            if (AsciiEqualsIgnoreCase(name, "UninstallString")) changed = file.Remove(kEntry, "Exec") || changed;
        } else {
            changed = file.Remove(kIniGroup, name, KeyFile::Match::IgnoreCase);
        }
        if (changed) Store(location.path, file);
    }

    void DeleteKey(std::string_view key) override {
        std::lock_guard lock(mutex_);
        const Location location = Map(key);
        switch (location.kind) {
            case Kind::Autostart:
                // The Run key holds every program's autostart entry, not only ours.
                throw PlatformError("Suppression de la clé Run refusée : " + std::string(key), EPERM);
            case Kind::UninstallEntry:
                RemoveFile(location.path);
                return;
            case Kind::Ini: {
                RemoveFile(location.path);
                std::filesystem::path below = location.path;
                // Dropping ".ini" gives the folder where Map() puts the subkeys: Norvale/Cloud.ini
                // leads to Norvale/Cloud. Deleting a key thus takes everything below it along.
                below.replace_extension();
                DeleteTreeForced(below);
                return;
            }
        }
    }

private:
    // Held from the mapping of the key to the end of the file work, so two threads cannot load the
    // same file and lose one another's change. It does not hold back other processes.
    std::mutex mutex_;
};

}  // namespace

UserRegistry& SystemRegistry() {
    // Built on the first call, which C++ makes thread-safe. All callers must share this one
    // object, since the mutex lives in it.
    static XdgRegistry registry;
    return registry;
}

}  // namespace norvale::platform

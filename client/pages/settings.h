#pragma once

#include <QBoxLayout>
#include <QString>
#include <filesystem>
#include <string>

namespace norvale::platform {
class UserRegistry;
}

namespace norvale::client {

class PageServices;

// The start-up value's expected data: the client's full path in double quotes.
std::string StartupCommand(const std::filesystem::path& appFolder);
// The start-up value exists and names command, letters compared without
// regard to case (accented ones included); any failure to read gives false.
bool StartupEnabled(platform::UserRegistry& registry, const std::string& command);
// Writes (ticked) or deletes the start-up value; the message for the user.
QString SaveStartup(platform::UserRegistry& registry, bool ticked, const std::string& command);
// The check at start-up is on unless the client's value holds exactly "0"
// (a missing key or value, or a failed read, leave it on).
bool AutomaticUpdateCheck(platform::UserRegistry& registry);
// The version the settings page shows.
QString UpdateVersion();

// Opens the plugin installer's wrapper from the client's folder unless the
// game runs (nothing in demonstration or while busy).
void PluginSetup(PageServices& pages);
// The update block of the card "Application et démarrage".
void AddUpdateSettings(PageServices& pages, QBoxLayout* panel);
// Page "settings".
void Settings(PageServices& pages);

}  // namespace norvale::client

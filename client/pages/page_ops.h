#pragma once

#include <QBoxLayout>
#include <QComboBox>
#include <QPushButton>
#include <QString>
#include <functional>
#include <string>

#include "common/record/record.h"

namespace norvale::platform {
class MessageBoxes;
}

namespace norvale::client {

class Interface;
class Sessions;

// What a form page acts through: the window (its state and navigation), the
// one write path to the Cloud and the message boxes.
struct PageContext {
    Interface& window;
    Sessions& sessions;
    platform::MessageBoxes& boxes;
};

// A button (B) that runs action when clicked, primary unless told otherwise.
// Enabled only outside the demonstration and while the session the action
// needs exists (the administrator's when privileged, else the driver's), as
// decided when the page is built.
QPushButton* ActionButton(const PageContext& page, const QString& label, std::function<void()> action, bool privileged,
                          bool primary = true, const QString& glyph = {});

// A Yes/No question with the question icon; true only for Yes.
bool Confirm(const PageContext& page, const QString& message, const QString& caption = QStringLiteral("Norvale"));
// A plain box: the text, no caption, OK, no icon.
void Tell(const PageContext& page, const QString& text);

// 3 to 7 decimal digits, nothing else.
bool IsFleetNumber(const QString& text);
// True when the choice's selected index lies within the window's fleet list
// and that vehicle's number is a fleet number.
bool ValidBus(const Interface& window, const QComboBox* choice);
// The number of the fleet row selected (empty when the choice is not ValidBus).
QString BusNumber(const Interface& window, const QComboBox* choice);
// A labelled drop-down of every fleet row, in fleet order, as
// "numero — modele"; the item index is the fleet index; the first is selected.
QComboBox* BusChoice(const Interface& window, QBoxLayout* panel, const QString& label);

// The text a successful write shows: the answer's message, then, when the
// answer carries one, a line "Notification Discord : " with it; "Action
// enregistrée." when that leaves nothing.
QString SavedText(const Record& answer);
// Writes body to route through the sessions' write path; on success shows
// SavedText in a plain box and navigates to destination, which reloads it.
// On failure the write path has told the user and nothing else happens.
void Saved(const PageContext& page, const std::string& route, Record body, bool privileged, const QString& destination);

// From the administration space and while nothing is busy: keeps the vehicle
// to preselect and whether to fill from the local detection, then opens the
// synchronisation page.
void OpenAssociation(Interface& window, const QString& target, bool detect);

}  // namespace norvale::client

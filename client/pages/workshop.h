#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "common/record/record.h"

namespace norvale::client {

class PageServices;

// The visits still open (`date_sortie` empty, null or absent), in list order.
std::vector<Record> OpenVisits(const std::vector<Record>& visits);
// A due date as typed: four-digit year, two-digit month and day joined by
// hyphens, naming a real calendar day.
bool IsDueDate(const QString& text);
// The logbook route of a fleet number, the number URL-escaped.
std::string LogbookRoute(const QString& number);

// Pages "workshop", "history" and "maintenance".
void Workshop(PageServices& pages);
void History(PageServices& pages);
void Maintenance(PageServices& pages);

}  // namespace norvale::client

#pragma once

#include <QString>
#include <vector>

#include "client/pages/page_ops.h"
#include "common/record/record.h"

namespace norvale::client {

// The fault reports ("reports"): the driver's own, or, for an administrator,
// all of them with the form that takes a ticket forward.
void Reports(const PageContext& page);

// The reports a ticket can still be taken forward from: state exactly
// "Nouveau" or "En cours", in list order.
std::vector<Record> OpenTickets(const std::vector<Record>& reports);
// Whether a processing may be sent: the ticket has an id, the state to send
// differs from the ticket's, and a resolution carries a report of at least
// five characters (trimmed). stateIndex 0 is "En cours", 1 "Résolu".
bool ProcessingAllowed(const Record& ticket, int stateIndex, const QString& comment);
// The state sent for an entry of "Nouveau statut": "En cours" or "Resolu".
QString ProcessingState(int stateIndex);

}  // namespace norvale::client

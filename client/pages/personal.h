#pragma once

#include <QStringList>

#include "client/pages/page_ops.h"

namespace norvale::client {

// The driver's personal identifications and identification mode ("personal").
void Personal(const PageContext& page);

// The identification modes, in the order the page offers them.
const QStringList& IdentificationModes();

}  // namespace norvale::client

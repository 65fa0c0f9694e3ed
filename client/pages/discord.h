#pragma once

namespace norvale::client {

class PageServices;

// Page "discord": the kinds of notification (not settable here) and the
// request that has the Cloud check the maintenance alerts.
void Discord(PageServices& pages);

}  // namespace norvale::client

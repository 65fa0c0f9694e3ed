#pragma once

#include "client/drive/drive_host.h"
#include "client/pages/page_services.h"
#include "cloud/client/api.h"

namespace norvale::platform {
class MessageBoxes;
}

namespace norvale::client {

class Assistant;
class UpdateChecker;
class Interface;
class LiveLoader;
class Sessions;

struct ClientSetup {
    cloud::ApiSettings api;
    DriveHostOptions drive;
    // The settings and account pages' ports; the telemetry file is the engine's when empty.
    PagePorts pages;
};

// The settings of a real start: the Cloud origin and CA of the build and
// environment, the real engine, the profile's telemetry file.
ClientSetup DefaultClientSetup();

// The parts that make the window the whole client: the sessions, the live
// reads, the engine host, the assistant, the update checker, and every page
// builder they serve. Owned by the window.
struct ClientParts {
    DriveHost* host = nullptr;
    Sessions* sessions = nullptr;
    LiveLoader* loader = nullptr;
    PageServices* pages = nullptr;
    Assistant* assistant = nullptr;
    UpdateChecker* updates = nullptr;
};

// Wires them into the window's seams and renders its current page again.
ClientParts WireClient(Interface& window, platform::MessageBoxes& boxes, ClientSetup setup);

}  // namespace norvale::client

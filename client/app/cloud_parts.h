#pragma once

#include "client/pages/page_services.h"
#include "client/session/drive_host.h"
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

struct CloudSetup {
    cloud::ApiSettings api;
    DriveHostOptions drive;
    // The settings and account pages' ports; the telemetry file is the engine's when empty.
    PagePorts pages;
};

// The settings of a real start: the Cloud origin and CA of the build and
// environment, the real engine, the profile's telemetry file.
CloudSetup DefaultCloudSetup();

// What makes the window a Cloud client: the sessions, the live reads, the
// engine host, and the pages they build (sign-in pages, dashboard). Owned by
// the window.
struct CloudParts {
    DriveHost* host = nullptr;
    Sessions* sessions = nullptr;
    LiveLoader* loader = nullptr;
    PageServices* pages = nullptr;
    Assistant* assistant = nullptr;
    UpdateChecker* updates = nullptr;
};

// Wires them into the window's seams and renders its current page again.
CloudParts AttachCloud(Interface& window, platform::MessageBoxes& boxes, CloudSetup setup);

}  // namespace norvale::client

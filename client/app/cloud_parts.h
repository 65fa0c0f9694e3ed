#pragma once

#include "client/session/drive_host.h"
#include "cloud/client/api.h"

namespace norvale::platform {
class MessageBoxes;
}

namespace norvale::client {

class Interface;
class LiveLoader;
class Sessions;

struct CloudSetup {
    cloud::ApiSettings api;
    DriveHostOptions drive;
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
};

// Wires them into the window's seams and renders its current page again.
CloudParts AttachCloud(Interface& window, platform::MessageBoxes& boxes, CloudSetup setup);

}  // namespace norvale::client

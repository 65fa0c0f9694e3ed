#pragma once

#include <functional>

namespace norvale::client {

class Interface;

// The development start-up options of a build made for development and tests
// (NORVALE_DEVELOPMENT_OPTIONS): what the window does once built, read from
// the environment. Empty in a build made for users, which reads none of them.
std::function<void(Interface&)> DevelopmentStartOptions();

}  // namespace norvale::client

#pragma once

// Boost 1.74's asio/awaitable.hpp uses std::exchange without including
// <utility>; every translation unit that includes Asio includes this first.
#include <utility>

#include "platform/system_proxy.h"

namespace norvale::platform {

// libcurl reads https_proxy and no_proxy itself.
std::optional<ProxySetting> SystemProxy() { return std::nullopt; }

}  // namespace norvale::platform

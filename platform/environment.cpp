/*
 * Narrows EnvironmentValue so that unset, empty and blank variables all give nothing; a value that
 * passes keeps its outer spaces, since Trim serves only the test.
 */
#include "platform/environment.h"

#include "common/utf8.h"

namespace norvale::platform {

std::optional<std::string> NonBlankEnvironmentValue(std::string_view name) {
    std::optional<std::string> value = EnvironmentValue(name);
    if (!value || Trim(*value).empty()) return std::nullopt;
    return value;
}

}  // namespace norvale::platform

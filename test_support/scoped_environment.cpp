/*
 * Swaps an environment variable for a scope: previous_ is read before the constructor body
 * overwrites it, and absence is restored as absence.
 */
#include "test_support/scoped_environment.h"

#include "platform/environment.h"

namespace norvale::test_support {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(platform::EnvironmentValue(name_)) {
    platform::SetEnvironmentValue(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { platform::SetEnvironmentValue(name_, previous_); }

}  // namespace norvale::test_support

#pragma once

#include <optional>
#include <string>

namespace norvale::test_support {

// Sets (or, given nothing, removes) an environment variable of this process
// and puts the old value back when the object goes. Children started meanwhile
// inherit the value; other threads must not read the environment meanwhile.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace norvale::test_support

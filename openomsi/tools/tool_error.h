#pragma once

#include <stdexcept>

namespace norvale::openomsi {

// A failure of a console tool, carrying the French text shown after "ECHEC : ".
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace norvale::openomsi

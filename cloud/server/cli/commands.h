#pragma once

#include <string>
#include <vector>

namespace norvale::server::cli {

// norvale-cloud's command line: `norvale-cloud COMMAND [OPTIONS]`. Exit codes:
// 0 done, 1 failure (a French message on standard error), 2 usage error.
int Main(const std::vector<std::string>& args);

}  // namespace norvale::server::cli

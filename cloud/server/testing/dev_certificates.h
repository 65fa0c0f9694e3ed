#pragma once

#include <filesystem>

namespace norvale::server::testing {

// Development certificates (norvale-cloud dev-cert), made once per process.
struct DevCertificates {
    std::filesystem::path ca;
    std::filesystem::path cert;
    std::filesystem::path key;
};
const DevCertificates& SharedDevCertificates();

}  // namespace norvale::server::testing

/*
 * Writes development certificates into a temporary directory on the first call, then returns the
 * same three paths for the rest of the process.
 */
#include "cloud/server/testing/dev_certificates.h"

#include "cloud/server/cli/dev_cert.h"
#include "cloud/server/testing/temp_dir.h"

namespace norvale::server::testing {

const DevCertificates& SharedDevCertificates() {
    static const TempDir dir;
    static const DevCertificates certificates = [] {
        cli::WriteDevCertificates(dir.Path(), false);
        return DevCertificates{dir.Path() / "ca.pem", dir.Path() / "cert.pem", dir.Path() / "key.pem"};
    }();
    return certificates;
}

}  // namespace norvale::server::testing

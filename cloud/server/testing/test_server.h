#pragma once

// Support for tests that need a real Cloud Worker: norvale::cloud_server_testing.
// A test (of this module or another) starts the server in its own process
// (InProcessServer) or as the real norvale-cloud executable (ServerProcess),
// each on 127.0.0.1 with an ephemeral port, a temporary database and a
// certificate of the process's test authority, and talks to it over HTTPS
// (HttpsClient). Failures throw std::runtime_error; nothing here depends on a
// test framework.

#include "cloud/server/testing/https_client.h"
#include "cloud/server/testing/in_process_server.h"
#include "cloud/server/testing/raw_tls_connection.h"
#include "cloud/server/testing/server_process.h"
#include "test_support/scratch_folder.h"
#include "test_support/test_certificate_authority.h"

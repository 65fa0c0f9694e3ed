#pragma once

#include <string>

namespace norvale::cloud::testing {

// A throw-away certificate authority and a server certificate for 127.0.0.1
// and localhost signed by it (P-256, valid for a day), generated with OpenSSL
// into a private temporary folder that is removed with the object.
class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& CaFile() const { return caFile_; }      // PEM: the CA to trust
    const std::string& CertFile() const { return certFile_; }  // PEM: the server certificate
    const std::string& KeyFile() const { return keyFile_; }    // PEM: the server key
    const std::string& Folder() const { return dir_; }

private:
    std::string dir_;
    std::string caFile_;
    std::string certFile_;
    std::string keyFile_;
};

}  // namespace norvale::cloud::testing

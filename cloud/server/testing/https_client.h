#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "cloud/server/http/message.h"

namespace norvale::server::testing {

using http::Json;

// A blocking HTTPS client (libcurl) that trusts one CA file and keeps its
// connection alive between calls. One per thread.
class HttpsClient {
public:
    struct Answer {
        long status = 0;  // 0: no answer (connection or TLS failure)
        std::string body;
        std::string contentType;
        std::map<std::string, std::string> headers;  // names in lower case
        Json json;                                   // the body when it is a JSON value, else discarded
        std::string error;                           // libcurl's text when status is 0

        std::string Erreur() const;  // json["erreur"] or empty
    };

    HttpsClient(std::string origin, const std::filesystem::path& caFile);
    ~HttpsClient();
    HttpsClient(HttpsClient&&) noexcept;
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    Answer Get(const std::string& path, const std::string& token = "");
    Answer Post(const std::string& path, const Json& body, const std::string& token = "");
    Answer Send(const std::string& method, const std::string& path, const std::string& body,
                const std::string& contentType, const std::string& token);
    // POST /api/login; the token, or std::runtime_error carrying the answer.
    std::string SignIn(const std::string& identifiant, const std::string& password);

    // Connects from this local address (a loopback address other than
    // 127.0.0.1 stands for another client machine).
    void BindLocalAddress(const std::string& address);
    // Sends this header line ("Name: value") with every request from now on.
    void AddHeader(const std::string& line);

    // Limits the TLS versions offered (libcurl's CURL_SSLVERSION_* values).
    void RestrictTls(long minVersion, long maxVersion);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace norvale::server::testing

/*
 * Sends HTTPS requests through one libcurl easy handle and returns status, headers, body and
 * parsed JSON as a value. Get, Post and SignIn all go through Send, which resets the handle and
 * sets its options again from Impl, so RestrictTls, BindLocalAddress and AddHeader act on the
 * requests sent after them. A failed transfer comes back as error text in the answer, whereas
 * SignIn throws. The handle is shared by these calls, so a client must serve one thread at a time.
 */
#include "cloud/server/testing/https_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "common/ascii.h"

namespace norvale::server::testing {

namespace {

std::once_flag curlInit;

// libcurl may deliver the body in several chunks, hence the append; returning a count other than
// the one received would abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Receives one header line per call. "Content-Type: text/html\r\n" is stored as "content-type"
// with "text/html"; a status line without a colon is skipped, and a repeated name keeps its last
// value.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        name = AsciiLower(name);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        (*headers)[name] = value;
    }
    return size * count;
}

}  // namespace

// Empty unless the body parsed as an object; the contains test must come first, as the const
// operator[] needs an existing key.
std::string HttpsClient::Answer::Erreur() const {
    if (json.is_object() && json.contains("erreur") && json["erreur"].is_string()) return json["erreur"];
    return {};
}

struct HttpsClient::Impl {
    std::string origin;
    std::string caFile;
    CURL* curl = nullptr;
    long minTls = CURL_SSLVERSION_TLSv1_2;
    long maxTls = CURL_SSLVERSION_MAX_DEFAULT;
    std::string localInterface;  // "host!ADDRESS", empty: the system's choice
    std::vector<std::string> extraHeaders;
};

HttpsClient::HttpsClient(std::string origin, const std::filesystem::path& caFile) : impl_(std::make_unique<Impl>()) {
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    impl_->origin = std::move(origin);
    impl_->caFile = caFile.string();
    impl_->curl = curl_easy_init();
    if (!impl_->curl) throw std::runtime_error("curl_easy_init failed");
}

// A moved-from client has a null impl_, hence the first test.
HttpsClient::~HttpsClient() {
    if (impl_ && impl_->curl) curl_easy_cleanup(impl_->curl);
}

HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;

void HttpsClient::RestrictTls(long minVersion, long maxVersion) {
    impl_->minTls = minVersion;
    impl_->maxTls = maxVersion;
}

// The "host!" prefix makes libcurl read the value as an address or host name, never as an
// interface name.
void HttpsClient::BindLocalAddress(const std::string& address) { impl_->localInterface = "host!" + address; }

void HttpsClient::AddHeader(const std::string& line) { impl_->extraHeaders.push_back(line); }

HttpsClient::Answer HttpsClient::Send(const std::string& method, const std::string& path, const std::string& body,
                                      const std::string& contentType, const std::string& token) {
    CURL* c = impl_->curl;
    // Drops the previous request's options but keeps open connections for reuse.
    curl_easy_reset(c);
    Answer answer;
    const std::string url = impl_->origin + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, impl_->caFile.c_str());
    // libcurl takes both bounds in one value, so maxTls must be a CURL_SSLVERSION_MAX_ constant.
    curl_easy_setopt(c, CURLOPT_SSLVERSION, impl_->minTls | impl_->maxTls);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (!impl_->localInterface.empty()) curl_easy_setopt(c, CURLOPT_INTERFACE, impl_->localInterface.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer.headers);
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    if (!contentType.empty()) headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
    // An empty value removes the header, so larger bodies are sent without waiting for a 100
    // Continue.
    headers = curl_slist_append(headers, "Expect:");
    for (const auto& line : impl_->extraHeaders) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        // libcurl keeps only the pointer, so body must outlive the transfer; the explicit size
        // lets it contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        answer.error = curl_easy_strerror(rc);
        return answer;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    if (const auto found = answer.headers.find("content-type"); found != answer.headers.end()) {
        answer.contentType = found->second;
    }
    // With exceptions off, a body that isn't JSON yields a discarded value, for which is_object()
    // is false.
    answer.json = Json::parse(answer.body, nullptr, false);
    return answer;
}

HttpsClient::Answer HttpsClient::Get(const std::string& path, const std::string& token) {
    return Send("GET", path, "", "", token);
}

HttpsClient::Answer HttpsClient::Post(const std::string& path, const Json& body, const std::string& token) {
    return Send("POST", path, body.dump(), "application/json; charset=utf-8", token);
}

std::string HttpsClient::SignIn(const std::string& identifiant, const std::string& password) {
    const auto a = Post("/api/login", Json{{"identifiant", identifiant}, {"mot_de_passe", password}});
    if (a.status != 200 || !a.json.is_object() || !a.json.contains("token")) {
        throw std::runtime_error("sign-in of " + identifiant + " failed: " + std::to_string(a.status) + " " + a.body +
                                 a.error);
    }
    return a.json["token"];
}

}  // namespace norvale::server::testing

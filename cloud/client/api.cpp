#include "cloud/client/api.h"

#include <openssl/crypto.h>

#include "cloud/client/cloud_settings.h"
#include "cloud/client/https_transport.h"
#include "cloud/client/routes.h"
#include "common/protocol.h"
#include "common/utf8.h"

namespace norvale::cloud {

namespace {

// An error body is parsed only when shorter than 8192 characters, and its
// "erreur" text shown only up to 250.
constexpr std::size_t kMaxErrorBodyChars = 8191;
constexpr std::size_t kMaxErrorBodyBytes = 3 * kMaxErrorBodyChars;
constexpr std::size_t kMaxDetailChars = 250;

std::string ErrorDetail(const std::string& body) {
    try {
        if (Utf16Length(body) > kMaxErrorBodyChars) return {};
        std::string detail = Val(ReadRecord(body), "erreur");
        if (Utf16Length(detail) > kMaxDetailChars) return {};
        return detail;
    } catch (...) {
        // An unreadable error body only costs the detail.
        return {};
    }
}

// The serialised sign-in body holds the password: wipe it once sent.
struct BodyWiper {
    std::optional<std::string>& body;
    ~BodyWiper() {
        if (body && !body->empty()) OPENSSL_cleanse(body->data(), body->size());
    }
};

}  // namespace

ApiSettings ApiSettings::FromEnvironment() {
    ApiSettings s;
    s.origin = CloudOrigin();
    s.caBundle = CloudCaBundle();
    return s;
}

Record Api(const ApiSettings& settings, std::string_view route, std::optional<std::string_view> token,
           const std::optional<Record>& login) {
    const CallClass callClass = ClassifyCall(route, login.has_value());
    if (callClass == CallClass::Refused) throw RouteRefusedError();
    if (callClass != CallClass::SignIn && (!token || !protocol::IsSessionToken(*token))) throw ApiError(401);

    HttpsRequest request;
    request.url = settings.origin + std::string(route);
    request.method = callClass == CallClass::Read ? "GET" : "POST";
    request.caBundle = settings.caBundle;
    request.answerTimeout = settings.answerTimeout;
    request.stallTimeout = settings.streamTimeout;
    request.headers.emplace_back("Accept: application/json");
    if (callClass != CallClass::SignIn)
        request.headers.push_back("Authorization: " + std::string(protocol::kBearerPrefix) + std::string(*token));
    const BodyWiper wiper{request.body};
    if (callClass == CallClass::SignIn || callClass == CallClass::Write) {
        request.headers.emplace_back("Content-Type: application/json; charset=utf-8");
        request.body = WriteJson(*login);
    }

    HttpsAnswer answer;
    try {
        answer = HttpsReadAnswer(request, [callClass](int status) -> std::optional<std::size_t> {
            if (status >= 200 && status < 300) return kMaxAnswerBytes;
            // Only a refused write's error body is read, for its "erreur" text.
            if (status >= 400 && callClass == CallClass::Write) return kMaxErrorBodyBytes;
            return std::nullopt;  // a redirect, or an error body nobody will read
        });
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // The transport could not even be set up (a malformed origin, say):
        // for the caller that is a Cloud that cannot be reached.
        throw ApiError(0);
    }

    const int status = answer.outcome.status;
    if (status == 0) throw ApiError(0);
    if (status < 200 || (status >= 300 && status < 400)) throw ApiError(status);
    if (status < 300) {
        if (answer.tooLarge) throw JsonReadError("Réponse JSON trop volumineuse.");
        // A body cut off by a stall or a lost connection is no answer.
        if (answer.outcome.failure != HttpsFailure::None) throw ApiError(0);
        return ReadRecord(answer.body);
    }
    const bool bodyRead =
        callClass == CallClass::Write && answer.outcome.failure == HttpsFailure::None && !answer.tooLarge;
    throw ApiError(status, bodyRead ? ErrorDetail(answer.body) : std::string());
}

Record Api(std::string_view route, std::optional<std::string_view> token, const std::optional<Record>& login) {
    return Api(ApiSettings::FromEnvironment(), route, token, login);
}

}  // namespace norvale::cloud

#include "cloud/client/engine_call.h"

#include <openssl/crypto.h>

#include "cloud/client/api.h"
#include "cloud/client/https_transport.h"
#include "common/protocol.h"
#include "common/utf8.h"

namespace norvale::cloud {

namespace {

// The root container and five levels below it, as the engine's bodies were
// always written; anything deeper would have been flattened to text there, so
// it is refused here instead of being sent half-written.
constexpr int kMaxBodyNesting = 5;

bool NestedWithin(const nlohmann::ordered_json& j, int level) {
    if (!j.is_structured()) return true;
    if (level > kMaxBodyNesting) return false;
    for (const auto& element : j)
        if (!NestedWithin(element, level + 1)) return false;
    return true;
}

class EngineReader : public HttpsReceiver {
public:
    bool OnHeaders(int status, std::optional<std::uint64_t> contentLength) override {
        if (status < 200 || status >= 300) return false;  // a failure: its body is of no use
        if (contentLength && *contentLength > kMaxAnswerBytes) {
            tooLarge_ = true;
            return false;
        }
        return true;
    }
    bool OnBody(std::string_view bytes) override {
        if (bytes.size() > kMaxAnswerBytes - body_.size()) {
            tooLarge_ = true;
            return false;
        }
        body_.append(bytes);
        return true;
    }
    const std::string& Body() const { return body_; }
    bool TooLarge() const { return tooLarge_; }

private:
    std::string body_;
    bool tooLarge_ = false;
};

class CurlEngineCall final : public EngineCall {
public:
    explicit CurlEngineCall(EngineCallSettings settings) : settings_(std::move(settings)) {}
    ~CurlEngineCall() override { CurlEngineCall::ForgetToken(); }
    CurlEngineCall(const CurlEngineCall&) = delete;
    CurlEngineCall& operator=(const CurlEngineCall&) = delete;

    nlohmann::ordered_json Request(std::string_view route, const nlohmann::ordered_json* body) override {
        const std::string method = body != nullptr ? "POST" : "GET";
        const std::string what = method + " " + std::string(route);

        HttpsRequest request;
        request.url = settings_.origin + std::string(route);
        request.method = method;
        request.caBundle = settings_.caBundle;
        request.answerTimeout = settings_.timeout;
        request.stallTimeout = std::chrono::milliseconds(0);
        request.totalTimeout = settings_.timeout;
        request.headers.emplace_back("Accept: application/json");
        if (!settings_.token.empty()) {
            if (!protocol::IsSessionToken(settings_.token, protocol::TokenLetters::EitherCase))
                throw EngineCallError(0, "Session invalide.");
            request.headers.push_back("Authorization: " + std::string(protocol::kBearerPrefix) + settings_.token);
        }
        if (body != nullptr) {
            if (!NestedWithin(*body, 0))
                throw EngineCallError(0, "Requete " + what + " refusee : corps JSON imbrique sur plus de 5 niveaux.");
            request.headers.emplace_back("Content-Type: application/json; charset=utf-8");
            request.body = body->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        }

        const HeaderWiper wiper{request};
        EngineReader reader;
        HttpsOutcome outcome;
        try {
            outcome = HttpsPerform(request, reader);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            throw EngineCallError(0, "Cloud injoignable (" + what + ") : " + e.what());
        }

        if (outcome.status == 0) {
            const std::string reason = outcome.failure == HttpsFailure::TimedOut
                                           ? "delai de " + std::to_string(settings_.timeout.count()) + " ms depasse"
                                           : outcome.detail;
            throw EngineCallError(0, "Cloud injoignable (" + what + ") : " + reason);
        }
        if (outcome.status < 200 || outcome.status >= 300)
            throw EngineCallError(outcome.status,
                                  "Reponse Cloud HTTP " + std::to_string(outcome.status) + " (" + what + ").");
        if (reader.TooLarge()) throw EngineCallError(0, "Reponse Cloud trop volumineuse (" + what + ").");
        if (outcome.failure != HttpsFailure::None)
            throw EngineCallError(0, "Reponse Cloud interrompue (" + what + ") : " +
                                         (outcome.failure == HttpsFailure::TimedOut
                                              ? "delai de " + std::to_string(settings_.timeout.count()) + " ms depasse"
                                              : outcome.detail));
        if (IsBlank(reader.Body())) return nlohmann::ordered_json::object();
        try {
            return nlohmann::ordered_json::parse(reader.Body());
        } catch (const nlohmann::json::exception&) {
            throw EngineCallError(0, "Reponse Cloud illisible (" + what + ") : JSON invalide.");
        }
    }

    void ForgetToken() override {
        if (!settings_.token.empty()) OPENSSL_cleanse(settings_.token.data(), settings_.token.size());
        settings_.token.clear();
    }

private:
    // The Authorization header holds a copy of the token.
    struct HeaderWiper {
        HttpsRequest& request;
        ~HeaderWiper() {
            for (auto& h : request.headers) OPENSSL_cleanse(h.data(), h.size());
        }
    };

    EngineCallSettings settings_;
};

}  // namespace

EngineCallError::EngineCallError(int httpCode, const std::string& message)
    : std::runtime_error(protocol::MaskBearer(message)), httpCode_(httpCode) {}

std::unique_ptr<EngineCall> MakeEngineCall(EngineCallSettings settings) {
    return std::make_unique<CurlEngineCall>(std::move(settings));
}

}  // namespace norvale::cloud

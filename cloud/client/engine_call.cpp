/*
 * Sends the engine's JSON requests to the Cloud over HTTPS, behind the engine::EngineCall
 * interface that MakeEngineCall returns. UseToken stores a session token, which Request sends as a
 * bearer header until ForgetToken or the destructor wipes it. Request checks token and body depth
 * before sending, then turns a 2xx JSON answer into a Record; transport, status and parsing
 * failures become EngineCallError, carrying the HTTP status for an answer outside 2xx and 0
 * otherwise.
 */
#include "cloud/client/engine_call.h"

#include <openssl/crypto.h>

#include "cloud/client/api.h"
#include "cloud/client/https_transport.h"
#include "common/protocol.h"
#include "common/record/record_json.h"

namespace norvale::cloud {

namespace {

using engine::EngineCallError;

// The root container and five levels below it, as the engine's bodies were
// always written; anything deeper would have been flattened to text there, so
// it is refused here instead of being sent half-written.
constexpr int kMaxBodyNesting = 5;

bool NestedWithin(const Value& value, int level);

bool NestedWithin(const Record& record, int level) {
    // The root is level 0, so a container at level 5 passes and one at level 6 fails; stopping
    // there also bounds the recursion.
    if (level > kMaxBodyNesting) return false;
    for (const auto& [key, value] : record)
        if (!NestedWithin(value, level + 1)) return false;
    return true;
}

bool NestedWithin(const Value& value, int level) {
    // The level is passed on unchanged because the Record overload does its own check. A text or
    // number at level 6 still passes, being no container.
    if (const Record* record = value.AsRecord()) return NestedWithin(*record, level);
    if (const List* list = value.AsList()) {
        if (level > kMaxBodyNesting) return false;
        for (const Value& element : *list)
            if (!NestedWithin(element, level + 1)) return false;
    }
    return true;
}

class CurlEngineCall final : public engine::EngineCall {
public:
    explicit CurlEngineCall(EngineCallSettings settings) : settings_(std::move(settings)) {}
    ~CurlEngineCall() override { CurlEngineCall::ForgetToken(); }
    CurlEngineCall(const CurlEngineCall&) = delete;
    CurlEngineCall& operator=(const CurlEngineCall&) = delete;

    Record Request(std::string_view route, const Record* body) override {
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
        // An empty token is allowed and sends no Authorization header; a malformed one ends the
        // call before anything is sent.
        if (!token_.empty()) {
            if (!protocol::IsSessionToken(token_, protocol::TokenLetters::EitherCase))
                throw EngineCallError(0, "Session invalide.");
            request.headers.push_back("Authorization: " + std::string(protocol::kBearerPrefix) + token_);
        }
        if (body != nullptr) {
            if (!NestedWithin(*body, 0))
                throw EngineCallError(0, "Requete " + what + " refusee : corps JSON imbrique sur plus de 5 niveaux.");
            request.headers.emplace_back("Content-Type: application/json; charset=utf-8");
            request.body = WriteJson(*body);
        }

        // Declared after the last header is added and destroyed before request, so it wipes the
        // headers on return and on a throw from here on.
        const HeaderWiper wiper{request};
        HttpsAnswer answer;
        try {
            // A failure's body is of no use to the engine: only a 2xx body is read.
            answer = HttpsReadAnswer(request, [](int status) -> std::optional<std::size_t> {
                if (status >= 200 && status < 300) return kMaxAnswerBytes;
                return std::nullopt;
            });
        } catch (const std::bad_alloc&) {
            // bad_alloc is also a std::exception: without this clause the next one would report
            // exhausted memory as an unreachable Cloud.
            throw;
        } catch (const std::exception& e) {
            throw EngineCallError(0, "Cloud injoignable (" + what + ") : " + e.what());
        }

        const HttpsOutcome& outcome = answer.outcome;
        // The order matters: a 503 keeps its status although its body is not read, while a 200
        // whose body was cut off gives code 0 and never reaches ReadRecord.
        if (outcome.status == 0) throw EngineCallError(0, "Cloud injoignable (" + what + ") : " + Reason(outcome));
        if (outcome.status < 200 || outcome.status >= 300)
            throw EngineCallError(outcome.status,
                                  "Reponse Cloud HTTP " + std::to_string(outcome.status) + " (" + what + ").");
        if (answer.tooLarge) throw EngineCallError(0, "Reponse Cloud trop volumineuse (" + what + ").");
        if (outcome.failure != HttpsFailure::None)
            throw EngineCallError(0, "Reponse Cloud interrompue (" + what + ") : " + Reason(outcome));
        try {
            return ReadRecord(answer.body);
        } catch (const JsonReadError&) {
            throw EngineCallError(0, "Reponse Cloud illisible (" + what + ") : JSON invalide.");
        }
    }

    void UseToken(const std::string& token) override {
        // Assigning may free the old buffer, so the previous token is wiped first.
        CurlEngineCall::ForgetToken();
        token_ = token;
    }

    void ForgetToken() override {
        // clear() alone resets the length and can leave the characters in memory, so the wipe
        // comes before it.
        if (!token_.empty()) OPENSSL_cleanse(token_.data(), token_.size());
        token_.clear();
    }

private:
    // The Authorization header holds a copy of the token.
    struct HeaderWiper {
        HttpsRequest& request;
        ~HeaderWiper() {
            for (auto& h : request.headers) OPENSSL_cleanse(h.data(), h.size());
        }
    };

    std::string Reason(const HttpsOutcome& outcome) const {
        // A timeout setting of 10000 gives "delai de 10000 ms depasse"; other failures use the
        // transport's own detail.
        return outcome.failure == HttpsFailure::TimedOut
                   ? "delai de " + std::to_string(settings_.timeout.count()) + " ms depasse"
                   : outcome.detail;
    }

    EngineCallSettings settings_;
    std::string token_;
};

}  // namespace

std::unique_ptr<engine::EngineCall> MakeEngineCall(EngineCallSettings settings) {
    return std::make_unique<CurlEngineCall>(std::move(settings));
}

}  // namespace norvale::cloud

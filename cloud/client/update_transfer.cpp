#include "cloud/client/update_transfer.h"

#include "cloud/client/cloud_settings.h"

namespace norvale::cloud {

namespace {

class LimitedReader : public HttpsReceiver {
public:
    explicit LimitedReader(std::size_t limit) : limit_(limit) {}

    bool OnHeaders(int status, std::optional<std::uint64_t> contentLength) override {
        if (status < 200 || status >= 300) return false;
        if (contentLength && *contentLength > limit_) {
            tooLarge_ = true;
            return false;
        }
        return true;
    }
    bool OnBody(std::string_view bytes) override {
        if (bytes.size() > limit_ - body_.size()) {
            tooLarge_ = true;
            return false;
        }
        body_.append(bytes);
        return true;
    }

    std::string TakeBody() { return std::move(body_); }
    bool TooLarge() const { return tooLarge_; }

private:
    std::size_t limit_;
    std::string body_;
    bool tooLarge_ = false;
};

}  // namespace

HttpsRequest UpdateRequest(std::string address) {
    HttpsRequest request;
    request.url = std::move(address);
    request.method = "GET";
    request.answerTimeout = std::chrono::milliseconds(15000);
    request.stallTimeout = std::chrono::milliseconds(15000);
    request.caBundle = CloudCaBundle();
    return request;
}

std::string TransferFailureText(const HttpsOutcome& outcome) {
    if (outcome.status >= 400)
        return "Le serveur distant a retourné une erreur : (" + std::to_string(outcome.status) + ").";
    switch (outcome.failure) {
        case HttpsFailure::TimedOut:
            return "L’opération a expiré.";
        case HttpsFailure::Resolve:
            return "Le nom distant n’a pas pu être résolu.";
        case HttpsFailure::Connect:
            return "Impossible de se connecter au serveur distant.";
        case HttpsFailure::Tls:
            return "Impossible d’établir une relation de confiance pour le canal sécurisé SSL/TLS.";
        case HttpsFailure::None:
        case HttpsFailure::Stopped:
        case HttpsFailure::Transfer:
            break;
    }
    return "La connexion sous-jacente a été fermée : une erreur inattendue s’est produite.";
}

ReleaseAnswer ReadReleaseBytes(const HttpsRequest& request, std::size_t limit) {
    LimitedReader reader(limit);
    HttpsOutcome outcome;
    try {
        outcome = HttpsPerform(request, reader);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw UpdateTransferError("Impossible de se connecter au serveur distant.");
    }
    if (reader.TooLarge()) throw UpdateTransferError("Réponse de mise à jour trop volumineuse.");
    if (outcome.status == 0 || outcome.status >= 400) throw UpdateTransferError(TransferFailureText(outcome));
    ReleaseAnswer answer;
    answer.status = outcome.status;
    if (outcome.status >= 200 && outcome.status < 300) {
        // A body cut short by a stall or a lost connection is no catalogue.
        if (outcome.failure != HttpsFailure::None) throw UpdateTransferError(TransferFailureText(outcome));
        answer.body = reader.TakeBody();
    }
    return answer;
}

}  // namespace norvale::cloud

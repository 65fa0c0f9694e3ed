/*
 * Prepares the update checker's HTTPS request and turns the transport's result into either a 2xx
 * answer or an UpdateTransferError with a French message. ReadReleaseBytes runs the exchange and
 * judges it in a fixed order: size, then status, then transport failure. TransferFailureText words
 * the last two.
 */
#include "cloud/client/update_transfer.h"

#include "cloud/client/cloud_settings.h"

namespace norvale::cloud {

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
    const int status = outcome.status;
    // The status goes before the kind of failure: 503 gives this text even if the transfer also
    // broke off, and 302 gives the next one. A status of 0 or 2xx falls through to the switch.
    if (status >= 400) return "Le serveur distant a retourné une erreur : (" + std::to_string(status) + ").";
    if (status != 0 && (status < 200 || status >= 300))
        return "Le serveur distant a retourné une réponse inattendue : (" + std::to_string(status) + ").";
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
    HttpsAnswer answer;
    try {
        answer = HttpsReadAnswer(request, [limit](int status) -> std::optional<std::size_t> {
            if (status >= 200 && status < 300) return limit;
            return std::nullopt;
        });
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // Gives callers one exception type to handle, with status 0; only running out of memory
        // passes through unchanged.
        throw UpdateTransferError(0, "Impossible de se connecter au serveur distant.");
    }
    const HttpsOutcome& outcome = answer.outcome;
    // Tested before the status, which can be 200 here; the caller gets 0 instead.
    if (answer.tooLarge) throw UpdateTransferError(0, "Réponse de mise à jour trop volumineuse.");
    if (outcome.status < 200 || outcome.status >= 300)
        throw UpdateTransferError(outcome.status, TransferFailureText(outcome));
    // A body cut short by a stall or a lost connection is no catalogue.
    if (outcome.failure != HttpsFailure::None) throw UpdateTransferError(0, TransferFailureText(outcome));
    return ReleaseAnswer{outcome.status, std::move(answer.body)};
}

}  // namespace norvale::cloud

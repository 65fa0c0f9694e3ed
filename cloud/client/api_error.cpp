/*
 * Builds the failure texts once, in the constructors, and hands them to the base exceptions.
 */
#include "cloud/client/api_error.h"

namespace norvale::cloud {

std::string ApiError::MessageFor(int status, std::string_view detail) {
    if (status == 0) return "Cloud indisponible ou délai dépassé.";
    std::string message = "Réponse Cloud : HTTP " + std::to_string(status) + ".";
    if (!detail.empty()) {
        message += ' ';
        message += detail;
    }
    return message;
}

// MessageFor is static, so it can run here before the CloudError base exists.
ApiError::ApiError(int status, std::string_view detail) : CloudError(status, MessageFor(status, detail)) {}

RouteRefusedError::RouteRefusedError() : std::runtime_error("Route non autorisée.") {}

}  // namespace norvale::cloud

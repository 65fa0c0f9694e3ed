#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client/api_error.h"
#include "common/record/record.h"
#include "common/record/record_json.h"

namespace norvale::cloud {

// Where and how Api reaches the Cloud Worker.
struct ApiSettings {
    std::string origin;                              // "https://host[:port]"
    std::string caBundle;                            // extra CA file for a development server; empty: system store
    std::chrono::milliseconds answerTimeout{10000};  // connection, sending, status and headers
    std::chrono::milliseconds streamTimeout{10000};  // each read or write of a body

    // CloudOrigin() and CloudCaBundle() with the standard time-outs.
    static ApiSettings FromEnvironment();
};

// Answers longer than this many bytes are refused without being read further:
// their text is surely over kMaxJsonLength characters.
inline constexpr std::size_t kMaxAnswerBytes = 3 * kMaxJsonLength + 3;

// The client's one exchange with the Cloud Worker: route (path and query),
// the session token (none for the sign-in) and the body (the sign-in's
// credentials or a write's record). Blocks: call it on a worker thread.
//
// "/api/login" with a body signs in (POST, no bearer); "/api/logout" without
// one signs out (POST, bearer, empty body); a body on a write route is a write
// (POST); no body on a read route, or on the logbook route, is a read (GET).
// Never retries and never follows a redirect.
//
// Throws:
//  - RouteRefusedError ("Route non autorisée.") for any other call, before
//    anything is sent;
//  - ApiError 401 when a token is needed and absent or malformed, before
//    anything is sent;
//  - ApiError 0 when no answer arrived in time (or the connection or TLS
//    failed), and ApiError with the status for an answer outside 2xx; only a
//    refused write's message carries the answer's "erreur" text (1 to 250
//    characters, from an error body under 8192 characters);
//  - JsonReadError for a 2xx answer that is not JSON or is too long.
// A 2xx answer that is a JSON object gives its record; an empty answer or
// any other JSON value gives an empty record.
Record Api(const ApiSettings& settings, std::string_view route, std::optional<std::string_view> token,
           const std::optional<Record>& login = std::nullopt);

// The same with ApiSettings::FromEnvironment().
Record Api(std::string_view route, std::optional<std::string_view> token,
           const std::optional<Record>& login = std::nullopt);

}  // namespace norvale::cloud

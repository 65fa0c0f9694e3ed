#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "cloud/client/https_transport.h"

namespace norvale::cloud {

// The update checker's request to an address (the release catalogue or a
// release download): GET, TLS 1.2 only, no redirect followed, 15 s to obtain
// the answer, 15 s for each read of its body, the platform's certificate
// checks plus the development CA file (NORVALE_CA_BUNDLE).
HttpsRequest UpdateRequest(std::string address);

// A failed update transfer. The message is the text shown after
// "Mise à jour impossible : ".
class UpdateTransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ReleaseAnswer {
    int status = 0;
    std::string body;  // read only for a 2xx answer
};

// Sends the request and reads a 2xx answer's body whole, failing with
// "Réponse de mise à jour trop volumineuse." as soon as the body would pass
// limit bytes. A status below 200 or from 300 to 399 comes back with its body
// unread (the caller decides what it means). A status of 400 or more, no
// answer in time, or a connection, name or TLS failure throws
// UpdateTransferError with the platform's message (TransferFailureText).
ReleaseAnswer ReadReleaseBytes(const HttpsRequest& request, std::size_t limit);

// The platform's message for an exchange that failed, in French: the status of
// an answer of 400 or more, else the kind of transport failure.
std::string TransferFailureText(const HttpsOutcome& outcome);

}  // namespace norvale::cloud

#pragma once

#include <cstddef>
#include <string>

#include "cloud/client/https_transport.h"
#include "common/cloud_error.h"

namespace norvale::cloud {

// The update checker's request to an address (the release catalogue or a
// release download): GET, TLS 1.2 only, no redirect followed, 15 s to obtain
// the answer, 15 s for each read of its body, the platform's certificate
// checks plus the development CA file (NORVALE_CA_BUNDLE).
HttpsRequest UpdateRequest(std::string address);

// A failed update transfer. The message is the text shown after
// "Mise à jour impossible : "; Status() is the answer's status, or 0 when no
// usable answer arrived (none at all, one cut short, one too large).
class UpdateTransferError : public CloudError {
public:
    UpdateTransferError(int status, const std::string& message) : CloudError(status, message) {}
};

struct ReleaseAnswer {
    int status = 0;  // a 2xx status
    std::string body;
};

// Sends the request and reads a 2xx answer's body whole. Everything else
// throws UpdateTransferError, as every Cloud caller reports a failed exchange:
//  - "Réponse de mise à jour trop volumineuse." (status 0) as soon as the body
//    would pass `limit` bytes;
//  - for any other status, the answer's status with the platform's message
//    (TransferFailureText): the caller tells a redirect, which is never
//    followed, from an error by Status();
//  - no answer in time, or a connection, name or TLS failure: status 0 and the
//    platform's message.
ReleaseAnswer ReadReleaseBytes(const HttpsRequest& request, std::size_t limit);

// The platform's message for an exchange that failed, in French: the status of
// an answer outside 2xx, else the kind of transport failure.
std::string TransferFailureText(const HttpsOutcome& outcome);

}  // namespace norvale::cloud

#pragma once

#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/client/api.h"
#include "common/record/record.h"

namespace norvale::client {

// An answer without a member the page needs as a list.
class IncompleteAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fails unless the member key of data is a list (an empty list will do).
void RequireList(const Record& data, std::string_view key);

// What one page reads: the fleet, then the page's own data.
struct LivePage {
    std::vector<Record> fleet;
    Record payload;
};

// The exchanges of one page's read, one after the other, with the token of
// the space shown: the administrator verification first in the
// administration space, the fleet, then the page's own route(s). Blocks:
// call it off the GUI thread. Throws cloud::ApiError, IncompleteAnswer,
// JsonReadError or RouteRefusedError.
LivePage ReadLivePage(const cloud::ApiSettings& api, bool administration, const QString& page,
                      const std::string& token);

// The fleet alone (the in-place fleet refresh).
std::vector<Record> ReadLiveFleet(const cloud::ApiSettings& api, bool administration, const std::string& token);

}  // namespace norvale::client

#include "cloud/server/store/schema.h"

#include <stdexcept>

namespace norvale::server::store {

Schema& Schema::Add(std::string domain, std::vector<Migration> migrations) {
    for (const auto& track : tracks_) {
        if (track.domain == domain) throw std::logic_error("schema domain added twice: " + domain);
    }
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        if (migrations[i].version != static_cast<int>(i) + 1) {
            throw std::logic_error("schema versions of " + domain + " must be 1, 2, 3...");
        }
    }
    tracks_.push_back({std::move(domain), std::move(migrations)});
    return *this;
}

}  // namespace norvale::server::store

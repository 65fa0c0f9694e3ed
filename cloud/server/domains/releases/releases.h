#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cloud/server/app/context.h"
#include "cloud/server/http/router.h"
#include "cloud/server/store/schema.h"
#include "cloud/server/store/store.h"
#include "common/release_signature.h"

namespace norvale::server::releases {

inline constexpr std::string_view kDefaultProduct = "norvale-windows-x64";

// One published launcher: what the update checker downloads and verifies.
struct Release {
    std::string product = std::string(kDefaultProduct);
    std::int64_t build = 0;
    std::string version;
    std::string notes;
    std::int64_t size = 0;
    std::string sha256;  // lower-case hexadecimal
    std::string url;
    std::int64_t publishedAt = 0;
    // The company's Ed25519 signature of SignedFields (hexadecimal), and the
    // end of its validity (Unix seconds); empty and 0 for an unsigned entry.
    std::string signature;
    std::int64_t expiresAt = 0;
};

// What the signature covers, as the catalogue route serves it.
SignedRelease SignedFields(const Release& release);

void AddReleaseSchema(store::Schema& schema);

// Reads the launcher file for its size and SHA-256 and checks every field the
// client will check: throws std::invalid_argument with a French text.
Release DescribeRelease(const std::filesystem::path& launcher, std::string product, std::int64_t build,
                        const std::string& version, std::string notes, std::string url);

// Inside a write. Refusal 409 when the product already has this build.
void Publish(store::Connection& c, const Release& release);

// The published release with the highest build of the product.
std::optional<Release> Latest(store::Connection& c, const std::string& product);

// GET /api/application/version: no session; 404 when nothing is published.
// "?product=…" selects another platform's catalogue.
void RegisterReleaseRoutes(http::Router& router, Context& ctx);

}  // namespace norvale::server::releases

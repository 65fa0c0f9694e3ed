#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What the driver engine, the client and the Cloud Worker agree on: the words
// and numbers one side writes and the other checks, kept in one place so that
// neither side can drift from the other.
namespace norvale::protocol {

// The status of a service, as the engine reports it and the Cloud stores and
// echoes it: unaccented and exact (each side compares them case ignored).
namespace status {
inline constexpr std::string_view kEnService = "En service";
inline constexpr std::string_view kEnPause = "En pause";
inline constexpr std::string_view kAVerifier = "A verifier";
inline constexpr std::string_view kDisponible = "Disponible";
inline constexpr std::string_view kAll[] = {kEnService, kEnPause, kAVerifier, kDisponible};
}  // namespace status

// Kilometres of a service. A report claims at most kReportStepKm beyond the
// confirmed total, rounded by RoundKm; the Cloud stores what it accepted and
// echoes it, and an echo within kKmTolerance of the claim confirms it (the
// tolerance also absorbs the binary noise of a decimal sent as a double).
inline constexpr double kReportStepKm = 0.4;
inline constexpr int kKmDecimals = 5;
inline constexpr double kKmTolerance = 0.000001;

// Rounds to `decimals` places with a half going to the even digit, the way the
// Windows side rounds: the value is scaled, rounded and scaled back, so a
// value whose scaled form is an exact half (0.000025 at five places) goes
// down to 0.00002 where rounding half away from zero would give 0.00003.
double RoundHalfEven(double value, int decimals);
// The one rounding of kilometres, on both sides: kKmDecimals places, RoundHalfEven.
double RoundKm(double km);

// Routes called by the engine and served by the Cloud.
inline constexpr std::string_view kRouteSynchronisation = "/api/conducteur/synchronisation";
inline constexpr std::string_view kRouteRecuperation = "/api/conducteur/recuperation";
inline constexpr std::string_view kRouteService = "/api/conducteur/service";
inline constexpr std::string_view kRouteTelemetrie = "/api/conducteur/telemetrie";
// Routes with their own rules in the client: the sign-in carries no bearer,
// the sign-out no body; the release catalogue is read without a session.
inline constexpr std::string_view kRouteLogin = "/api/login";
inline constexpr std::string_view kRouteLogout = "/api/logout";
inline constexpr std::string_view kRouteReleaseCatalogue = "/api/application/version";

// The form of a session token (and of the Cloud's link tokens, which share
// it): kTokenLength hexadecimal digits, issued in lower case. Nothing may
// follow, not even a line feed: it would end the header line it travels in.
inline constexpr std::size_t kTokenLength = 64;
enum class TokenLetters { LowerCase, EitherCase };
bool IsSessionToken(std::string_view token, TokenLetters letters = TokenLetters::LowerCase);

// The token travels as "Authorization: Bearer <token>". MaskBearer replaces
// every "Bearer" (any letter case) followed by white space and a run of
// non-space characters by "Bearer [MASQUE]", so no failure text shown or
// logged can carry a token.
inline constexpr std::string_view kBearerPrefix = "Bearer ";
std::string MaskBearer(std::string_view text);

}  // namespace norvale::protocol

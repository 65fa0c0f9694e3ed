/*
 * Pins the rules that decide which Cloud calls the client may make, and the texts of its API
 * errors. ClassifyCall sorts a route, together with whether it has a body, into a CallClass; one
 * test holds it and the two allow-lists against a single table, and another tries special routes
 * and near misses. Nothing here uses the network. A route added to or removed from an allow-list
 * must be changed in the table as well.
 */
#include "cloud/client/routes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "cloud/client/api_error.h"

namespace norvale::cloud {
namespace {

// Lets a failed comparison print a word instead of a bare enum value. The switch has no default
// label, so compilers that check enum switches can warn when a new class is not handled; the
// return after it covers values outside the enumerators.
const char* Name(CallClass c) {
    switch (c) {
        case CallClass::SignIn:
            return "sign-in";
        case CallClass::SignOut:
            return "sign-out";
        case CallClass::Write:
            return "write";
        case CallClass::Read:
            return "read";
        case CallClass::Refused:
            return "refused";
    }
    return "?";
}

// Every route the client may call, with whether it may be read and whether it
// may be written; that each exists on the Cloud Worker is checked against the
// Worker's own route index (routes_served_test.cpp).
TEST(Routes, AllowListsHoldExactlyTheTabledRoutes) {
    // Here read means a call without a body and write a call with one, and both are tried for each
    // row. A route with one flag must be refused the other way: "/api/me/mot-de-passe" is Refused
    // without a body and Write with one. Sign-in and sign-out have classes of their own and belong
    // to neither list, so they have no row.
    struct Row {
        const char* route;
        bool read;
        bool write;
    } rows[] = {
        {"/api/parc", true, false},
        {"/api/me", true, false},
        {"/api/me/profil", true, true},
        {"/api/me/mot-de-passe", false, true},
        {"/api/admin/verifier", true, false},
        {"/api/conducteur/statistiques", true, false},
        {"/api/conducteur/synchronisation", true, false},
        {"/api/conducteur/associations-personnelles", true, true},
        {"/api/signalements", true, true},
        {"/api/admin/signalements", true, false},
        {"/api/admin/signalements/traiter", false, true},
        {"/api/admin/conducteurs", true, true},
        {"/api/admin/conducteurs/envoyer-lien", false, true},
        {"/api/admin/conducteurs/etat", false, true},
        {"/api/admin/conducteurs/supprimer", false, true},
        {"/api/admin/administrateurs", true, true},
        {"/api/admin/administrateurs/envoyer-lien", false, true},
        {"/api/admin/administrateurs/etat", false, true},
        {"/api/admin/atelier", true, false},
        {"/api/admin/atelier/entree", false, true},
        {"/api/admin/atelier/sortie", false, true},
        {"/api/admin/interventions/historique", true, false},
        {"/api/admin/associations", true, true},
        {"/api/admin/associations/modifier", false, true},
        {"/api/admin/parc/ajouter", false, true},
        {"/api/admin/parc/modifier", false, true},
        {"/api/admin/carnet/operation", false, true},
        {"/api/admin/carnet/echeance", false, true},
        {"/api/admin/carnet/alertes-discord", false, true},
    };
    std::set<std::string_view> tabledReads;
    std::set<std::string_view> tabledWrites;
    for (const auto& r : rows) {
        EXPECT_EQ(ClassifyCall(r.route, false), r.read ? CallClass::Read : CallClass::Refused) << r.route;
        EXPECT_EQ(ClassifyCall(r.route, true), r.write ? CallClass::Write : CallClass::Refused) << r.route;
        if (r.read) tabledReads.insert(r.route);
        if (r.write) tabledWrites.insert(r.route);
    }
    // Nothing listed beyond the table, and nothing listed twice.
    EXPECT_EQ(std::set<std::string_view>(ReadRoutes().begin(), ReadRoutes().end()), tabledReads);
    EXPECT_EQ(std::set<std::string_view>(WriteRoutes().begin(), WriteRoutes().end()), tabledWrites);
    // A set drops duplicates, so the set comparisons alone would miss a repeated route. The table
    // holds 14 reads; if one were listed twice, the list would have 15 entries against a set of
    // 14.
    EXPECT_EQ(ReadRoutes().size(), tabledReads.size());
    EXPECT_EQ(WriteRoutes().size(), tabledWrites.size());
}

// The logbook route accepts three to seven ASCII digits: 123 and 1234567 pass, while 12 and
// 12345678 are refused. A route must match as a whole and in the same case, so a trailing newline,
// slash or extra parameter, or a leading space, is enough to refuse it.
TEST(Routes, ClassifiesEdgeCases) {
    // "/api/application/version" and "/api/conducteur/service" are refused here although other
    // tests call them. Those calls go through UpdateRequest and EngineCall, so their absence from
    // the allow-lists is intended to hold.
    struct Case {
        const char* route;
        bool body;
        CallClass expected;
    } cases[] = {
        {"/api/login", true, CallClass::SignIn},
        {"/api/login", false, CallClass::Refused},
        {"/api/logout", false, CallClass::SignOut},
        {"/api/logout", true, CallClass::Refused},
        {"/api/parc", true, CallClass::Refused},
        {"/api/admin/parc/ajouter", false, CallClass::Refused},
        {"/api/signalements", false, CallClass::Read},
        {"/api/signalements", true, CallClass::Write},
        {"/api/admin/carnet?numero=1234567", false, CallClass::Read},
        {"/api/admin/carnet?numero=123", false, CallClass::Read},
        {"/api/admin/carnet?numero=12", false, CallClass::Refused},
        {"/api/admin/carnet?numero=12345678", false, CallClass::Refused},
        {"/api/admin/carnet?numero=1234567", true, CallClass::Refused},
        {"/api/admin/carnet?numero=12a4", false, CallClass::Refused},
        {"/api/admin/carnet?numero=1234\n", false, CallClass::Refused},
        {"/api/admin/carnet?numero=\xD9\xA1\xD9\xA2\xD9\xA3", false, CallClass::Refused},  // Arabic-Indic digits
        {"/api/admin/carnet?numero=123&x=1", false, CallClass::Refused},
        {"/api/admin/carnet", false, CallClass::Refused},
        {"/API/parc", false, CallClass::Refused},
        {"/api/parc/", false, CallClass::Refused},
        {"/api/parc?x=1", false, CallClass::Refused},
        {" /api/parc", false, CallClass::Refused},
        {"/api/application/version", false, CallClass::Refused},
        {"/api/conducteur/service", true, CallClass::Refused},
        {"", false, CallClass::Refused},
    };
    for (const auto& c : cases) {
        // The body marker in the message tells apart rows that share a route, such as
        // "/api/signalements" with and without a body.
        EXPECT_STREQ(Name(ClassifyCall(c.route, c.body)), Name(c.expected)) << c.route << (c.body ? " + body" : "");
    }
}

TEST(ApiErrorMessage, StatusAndDetail) {
    // Status 0 has a fixed text and drops the detail, as the second row shows. Another status
    // gives its number, followed by a space and the detail if there is one, so 409 with a reason
    // ends in that reason while 401 with an empty detail ends after "HTTP 401.".
    struct Case {
        int status;
        const char* detail;
        const char* message;
    } cases[] = {
        {0, "", "Cloud indisponible ou délai dépassé."},
        {0, "ignoré", "Cloud indisponible ou délai dépassé."},
        {401, "", "Réponse Cloud : HTTP 401."},
        {409, "Bus déjà en service.", "Réponse Cloud : HTTP 409. Bus déjà en service."},
        {302, "", "Réponse Cloud : HTTP 302."},
    };
    for (const auto& c : cases) {
        const ApiError e(c.status, c.detail);
        EXPECT_EQ(e.Status(), c.status);
        EXPECT_STREQ(e.what(), c.message);
    }
    // A refused route has its own text, with no HTTP status in it.
    EXPECT_STREQ(RouteRefusedError().what(), "Route non autorisée.");
}

}  // namespace
}  // namespace norvale::cloud

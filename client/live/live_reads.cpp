/*
 * Fetches what a page shows from the Cloud, one blocking call after another, and checks the shape
 * of the answers. Both entry points share the fleet step; ReadLivePage then adds the page's own
 * route and copies the fleet's read time into that payload. A failed call or check throws, so the
 * caller gets a complete page or none at all.
 */
#include "client/live/live_reads.h"

#include <QStringList>

namespace norvale::client {

namespace {

struct SecondRead {
    const char* route;
    const char* list;  // nullptr: no list required
};

// The page's own route, by page and space; nothing for pages that read the fleet only.
std::optional<SecondRead> SecondRoute(bool administration, const QString& page) {
    if (page == QLatin1String("dashboard")) {
        return administration ? SecondRead{"/api/admin/signalements", "signalements"}
                              : SecondRead{"/api/conducteur/statistiques", "services"};
    }
    if (page == QLatin1String("reports")) {
        return administration ? SecondRead{"/api/admin/signalements", "signalements"}
                              : SecondRead{"/api/signalements", "signalements"};
    }
    if (page == QLatin1String("account") && !administration) return SecondRead{"/api/me/profil", nullptr};
    if (page == QLatin1String("personal") && !administration)
        return SecondRead{"/api/conducteur/associations-personnelles", "associations"};
    // From here on the page name alone picks the route; the space is not consulted.
    if (page == QLatin1String("workshop")) return SecondRead{"/api/admin/atelier", "passages"};
    if (page == QLatin1String("history")) return SecondRead{"/api/admin/interventions/historique", "interventions"};
    if (page == QLatin1String("drivers")) return SecondRead{"/api/admin/conducteurs", "conducteurs"};
    if (page == QLatin1String("sync")) return SecondRead{"/api/admin/associations", "identifications"};
    return std::nullopt;
}

Record ReadFleetAnswer(const cloud::ApiSettings& api, bool administration, const std::string& token) {
    // The answer is dropped on purpose: the call matters because a refusal throws here, before the
    // fleet is requested.
    if (administration) cloud::Api(api, "/api/admin/verifier", token);
    Record answer = cloud::Api(api, "/api/parc", token);
    RequireList(answer, "vehicules");
    return answer;
}

}  // namespace

void RequireList(const Record& data, std::string_view key) {
    const Value* value = Field(data, key);
    if (value == nullptr || value->AsList() == nullptr)
        throw IncompleteAnswer("Réponse incomplète : " + std::string(key) + " n’est pas une liste.");
}

LivePage ReadLivePage(const cloud::ApiSettings& api, bool administration, const QString& page,
                      const std::string& token) {
    const Record fleetAnswer = ReadFleetAnswer(api, administration, token);
    LivePage live;
    live.fleet = Rows(fleetAnswer, "vehicules");
    if (const auto second = SecondRoute(administration, page)) {
        live.payload = cloud::Api(api, second->route, token);
        if (second->list != nullptr) RequireList(live.payload, second->list);
    }
    // Set after the payload is assigned, since that assignment would erase it. Without a date the
    // key still exists, with an empty Value.
    const Value* readAt = Field(fleetAnswer, "date_lecture");
    live.payload.Set("date_lecture", readAt != nullptr ? *readAt : Value());
    // The administration dashboard thus makes four calls: verifier, parc, signalements,
    // conducteurs. RequireList throws when the list is absent, which is why the Field pointer can
    // be dereferenced below.
    if (administration && page == QLatin1String("dashboard")) {
        const Record drivers = cloud::Api(api, "/api/admin/conducteurs", token);
        RequireList(drivers, "conducteurs");
        live.payload.Set("conducteurs", *Field(drivers, "conducteurs"));
    }
    return live;
}

std::vector<Record> ReadLiveFleet(const cloud::ApiSettings& api, bool administration, const std::string& token) {
    return Rows(ReadFleetAnswer(api, administration, token), "vehicules");
}

}  // namespace norvale::client

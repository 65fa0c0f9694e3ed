/*
 * Holds the sidebar entries of both spaces in fixed tables and finds them by page id. Each table
 * is built on its first use and lives until the program ends, so the spans and the pointers handed
 * out stay valid. The order of the rows is the order of the spans, and so of the sidebar's
 * entries.
 */
#include "client/shell/page_tables.h"

#include <array>

namespace norvale::client {

namespace {

const std::array<PageEntry, 7>& DriverTable() {
    static const std::array<PageEntry, 7> table{{
        {"dashboard", QStringLiteral("Tableau de bord"), "E80F"},
        {"fleet", QStringLiteral("Véhicules du parc"), "E806"},
        {"report", QStringLiteral("Signaler une panne"), "E7BA"},
        {"reports", QStringLiteral("Mes signalements"), "E8A5"},
        {"settings", QStringLiteral("Paramètres"), "E713"},
        {"account", QStringLiteral("Mon compte"), "E77B"},
        {"adminlogin", QStringLiteral("Administration"), "E72E"},
    }};
    return table;
}

const std::array<PageEntry, 12>& AdministrationTable() {
    static const std::array<PageEntry, 12> table{{
        {"dashboard", QStringLiteral("Tableau de bord"), "E80F"},
        {"fleet", QStringLiteral("Parc et véhicules"), "E806"},
        {"sync", QStringLiteral("Synchronisation"), "E895"},
        {"workshop", QStringLiteral("Dépôts / Atelier"), "E90F"},
        {"reports", QStringLiteral("Signalements"), "E7BA"},
        {"discord", QStringLiteral("Discord et réglages"), "E713"},
        {"cloud", QStringLiteral("Parc Cloud"), "E753"},
        {"history", QStringLiteral("Historique / Atelier"), "E81C"},
        {"maintenance", QStringLiteral("Carnet entretien"), "E82D"},
        {"drivers", QStringLiteral("Comptes conducteurs"), "E716"},
        {"adminaccounts", QStringLiteral("Comptes administrateurs"), "E72E"},
        {"settings", QStringLiteral("Paramètres"), "E713"},
    }};
    return table;
}

}  // namespace

std::span<const PageEntry> DriverPages() { return DriverTable(); }
std::span<const PageEntry> AdministrationPages() { return AdministrationTable(); }

// An id has a meaning only together with its space: fleet reads Véhicules du parc for drivers and
// Parc et véhicules in administration. Some pages, such as login, are in neither table, so callers
// must expect nullptr.
const PageEntry* FindPage(bool administration, const QString& id) {
    for (const PageEntry& entry : administration ? AdministrationPages() : DriverPages()) {
        if (id == QLatin1String(entry.id)) return &entry;
    }
    return nullptr;
}

}  // namespace norvale::client

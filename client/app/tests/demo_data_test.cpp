/*
 * Pins the demonstration data to literal values, so a change to the fleet or to the page payload
 * must be repeated here. Cells are read through Val with the French culture and compared as text:
 * decimals use a comma and the live flag reads "0" or "1". The first test walks the fleet by
 * position. The second takes one payload and checks its totals, the length of its lists and a few
 * sampled cells.
 */
#include <gtest/gtest.h>

#include "client/demo/demo_data.h"
#include "common/culture.h"

namespace norvale::client {
namespace {

TEST(DemoData, TheFleetIsTheFixedFiveVehicles) {
    const Culture french = Culture::French();
    struct Row {
        const char* numero;
        const char* statut;
        const char* km;
        const char* affectation;
        const char* live;
    };
    const Row expected[] = {{"101", "Disponible", "27450", "Dépôt Nord", "0"},
                            {"102", "En service", "10018,7", "Dépôt Centre", "1"},
                            {"103", "Disponible", "28500", "Dépôt Nord", "0"},
                            {"104", "Atelier", "48700", "Atelier", "0"},
                            {"105", "En pause", "74000", "Dépôt Centre", "1"}};
    const auto fleet = DemoFleet();
    // The loop runs to the fleet's size but also indexes the table, so a sixth vehicle has to stop
    // the test here.
    ASSERT_EQ(fleet.size(), std::size(expected));
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        EXPECT_EQ(Val(&fleet[i], "numero", french), expected[i].numero);
        EXPECT_EQ(Val(&fleet[i], "statut", french), expected[i].statut);
        EXPECT_EQ(Val(&fleet[i], "kilometrage_total", french), expected[i].km);
        EXPECT_EQ(Val(&fleet[i], "affectation", french), expected[i].affectation);
        EXPECT_EQ(Val(&fleet[i], "suivi_live", french), expected[i].live);
        // This tests the presence of the key, not its value: bus 102 alone carries it, although
        // 105 is tracked live too.
        EXPECT_EQ(fleet[i].Contains("ma_conduite"), i == 1) << expected[i].numero;
    }
    EXPECT_EQ(Val(&fleet[4], "modele", french), "MAN Lion\u2019s City");
}

TEST(DemoData, ThePageDataHoldsEveryList) {
    const Culture french = Culture::French();
    const Record payload = DemoPayload();
    EXPECT_EQ(Val(&payload, "km_total", french), "642,5");
    EXPECT_EQ(Val(&payload, "nombre_services", french), "12");
    struct List {
        const char* key;
        std::size_t rows;
    };
    for (const List list : {List{"services", 2}, List{"signalements", 2}, List{"conducteurs", 2}, List{"passages", 1},
                            List{"interventions", 1}, List{"identifications", 1}}) {
        EXPECT_EQ(Rows(payload, list.key).size(), list.rows) << list.key;
    }
    EXPECT_EQ(Val(&Rows(payload, "services")[0], "km_local", french), "42,8");
    // The status is stored without its accent, and the comparison is exact.
    EXPECT_EQ(Val(&Rows(payload, "signalements")[1], "statut", french), "Resolu");
    EXPECT_EQ(Val(&Rows(payload, "passages")[0], "date_sortie", french), "");
    EXPECT_EQ(Val(&Rows(payload, "identifications")[0], "fichier_bus", french), "vehicles/exemple/exemple.bus");
    // Fresh copies: a page changing its copy changes nothing for the next one.
    EXPECT_EQ(DemoPayload(), payload);
}

}  // namespace
}  // namespace norvale::client

// Every page of both spaces signed in to the real Cloud, at the two window
// sizes: the controls that only a session shows (engine controls, the
// vehicle record's buttons, enabled forms) are neither cut nor out of reach.
#include <QPushButton>
#include <QTableView>

#include "client/shell/page_tables.h"
#include "layout_check.h"
#include "page_fixture.h"

namespace norvale::client::testing {
namespace {

class SignedInPageWalk : public PageTest {
protected:
    void Walk(bool administration, const QSize& size) {
        Window().resize(size);
        Window().admin = administration;
        for (const PageEntry& entry : administration ? AdministrationPages() : DriverPages()) {
            const QString id = QLatin1String(entry.id);
            if (id == QLatin1String("adminlogin")) continue;
            Window().Navigate(id);
            // Some pages are built at once, without a Cloud read.
            const bool atOnce = id == QLatin1String("settings") || id == QLatin1String("discord") ||
                                id == QLatin1String("adminaccounts");
            ASSERT_TRUE(Eventually([&] {
                return Window().page == id && !Window().busy && Window().loadingGeneration == -1 &&
                       (atOnce || Window().lastCloudRead.isValid());
            })) << id.toStdString();
            Check(administration, id, size);
            if (MeantToFit(administration, id)) {
                EXPECT_EQ(Overflow(Window()), 0) << id.toStdString() << " scrolls";
            }
            if (administration && id == QLatin1String("maintenance")) {
                // A vehicle's logbook, read into the page under its card.
                Named<QPushButton>("LogbookRead")->click();
                ASSERT_TRUE(Eventually([&] { return Named<QTableView>("LogbookTable") != nullptr; }));
                Check(administration, QStringLiteral("maintenance (carnet)"), size);
            }
            if (administration && id == QLatin1String("fleet")) {
                // The record of a vehicle, with its association buttons.
                auto* table = Named<QTableView>("FleetTable");
                ASSERT_NE(table, nullptr);
                table->selectRow(0);
                ASSERT_NE(Named<QWidget>("FleetManage"), nullptr);
                Check(administration, QStringLiteral("fleet (fiche)"), size);
                EXPECT_EQ(Overflow(Window()), 0) << "the vehicle record scrolls";
            }
        }
    }
    void Check(bool administration, const QString& page, const QSize& size) {
        // NORVALE_WALK_PICTURES=DIR keeps a picture of each page looked at:
        // the signed-in pages the screenshot script cannot reach.
        if (const QString folder = qEnvironmentVariable("NORVALE_WALK_PICTURES"); !folder.isEmpty()) {
            LayOutNow(Window());
            QString name = QStringLiteral("%1-%2-signed-in-%3x%4.png")
                               .arg(administration ? QStringLiteral("admin") : QStringLiteral("driver"), page)
                               .arg(size.width())
                               .arg(size.height());
            name.replace(QStringLiteral(" (fiche)"), QStringLiteral("-record"));
            name.replace(QStringLiteral(" (carnet)"), QStringLiteral("-logbook"));
            name.replace(QStringLiteral(" (Direction)"), QStringLiteral("-direction"));
            Window().grab().save(folder + QLatin1Char('/') + name);
        }
        const QStringList cut = CutWidgets(Window());
        EXPECT_TRUE(cut.isEmpty()) << (administration ? "administration/" : "conducteur/") << page.toStdString()
                                   << " at " << size.width() << "x" << size.height() << ":\n  "
                                   << cut.join(QStringLiteral("\n  ")).toStdString();
    }
};

TEST_F(SignedInPageWalk, NothingOnAnyPageIsCut) {
    AddVehicle("101", "IVECO Crossway POP");
    AddVehicle("102", "Heuliez Crealis CNG 12");
    SignInAdministrator();
    Window().show();
    for (const QSize size : {QSize(1520, 850), QSize(1000, 600)}) {
        Walk(true, size);
        Walk(false, size);
    }
}

TEST_F(SignedInPageWalk, TheDirectionFormsAreNeitherCutNorOutOfReach) {
    AddVehicle("101", "IVECO Crossway POP");
    SignInAdministrator("direction");
    Window().show();
    for (const QSize size : {QSize(1520, 850), QSize(1000, 600)}) {
        Window().resize(size);
        Open(QStringLiteral("adminaccounts"), "AdminInvite");
        Check(true, QStringLiteral("adminaccounts (Direction)"), size);
    }
}

}  // namespace
}  // namespace norvale::client::testing

// Every page of both spaces, built from the demonstration data, looked at
// the two window sizes the client is checked at: nothing cut by its card, the
// status bar or the canvas edge, and the pages meant to be one screen fit it.
#include <gtest/gtest.h>

#include <QPushButton>
#include <set>

#include "client/app/wiring.h"
#include "client/shell/fit_label.h"
#include "client/shell/interface.h"
#include "client/shell/page_tables.h"
#include "layout_check.h"
#include "platform/message_box.h"
#include "platform/testing/fake_user_registry.h"
#include "shell_fixture.h"

namespace norvale::client {
namespace {

struct Page {
    bool administration;
    QString id;
};

std::vector<Page> EveryPage() {
    std::vector<Page> pages;
    for (const PageEntry& entry : DriverPages()) pages.push_back({false, QLatin1String(entry.id)});
    pages.push_back({false, QStringLiteral("personal")});
    for (const PageEntry& entry : AdministrationPages()) pages.push_back({true, QLatin1String(entry.id)});
    // In the demonstration the administration entry opens the administration space.
    std::erase_if(pages, [](const Page& page) { return page.id == QLatin1String("adminlogin"); });
    return pages;
}

class PageWalk : public ::testing::TestWithParam<QSize> {
protected:
    PageWalk() {
        setup.api.origin = "https://127.0.0.1:1";
        setup.pages.registry = &registry;
        setup.pages.processRunning = [](std::string_view) { return false; };
        parts = WireClient(window, boxes, setup);
        window.resize(GetParam());
        window.show();
    }
    void Show(const Page& page) {
        window.admin = page.administration;
        window.Navigate(page.id);
    }
    static std::string Name(const Page& page) {
        return (page.administration ? "administration/" : "conducteur/") + page.id.toStdString();
    }

    InstallCopy install;
    platform::FakeMessageBoxes boxes;
    platform::FakeUserRegistry registry;
    ClientSetup setup;
    Interface window{true, install.Root()};
    ClientParts parts;
};

TEST_P(PageWalk, NothingOnAnyPageIsCut) {
    for (const Page& page : EveryPage()) {
        Show(page);
        ASSERT_EQ(window.page, page.id);
        const QStringList cut = testing::CutWidgets(window);
        EXPECT_TRUE(cut.isEmpty()) << Name(page) << ":\n  " << cut.join(QStringLiteral("\n  ")).toStdString();
        if (testing::MeantToFit(page.administration, page.id)) {
            EXPECT_EQ(testing::Overflow(window), 0) << Name(page) << " scrolls";
        }
    }
}

// The sizes the labels of one set were given, e.g. {16} when all share one.
std::set<int> SizesOf(const QList<FitLabel*>& labels) {
    std::set<int> sizes;
    for (const FitLabel* label : labels) sizes.insert(label->FittedSize());
    return sizes;
}

TEST_P(PageWalk, TheSidebarEntriesAndEachRowOfFiguresReadAtOneSize) {
    for (const bool administration : {false, true}) {
        Show({administration, QStringLiteral("dashboard")});
        testing::LayOutNow(window);
        QList<FitLabel*> entries;
        for (QPushButton* button : window.Find(QStringLiteral("Navigation"))->findChildren<QPushButton*>()) {
            // The way back to the driver space is a button of its own kind.
            if (button->property("nav").toBool()) entries += button->findChildren<FitLabel*>();
        }
        ASSERT_EQ(entries.size(), administration ? 12 : 6);
        EXPECT_EQ(SizesOf(entries).size(), 1u) << (administration ? "administration" : "conducteur");
        const QList<FitLabel*> figures =
            window.Find(QStringLiteral("ContentHost"))->findChildren<FitLabel*>(QStringLiteral("KpiLabel"));
        ASSERT_EQ(figures.size(), administration ? 6 : 5);
        EXPECT_EQ(SizesOf(figures).size(), 1u) << (administration ? "administration" : "conducteur");
    }
}

INSTANTIATE_TEST_SUITE_P(BothSizes, PageWalk, ::testing::Values(QSize(1520, 850), QSize(1000, 600)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace norvale::client

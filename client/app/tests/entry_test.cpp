#include <gtest/gtest.h>

#include <QTimer>
#include <stdexcept>

#include "client/app/entry.h"
#include "client/shell/failure.h"
#include "client/shell/interface.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "shell_fixture.h"

namespace norvale::client {
namespace {

using platform::BoxButtons;
using platform::BoxIcon;

TEST(ClientEntry, ModesFollowTheExactArguments) {
    struct Case {
        QStringList arguments;
        Mode mode;
    };
    const Case cases[] = {
        {{}, Mode::Interactive},
        {{QStringLiteral("--check-ui")}, Mode::SelfTest},
        {{QStringLiteral("x"), QStringLiteral("--check-ui"), QStringLiteral("y")}, Mode::SelfTest},
        {{QStringLiteral("--CHECK-UI")}, Mode::Interactive},
        {{QStringLiteral("--check-ui=1")}, Mode::Interactive},
        {{QStringLiteral("--shortcuts")}, Mode::Shortcuts},
        {{QStringLiteral("--check-ui"), QStringLiteral("--shortcuts")}, Mode::Shortcuts},
        {{QStringLiteral("--shortcuts"), QStringLiteral("--check-ui")}, Mode::Shortcuts},
        {{QStringLiteral("--Shortcuts")}, Mode::Interactive},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseMode(c.arguments), c.mode) << c.arguments.join(QLatin1Char(' ')).toStdString();
    }
}

class EntryTest : public ::testing::Test {
protected:
    EntryContext Context() {
        EntryContext context;
        context.appFolder = install.Root();
        context.boxes = &boxes;
        context.mutexName = "Local\\NorvaleV11Test" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        return context;
    }
    std::string ErrorFile() const { return install.ReadFile("ERREUR-V11.txt"); }

    InstallCopy install;
    platform::FakeMessageBoxes boxes;
};

TEST_F(EntryTest, ASecondInteractiveStartShowsANoticeAndEnds) {
    EntryContext context = Context();
    const auto first = platform::NamedMutex::TryAcquire(context.mutexName);
    ASSERT_TRUE(first);
    bool built = false;
    context.windowBuilt = [&built](Interface&) { built = true; };

    EXPECT_EQ(RunWindowed(Mode::Interactive, context), 0);

    EXPECT_FALSE(built);
    ASSERT_EQ(boxes.Shown().size(), 1U);
    EXPECT_EQ(boxes.Shown()[0].text, "Norvale est déjà ouverte.");
    EXPECT_EQ(boxes.Shown()[0].caption, "");
    EXPECT_EQ(boxes.Shown()[0].buttons, BoxButtons::Ok);
    EXPECT_EQ(boxes.Shown()[0].icon, BoxIcon::None);
}

TEST_F(EntryTest, TheSelfTestRunsBesideAnOpenInstance) {
    const EntryContext context = Context();
    const auto first = platform::NamedMutex::TryAcquire(context.mutexName);
    ASSERT_TRUE(first);

    EXPECT_EQ(RunWindowed(Mode::SelfTest, context), 0);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_FALSE(std::filesystem::exists(install.Root() / "ERREUR-V11.txt"));
}

TEST_F(EntryTest, AnInteractiveRunHoldsTheInstanceUntilItsWindowCloses) {
    EntryContext context = Context();
    bool heldWhileOpen = false;
    context.windowBuilt = [&](Interface& window) {
        heldWhileOpen = platform::NamedMutex::TryAcquire(context.mutexName) == nullptr;
        QTimer::singleShot(0, &window, [&window] { window.close(); });
    };

    EXPECT_EQ(RunWindowed(Mode::Interactive, context), 0);
    EXPECT_TRUE(heldWhileOpen);
    EXPECT_NE(platform::NamedMutex::TryAcquire(context.mutexName), nullptr);
}

TEST_F(EntryTest, AMissingLayoutElementFailsTheStartNamingIt) {
    install.EditLayout("name=\"Clock\"", "name=\"Horloge\"");

    EXPECT_EQ(RunWindowed(Mode::Interactive, Context()), 1);
    EXPECT_EQ(ErrorFile(), "WindowDefinitionError: Élément absent de la fenêtre : Clock\n");
    ASSERT_EQ(boxes.Shown().size(), 1U);
    EXPECT_EQ(boxes.Shown()[0].text, "Impossible d'ouvrir Norvale. Consultez ERREUR-V11.txt.");
    EXPECT_EQ(boxes.Shown()[0].caption, "Norvale");
    EXPECT_EQ(boxes.Shown()[0].icon, BoxIcon::Error);
}

TEST_F(EntryTest, ASelfTestFailureWritesTheFullTextAndShowsNoBox) {
    install.EditLayout("name=\"ContentHost\"", "name=\"Contenu\"");

    EXPECT_EQ(RunWindowed(Mode::SelfTest, Context()), 1);
    const std::string text = ErrorFile();
    EXPECT_EQ(text.rfind("norvale::client::WindowDefinitionError: Élément absent de la fenêtre : ContentHost\n", 0), 0U)
        << text;
    EXPECT_NE(text.find("   at "), std::string::npos) << "no call stack in:\n" << text;
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(EntryTest, TheLayoutMustCarryTheNavStyle) {
    install.EditLayout("QPushButton[nav=\"true\"] {", "QPushButton[navigation=\"true\"] {");
    install.EditLayout("QPushButton[nav=\"true\"][current", "QPushButton[navigation=\"true\"][current");

    EXPECT_EQ(RunWindowed(Mode::Interactive, Context()), 1);
    EXPECT_EQ(ErrorFile(), "WindowDefinitionError: Style absent de la fenêtre : Nav\n");
}

TEST_F(EntryTest, AMissingPictureFailsTheStart) {
    std::filesystem::remove(install.Root() / "Programme" / "assets" / "banner.jpg");

    EXPECT_EQ(RunWindowed(Mode::Interactive, Context()), 1);
    EXPECT_NE(ErrorFile().find("banner.jpg"), std::string::npos) << ErrorFile();
}

TEST_F(EntryTest, AFailureInATimerEndsTheRunThroughTheSameReport) {
    EntryContext context = Context();
    context.windowBuilt = [](Interface& window) {
        QTimer::singleShot(0, &window, [] { throw std::runtime_error("panne du minuteur"); });
    };

    EXPECT_EQ(RunWindowed(Mode::Interactive, context), 1);
    EXPECT_EQ(ErrorFile(), "runtime_error: panne du minuteur\n");
    ASSERT_EQ(boxes.Shown().size(), 1U);
    EXPECT_EQ(boxes.Shown()[0].text, "Impossible d'ouvrir Norvale. Consultez ERREUR-V11.txt.");
    // The instance is given back on the way out.
    EXPECT_NE(platform::NamedMutex::TryAcquire(context.mutexName), nullptr);
}

TEST(FailureText, TheChainNamesTheWrapperThenTheInnerFailure) {
    std::exception_ptr failure;
    try {
        try {
            throw std::invalid_argument("Pastille : Disponible");
        } catch (...) {
            throw SelfTestFailure("Autotest : Contrôle des pastilles de statut", std::current_exception());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_EQ(ShortFailureText(failure), "SelfTestFailure: Autotest : Contrôle des pastilles de statut");
    const std::string full = FullFailureText(failure);
    EXPECT_EQ(full.rfind("norvale::client::SelfTestFailure: Autotest : Contrôle des pastilles de statut\n", 0), 0U);
    const std::size_t inner = full.find("---> std::invalid_argument: Pastille : Disponible");
    ASSERT_NE(inner, std::string::npos) << full;
    EXPECT_NE(full.find("   at "), std::string::npos);
    EXPECT_LT(full.find("   at "), inner) << "the wrapper's stack comes before the inner failure";
}

}  // namespace
}  // namespace norvale::client

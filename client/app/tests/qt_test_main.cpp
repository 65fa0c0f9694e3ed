// GoogleTest main for the window's tests: one NorvaleApplication on the
// offscreen platform for the whole run, as the client itself would have.
#include <gtest/gtest.h>

#include <QByteArray>

#include "client/app/entry.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    norvale::client::NorvaleApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

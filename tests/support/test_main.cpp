#include "support/test_environment.h"

#ifdef ZOLVI_TEST_GUI
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif
#include <QTimer>

#include <gtest/gtest.h>

// Tests run inside a live event loop: the loop starts, then the tests run from its first turn.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    zolvi::test::installTestEnvironment();
    int rc = 0;
    QTimer::singleShot(0, &app, [&] {
        rc = RUN_ALL_TESTS();
        QCoreApplication::exit(rc);
    });
    QCoreApplication::exec();
    return rc;
}

// The main of the tests that run Qt's event loop (notifiers, timers, threads'
// loops): they need the application object, made before the first test.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char **argv)
{
    // Qt's own poll-based dispatcher, not GLib's: the dispatcher tests
    // compare the program's with it.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

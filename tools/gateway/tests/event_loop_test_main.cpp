// The main of the gateway's tests that turn an event loop: the application
// object, made before the first test, on the gateway's own dispatcher (Qt's
// when MAS_QT_DISPATCHER is set, to compare, or the system refuses epoll).
#include "common/epoll_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char **argv)
{
    EpollDispatcher::installForMainThread();
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

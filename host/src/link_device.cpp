/*
 * Adapts a QIODevice to the link's interface, relying on Qt's own buffers for unread and unsent
 * bytes.
 */
#include "link_device.h"

#include <QIODevice>

#include <utility>

PortDevice::~PortDevice() { QObject::disconnect(readyRead_); }

void PortDevice::setReadHandler(std::function<void()> handler)
{
    // Without this, a replaced handler would still run at each readyRead.
    QObject::disconnect(readyRead_);
    if (handler)
        readyRead_ = QObject::connect(&device_, &QIODevice::readyRead, std::move(handler));
}

qint64 PortDevice::readSome(char *data, qint64 maxSize)
{
    const qint64 n = device_.read(data, maxSize);
    // An error (-1) also reads as 0.
    return n > 0 ? n : 0;
}

bool PortDevice::holdsUnread() const { return device_.bytesAvailable() > 0; }

qint64 PortDevice::send(const char *data, qint64 size)
{
    // A short count, say 5 of 8, also gives -1.
    return device_.write(data, size) == size ? size : -1;
}

qint64 PortDevice::unsentBytes() const { return device_.bytesToWrite(); }

QString PortDevice::errorText() const { return device_.errorString(); }

// What a Link needs of the connection it serves, and all it knows of it: the
// bytes that came in, a way to hand replies over, and what is still unsent.
// A TCP connection (TcpStream) and the serial line (PortDevice, over Qt's
// serial port) stand behind it, so the link's code is the same for both.
#ifndef MAS_HOST_LINK_DEVICE_H
#define MAS_HOST_LINK_DEVICE_H

#include <QMetaObject>
#include <QString>

#include <functional>

class QIODevice;

class LinkDevice {
public:
    virtual ~LinkDevice() = default;

    // Called whenever bytes have come in; an empty function: nobody listens.
    virtual void setReadHandler(std::function<void()> handler) = 0;
    // At most maxSize of the bytes that have come in, without waiting: the
    // count read, 0 when there are none.
    virtual qint64 readSome(char *data, qint64 maxSize) = 0;
    // Whether bytes that came in wait in the device itself, for which the
    // read handler is not called again: the reader comes back for them.
    virtual bool holdsUnread() const = 0;
    // Hands over all of size bytes (what the system does not take at once
    // is kept, in order, and written when it has room): size, or -1 when
    // the device refused them, with errorText() saying why.
    virtual qint64 send(const char *data, qint64 size) = 0;
    // Bytes handed over and not yet taken by the system.
    virtual qint64 unsentBytes() const = 0;
    virtual QString errorText() const = 0;
};

// A Qt device (the serial port) as a link's device: what Qt's device holds
// unread is read at the link's next turn.
class PortDevice : public LinkDevice {
public:
    explicit PortDevice(QIODevice &device) : device_(device) {}
    ~PortDevice() override;
    PortDevice(const PortDevice &) = delete;
    PortDevice &operator=(const PortDevice &) = delete;

    void setReadHandler(std::function<void()> handler) override;
    qint64 readSome(char *data, qint64 maxSize) override;
    bool holdsUnread() const override;
    qint64 send(const char *data, qint64 size) override;
    qint64 unsentBytes() const override;
    QString errorText() const override;

private:
    QIODevice &device_;
    QMetaObject::Connection readyRead_;
};

#endif  // MAS_HOST_LINK_DEVICE_H

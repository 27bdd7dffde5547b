#include "link.h"

#include "counters.h"
#include "panel.h"
#include "trace.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QIODevice>
#include <QSerialPort>

Link::Link(QIODevice *device, const QString &name, Panel &panel, Counters &counters,
           const Trace &trace, const FramingLimits &limits, const QElapsedTimer &clock,
           QObject *parent)
    : QObject(parent), device_(device), name_(name), panel_(panel), counters_(counters),
      trace_(trace), clock_(clock), assembler_(limits.maxGapMs, limits.maxLength)
{
    gapTimer_.setSingleShot(true);
    connect(device_, SIGNAL(readyRead()), this, SLOT(readAvailable()));
    connect(&gapTimer_, SIGNAL(timeout()), this, SLOT(gapExpired()));
    panel_.linkOpened(name_);
}

Link::~Link() { panel_.linkClosed(name_); }

void Link::finish()
{
    gapTimer_.stop();
    handle(assembler_.close());
}

void Link::readAvailable()
{
    const QByteArray bytes = device_->readAll();
    if (bytes.isEmpty())
        return;
    handle(assembler_.feed(bytes, clock_.elapsed()));
    armGapTimer();
}

void Link::gapExpired()
{
    handle(assembler_.expire(clock_.elapsed()));
    armGapTimer();
}

void Link::armGapTimer()
{
    if (!assembler_.hasPartial()) {
        gapTimer_.stop();
        return;
    }
    gapTimer_.start(static_cast<int>(qMax<qint64>(0, assembler_.expiryTime() - clock_.elapsed())));
}

// Hands the reply to the system at once, rather than at the next turn of the
// event loop: a master that closes its side right after its request still
// gets the answer.
void Link::sendNow()
{
    if (QAbstractSocket *socket = qobject_cast<QAbstractSocket *>(device_))
        socket->flush();
    else if (QSerialPort *port = qobject_cast<QSerialPort *>(device_))
        port->flush();
}

void Link::handle(const std::vector<AssemblyEvent> &events)
{
    for (const AssemblyEvent &event : events) {
        switch (event.kind) {
        case AssemblyEvent::Frame: {
            const QByteArray reply = panel_.serve(event.bytes, name_);
            if (reply.isEmpty())
                break;
            if (device_->write(reply) == reply.size()) {
                sendNow();
                panel_.replySent(reply, name_);
            }
            else
                trace_.event(QString::fromLatin1("%1: cannot send the reply %2: %3")
                                 .arg(name_, Trace::quoted(reply), device_->errorString()));
            break;
        }
        case AssemblyEvent::Dropped:
            ++counters_.partialDropped;
            if (trace_.enabled())
                trace_.trace(QString::fromLatin1("%1 dropped partial frame (%2) %3")
                                 .arg(name_, QString::fromLatin1(dropReasonText(event.reason)),
                                      Trace::quoted(event.bytes)));
            break;
        case AssemblyEvent::Ignored:
            // Noise can arrive at the line's full rate: it is put into words
            // only when someone reads the trace.
            if (trace_.enabled())
                trace_.trace(QString::fromLatin1("%1 ignored %2 bytes (%3) %4")
                                 .arg(name_)
                                 .arg(event.bytes.size())
                                 .arg(QString::fromLatin1(ignoreReasonText(event.reason)),
                                      Trace::quoted(event.bytes)));
            break;
        }
    }
}

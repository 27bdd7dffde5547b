/*
 * Sorts a target text into a serial device path or a TCP host with an optional port, and builds
 * the shown name back from the parts. Any slash makes it a device; the rest is tried as host with
 * port, bracketed address, then bare address or name.
 */
#include "common/line_target.h"

#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// A host name that is a character device in /dev as well ("ttyUSB0") was
// meant for the device.
bool namesADevice(const QString &name)
{
    // stat follows links, so a link in /dev to a character device counts too.
    struct stat info;
    const QByteArray path = QByteArrayLiteral("/dev/") + name.toLocal8Bit();
    return ::stat(path.constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace

QString LineTarget::name() const
{
    if (!isTcp())
        return device;
    // An IPv6 host gets brackets to keep its colons apart from the port's: ::1 with port 1502
    // reads [::1]:1502.
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shownHost).arg(port);
}

bool parseLineTarget(const QString &text, LineTarget *target, QString *error)
{
    target->device.clear();
    target->host.clear();
    // Stays 0 when the text names no port; a port of 0 in the text is refused, so the two cannot
    // be confused.
    target->port = 0;
    if (text.contains(QLatin1Char('/'))) {
        target->device = text;
        return true;
    }
    // The unbracketed host may hold no colon, so fe80::1 is not split at its last one.
    static const QRegularExpression withPort(
        QStringLiteral("^(?:\\[([^\\]]+)\\]|([^:\\[\\]]+)):([0-9]{1,5})$"));
    static const QRegularExpression bracketed(QStringLiteral("^\\[([0-9A-Fa-f:.]+)\\]$"));
    static const QRegularExpression ipv6(
        QStringLiteral("^[0-9A-Fa-f.]*:[0-9A-Fa-f.]*:[0-9A-Fa-f:.]*$"));
    static const QRegularExpression name(QStringLiteral("^[^:\\[\\]\\s]+$"));
    QRegularExpressionMatch match = withPort.match(text);
    if (match.hasMatch()) {
        // Five digits reach 99999, hence the range check.
        const int port = match.captured(3).toInt();
        if (port < 1 || port > 65535) {
            *error = QStringLiteral("bad port in \"%1\": 1 to 65535").arg(text);
            return false;
        }
        target->host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        target->port = port;
        return true;
    }
    match = bracketed.match(text);
    if (match.hasMatch()) {
        target->host = match.captured(1);
        return true;
    }
    // A name with a port has returned above, so adding one still reaches a host named like a
    // device.
    if (!ipv6.match(text).hasMatch() && name.match(text).hasMatch() && namesADevice(text)) {
        *error = QStringLiteral("\"%1\" reads as a host name, but /dev/%1 is a device: name the "
                                "serial device by its path, /dev/%1 (a host of that name with "
                                "its port, %1:%2)")
                     .arg(text)
                     .arg(DEFAULT_TCP_PORT);
        return false;
    }
    if (ipv6.match(text).hasMatch() || name.match(text).hasMatch()) {
        target->host = text;
        return true;
    }
    *error = QStringLiteral("bad target \"%1\": name a serial device by its path, or "
                            "HOST:PORT or a host")
                 .arg(text);
    return false;
}

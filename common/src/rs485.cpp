/*
 * Reads, describes and applies RS-485 settings through the Linux serial ioctls. Setting up reads
 * the driver's present configuration, changes it, writes it back and then looks at what the driver
 * accepted. An RTS sense that differs from the wanted one is a failure, while changed delays are
 * left for rs485Changes to put into words.
 */
#include "common/rs485.h"

#include <QStringList>

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

// Ignores case and outer spaces; rts is left alone when the text matches neither word.
bool parseRs485Rts(const QString &text, Rs485Rts *rts)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("on-send")) {
        *rts = Rs485Rts::OnSend;
        return true;
    }
    if (t == QLatin1String("after-send")) {
        *rts = Rs485Rts::AfterSend;
        return true;
    }
    return false;
}

QString rs485Text(const Rs485Settings &settings)
{
    return QStringLiteral("RS-485: RTS on %1 sending, %2 ms before and %3 ms after")
        .arg(QString::fromLatin1(settings.rts == Rs485Rts::OnSend ? "while" : "after"))
        .arg(settings.delayBeforeMs)
        .arg(settings.delayAfterMs);
}

// Compares only the delays, since setUpRs485 already fails on a different RTS sense. With 5 ms
// wanted before sending and 0 in force, it says "0 ms before, not 5"; with no difference the text
// is empty.
QString rs485Changes(const Rs485Settings &wanted, const Rs485Settings &inForce)
{
    QStringList changes;
    if (inForce.delayBeforeMs != wanted.delayBeforeMs)
        changes << QStringLiteral("%1 ms before, not %2")
                       .arg(inForce.delayBeforeMs)
                       .arg(wanted.delayBeforeMs);
    if (inForce.delayAfterMs != wanted.delayAfterMs)
        changes << QStringLiteral("%1 ms after, not %2")
                       .arg(inForce.delayAfterMs)
                       .arg(wanted.delayAfterMs);
    if (changes.isEmpty())
        return QString();
    return QStringLiteral("the device's driver took %1").arg(changes.join(QStringLiteral(" and ")));
}

// fd must be an open device. inForce is filled only once the driver has accepted the write, and
// may then be filled even when the result is false.
bool setUpRs485(int fd, const Rs485Settings &wanted, Rs485Settings *inForce, QString *error)
{
    auto refused = [error](const char *what) {
        // Saved first, because the string calls below may overwrite errno.
        const int code = errno;
        const QString reason =
            QStringLiteral("its driver %1: %2")
                .arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(code)));
        *error = code == ENOTTY || code == EINVAL
            ? QStringLiteral("the device has no RS-485 mode (%1)").arg(reason)
            : reason;
        return false;
    };
    struct serial_rs485 config;
    std::memset(&config, 0, sizeof config);
    // Starting from the driver's own settings keeps the flags that are not changed here.
    if (::ioctl(fd, TIOCGRS485, &config) != 0)
        return refused("reports no RS-485 settings");
    const __u32 rtsFlags = SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND;
    // Both RTS flags are cleared before one is set, so a sense left from earlier cannot remain
    // beside the wanted one.
    config.flags = (config.flags & ~rtsFlags) | SER_RS485_ENABLED
        | (wanted.rts == Rs485Rts::OnSend ? SER_RS485_RTS_ON_SEND : SER_RS485_RTS_AFTER_SEND);
    config.delay_rts_before_send = static_cast<__u32>(wanted.delayBeforeMs);
    config.delay_rts_after_send = static_cast<__u32>(wanted.delayAfterMs);
    if (::ioctl(fd, TIOCSRS485, &config) != 0)
        return refused("refuses RS-485 mode");
    // The driver hands back what it took.
    inForce->enabled = (config.flags & SER_RS485_ENABLED) != 0;
    // Only the after-send flag alone reads as AfterSend; both flags or neither read as OnSend.
    inForce->rts = (config.flags & rtsFlags) == SER_RS485_RTS_AFTER_SEND ? Rs485Rts::AfterSend
                                                                         : Rs485Rts::OnSend;
    inForce->delayBeforeMs = static_cast<int>(config.delay_rts_before_send);
    inForce->delayAfterMs = static_cast<int>(config.delay_rts_after_send);
    // The call can succeed with the mode still off, so its result alone proves nothing.
    if (!inForce->enabled) {
        *error = QStringLiteral("the device has no RS-485 mode (its driver left it off)");
        return false;
    }
    // With the wrong sense RTS would switch the sender on at the wrong times, so this is no mere
    // notice.
    if (inForce->rts != wanted.rts) {
        *error = QStringLiteral("its driver cannot have RTS on %1 sending (--rs485-rts %2)")
                     .arg(QString::fromLatin1(wanted.rts == Rs485Rts::OnSend ? "while" : "after"),
                          QString::fromLatin1(wanted.rts == Rs485Rts::OnSend ? "on-send"
                                                                             : "after-send"));
        return false;
    }
    return true;
}

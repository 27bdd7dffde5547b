// RS-485 on a serial device, through the kernel's RS-485 mode (the ioctl
// TIOCSRS485): the serial driver itself switches the line's transceiver with
// RTS around every write, with the delays given, so that no program has to
// time RTS from user space. modbus-ascii-panel and modbus-ascii-poll set it
// up right after the line (serial_line.h).
#ifndef MAS_COMMON_RS485_H
#define MAS_COMMON_RS485_H

#include <QString>

// The RTS level while a frame is sent: on while sending and off after (the
// usual wiring: RTS drives the transceiver's driver enable), or the other
// way round, for a transceiver whose enable is inverted.
enum class Rs485Rts { OnSend, AfterSend };

struct Rs485Settings {
    bool enabled = false;
    Rs485Rts rts = Rs485Rts::OnSend;
    int delayBeforeMs = 0;  // RTS is set this long before the first character
    int delayAfterMs = 0;   // and kept this long after the last

    bool operator==(const Rs485Settings &o) const
    {
        return enabled == o.enabled && rts == o.rts && delayBeforeMs == o.delayBeforeMs
            && delayAfterMs == o.delayAfterMs;
    }
};

// The longest delay the options take. The kernel keeps at most 100 ms in
// current versions; what it took is in force, and said.
constexpr int MAX_RS485_DELAY_MS = 1000;

// "on-send" or "after-send".
bool parseRs485Rts(const QString &text, Rs485Rts *rts);

// "RS-485: RTS on while sending, 0 ms before and 0 ms after".
QString rs485Text(const Rs485Settings &settings);

// What the device's driver took otherwise than asked, in words ("the
// device's driver took 100 ms after, not 500"); empty when it took it all.
QString rs485Changes(const Rs485Settings &wanted, const Rs485Settings &inForce);

// Puts the open terminal fd into RS-485 mode with `wanted`, keeping the
// driver's other RS-485 settings (bus termination, receiving while sending).
// *inForce gets what the driver took. Returns false with the reason in
// *error: a device without RS-485 mode (a pty, most USB adapters) answers
// ENOTTY or EINVAL; a driver that cannot keep the RTS level asked for is
// refused too, as the transceiver would then never let a reply through.
bool setUpRs485(int fd, const Rs485Settings &wanted, Rs485Settings *inForce, QString *error);

#endif  // MAS_COMMON_RS485_H

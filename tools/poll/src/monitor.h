// modbus-ascii-poll --monitor: watches a line it does not drive and prints
// one line an exchange (monitor_pairing.h). On a serial device it only
// reads: the device is opened read-only, and not a byte is written to it.
// Over TCP (--listen ADDR:PORT HOST:PORT) it is a relay between a master
// that connects to ADDR:PORT and the slave at HOST:PORT: every byte passes
// unchanged and at once, and the frames of each direction are watched. At
// Ctrl-C (SIGINT) or SIGTERM it prints the summary of the watch.
#ifndef MAS_POLL_MONITOR_H
#define MAS_POLL_MONITOR_H

#include "common/frame_words.h"
#include "poll_options.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <csignal>
#include <functional>

// Told of every frame the monitor sees, in the order seen: how it was taken
// (a request goes to the slave), when its last byte came (microseconds since
// the epoch), its bytes, and the link it came on ("serial /dev/ttyUSB0", or
// "tcp 127.0.0.1:40112 -> 127.0.0.1:502"). A capture of the line attaches
// here (--capture).
using MonitorFrameTap = std::function<void(FrameDirection direction, qint64 timeUs,
                                           const QByteArray &bytes, const QString &link)>;

// Watches until stop counts a signal; returns the exit status.
int runMonitor(const PollOptions &options, const volatile std::sig_atomic_t &stop,
               const MonitorFrameTap &tap = MonitorFrameTap());

#endif  // MAS_POLL_MONITOR_H

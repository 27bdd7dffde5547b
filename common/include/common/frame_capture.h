// A capture of the frames on a line, as a pcapng file that Wireshark and
// tshark open (with the Lua dissector tools/poll/wireshark/modbus_ascii.lua):
// every frame a program received, sent or saw, with its time, its direction
// and its link (a serial device, a TCP peer). The host program, the poll
// tool and the monitor write one with --capture FILE.pcapng.
//
// The file: a section header naming the program, one interface of link type
// LINKTYPE_USER0 (147), then one enhanced packet block per frame, written
// whole with one write to a plain file (not a file saved at its close): a
// capture of a program that is still running, or that was killed, opens
// with every frame written so far. The packet's data is a small header of
// ours, then the frame's bytes as they were on the line:
//
//   offset  size  field
//   0       2     "MA", this format's mark
//   2       1     format version, 1
//   3       1     the capturing program: 0 a master, 1 a slave, 2 a monitor
//   4       1     the frame's direction: 0 master to slave, 1 slave to master
//   5       1     N, the length of the link's name (at most 255 bytes)
//   6       N     the link's name, UTF-8: "tcp 127.0.0.1:40312", "serial /dev/ttyUSB0"
//   6+N     ...   the frame, ":" to LF, or what came of one
//
// The packet's flags also say inbound or outbound for the capturing program
// (none for a monitor), as Wireshark shows for any capture.
#ifndef MAS_COMMON_FRAME_CAPTURE_H
#define MAS_COMMON_FRAME_CAPTURE_H

#include "common/frame_direction.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// The program that writes the capture, and so which way is in and out.
enum class CaptureSide : quint8 { Master = 0, Slave = 1, Monitor = 2 };

class FrameCapture {
public:
    static constexpr quint16 LINKTYPE_USER0 = 147;
    static constexpr int HEADER_BYTES = 6;  // before the link's name
    static constexpr int MAX_LINK_NAME = 255;
    static constexpr quint8 FORMAT_VERSION = 1;

    explicit FrameCapture(CaptureSide side) : side_(side) {}
    FrameCapture(const FrameCapture &) = delete;
    FrameCapture &operator=(const FrameCapture &) = delete;

    // Creates (or empties) path and writes the section header and the
    // interface; application names the program ("modbus-ascii-poll 1.4.0").
    // False, with why in *error.
    bool open(const QString &path, const QString &application, QString *error);
    bool isOpen() const { return file_.isOpen(); }
    // One frame; timeUs: microseconds since the epoch (nowUs()). The first
    // write that fails closes the capture, keeping what was written whole,
    // and returns false; error() says why.
    bool write(FrameDirection direction, qint64 timeUs, const QByteArray &frame,
               const QString &linkName);
    void close() { file_.close(); }
    const QString &error() const { return error_; }
    QString path() const { return file_.fileName(); }

    static qint64 nowUs();

private:
    bool writeBlock(const QByteArray &block);

    const CaptureSide side_;
    QFile file_;
    QString error_;
};

#endif  // MAS_COMMON_FRAME_CAPTURE_H

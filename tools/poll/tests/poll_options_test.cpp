// The command line of modbus-ascii-poll: what each command asks for, the
// request frame it sends, and every command that must be refused, with the
// message that says why.
#include "poll_options.h"
#include "request_frame.h"
#include "support/frames.h"

#include <gtest/gtest.h>

#include <string>

using frames::frame;

namespace {

// Takes the place of the shell: the words of the line are cut at spaces and follow a first entry
// for the program name. There is no quoting, so an argument with a space inside cannot be written
// in the tables below. An empty line leaves the program name alone, which is how the "no target
// given" case is made.
QStringList commandLine(const std::string &line)
{
    QStringList arguments{QStringLiteral("modbus-ascii-poll")};
    // Empty parts have to go: the value lists built further down put a space before each value,
    // and splitting "" would otherwise give one empty argument instead of none.
    arguments += QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return arguments;
}

// Parses each command and builds its request, so the parser and the frame builder are checked
// together by the characters sent. Defaults are covered as well: rows without -a expect station
// 01, and reads without -c expect a quantity of 1.
TEST(PollOptions, CommandsBecomeTheRequestFrames)
{
    // The digits given to frame() are station, function, address, then quantity or data. The
    // address is the reference less one: -r 100 goes out as 0063, which is 99, and -r 65536 as
    // FFFF. With -0 the reference is the address itself, so -r 0 gives 0000. For 32-bit types -c
    // counts values, not registers: 62 floats ask for 124 registers, 007C.
    const struct {
        // Coil values fill each byte from its lowest bit: 1 0 1 1 0 0 0 1 sets bits 0, 2, 3 and 7,
        // which is 8D, and the two left over give 03. A 32-bit value is cut into two registers:
        // -100000 is FFFE7960, sent as FFFE 7960 by default and with -B, and as 7960 FFFE with -w.
        const char *line;
        // Plain -t 4 takes signed and unsigned 16-bit values alike: -1 goes out as FFFF, 0xABCD
        // unchanged. The number of registers or coils picks the write function, so a single int32
        // already needs function 16; --fc 15 or 16 asks for the multiple form with one value.
        std::string request;
    } cases[] = {
        {"-a 1 -t 4 -r 1 -c 10 -1 127.0.0.1:8888", frame("0103 0000 000A")},
        {"-a 1 -t 4 -r 1 -c 2 127.0.0.1:8888", frame("0103 0000 0002")},
        {"-a 7 -t 3 -r 100 -c 3 /dev/ttyUSB0", frame("0704 0063 0003")},
        {"-a 2 -t 0 -r 1 -c 10 host:502", frame("0201 0000 000A")},
        {"-a 2 -t 1 -r 20 -c 2000 host:502", frame("0202 0013 07D0")},
        {"-t 4 -r 0 -0 -c 125 host:502", frame("0103 0000 007D")},
        {"-t 4 -r 65536 host:502", frame("0103 FFFF 0001")},
        {"-t 4:float -r 1 -c 62 host:502", frame("0103 0000 007C")},
        {"-t 4 --fc 4 -r 1 host:502", frame("0104 0000 0001")},
        {"-t 0 --fc 2 -r 1 host:502", frame("0102 0000 0001")},
        // Writes: one register with 6, several with 16; coils with 5 and 15.
        {"-a 1 -t 4 -r 101 host:502 12 13 14", frame("0110 0064 0003 06 000C 000D 000E")},
        {"-a 1 -t 4 -r 101 host:502 4660", frame("0106 0064 1234")},
        {"-a 1 -t 4 -r 101 --fc 16 host:502 4660", frame("0110 0064 0001 02 1234")},
        {"-t 4 -r 1 host:502 0xABCD", frame("0106 0000 ABCD")},
        {"-t 4 -r 1 host:502 -- -1", frame("0106 0000 FFFF")},
        {"-t 4 -r 1 host:502 -- 5 -1", frame("0110 0000 0002 04 0005 FFFF")},
        // "-1" after the target of a read is --once, as anywhere.
        {"-t 4 -r 1 host:502 -1", frame("0103 0000 0001")},
        {"-t 4:int16 -r 1 host:502 -- -32768", frame("0106 0000 8000")},
        // As in mbpoll, 4:int is 32-bit: two registers, high word first.
        {"-t 4:int -r 1 host:502 -- -100000", frame("0110 0000 0002 04 FFFE 7960")},
        {"-t 4:int -B -r 1 host:502 -- -100000", frame("0110 0000 0002 04 FFFE 7960")},
        {"-t 4:int -w -r 1 host:502 -- -100000", frame("0110 0000 0002 04 7960 FFFE")},
        {"-t 3:int -r 1 -c 2 host:502", frame("0104 0000 0004")},
        {"-t 4:int16 -r 1 -c 2 host:502", frame("0103 0000 0002")},
        {"-t 4:int32 -r 1 host:502 -- -2", frame("0110 0000 0002 04 FFFF FFFE")},
        {"-t 4:int32 -w -r 1 host:502 65536", frame("0110 0000 0002 04 0000 0001")},
        {"-t 4:float -r 1 host:502 1.5", frame("0110 0000 0002 04 3FC0 0000")},
        {"-t 4:float -w -r 1 host:502 1.5", frame("0110 0000 0002 04 0000 3FC0")},
        {"-t 0 -r 5 host:502 1", frame("0105 0004 FF00")},
        {"-t 0 -r 5 host:502 off", frame("0105 0004 0000")},
        {"-t 0 -r 5 --fc 15 host:502 on", frame("010F 0004 0001 01 01")},
        {"-t 0 -r 1 host:502 1 0 1 1 0 0 0 1 1 1", frame("010F 0000 000A 02 8D 03")},
        {"-a 0 -t 4 -r 1 host:502 7", frame("0006 0000 0007")},
    };
    for (const auto &c : cases) {
        // Each row runs through the same source lines, so a failure could not be told apart
        // without the command in the trace.
        SCOPED_TRACE(c.line);
        PollOptions options;
        QString error;
        // ASSERT leaves the test at the first refused command, so requestFrame() is not given
        // options that the parser did not accept. The rows after it do not run then.
        ASSERT_TRUE(parsePollOptions(commandLine(c.line), &options, &error)) << error.toStdString();
        EXPECT_EQ(c.request, requestFrame(options).toStdString());
    }
}

// Each parse gets a fresh PollOptions, so a setting from one command cannot make a check on the
// next one pass. The error string is shared, since it is only printed when a parse fails.
TEST(PollOptions, TargetsAndSerialSettings)
{
    PollOptions tcp;
    QString error;
    // The brackets mark where the address ends, so the colons inside it are not taken for the one
    // before the port; they are not part of the stored host.
    ASSERT_TRUE(parsePollOptions(commandLine("[::1]:1502"), &tcp, &error));
    EXPECT_EQ("::1", tcp.target.host.toStdString());
    EXPECT_EQ(1502, tcp.target.port);

    PollOptions serial;
    ASSERT_TRUE(parsePollOptions(commandLine("/dev/ttyUSB0"), &serial, &error));
    EXPECT_FALSE(serial.target.isTcp());
    EXPECT_EQ("/dev/ttyUSB0", serial.target.device.toStdString());
    // The driver's default line, 9600 8N1, as the host program has it.
    EXPECT_EQ(9600, serial.target.serial.baudRate);
    EXPECT_EQ(8, serial.target.serial.dataBits);
    EXPECT_EQ('N', serial.target.serial.parity);
    EXPECT_EQ(1, serial.target.serial.stopBits);
    EXPECT_FALSE(serial.target.serial.rs485.enabled);
    EXPECT_EQ(0, serial.polls);  // a read polls until interrupted

    // Every setting here differs from the default line checked above (7 data bits against 8, 'E'
    // against 'N', 2 stop bits against 1), so an option that was read but not stored would show.
    // The parity word is kept as its letter.
    PollOptions set;
    ASSERT_TRUE(parsePollOptions(commandLine("-b 115200 -d 7 -P even -s 2 -o 0.25 -l 10 -n 3 "
                                             "--retries 2 /dev/ttyS0"),
                                 &set, &error));
    EXPECT_EQ(115200, set.target.serial.baudRate);
    EXPECT_EQ(7, set.target.serial.dataBits);
    EXPECT_EQ('E', set.target.serial.parity);
    EXPECT_EQ(2, set.target.serial.stopBits);
    EXPECT_DOUBLE_EQ(0.25, set.timeoutSeconds);
    EXPECT_EQ(10, set.intervalMs);
    EXPECT_EQ(3, set.polls);
    EXPECT_EQ(2, set.retries);

    // The values of Rs485Settings are, in order, enabled, RTS mode, delay before and delay after.
    // The delay of 1000 ms is the largest accepted; 1001 is among the refused commands below.
    PollOptions rs485;
    ASSERT_TRUE(
        parsePollOptions(commandLine("--rs485 --rs485-rts after-send --rs485-delay-before 3 "
                                     "--rs485-delay-after 1000 /dev/ttyS0"),
                         &rs485, &error))
        << error.toStdString();
    EXPECT_EQ(rs485.target.serial.rs485, (Rs485Settings{true, Rs485Rts::AfterSend, 3, 1000}));
    // With --rs485 alone, RTS is raised on send and both delays are 0. The -F rows below must give
    // exactly these settings.
    PollOptions rs485Defaults;
    ASSERT_TRUE(parsePollOptions(commandLine("--rs485 /dev/ttyS0"), &rs485Defaults, &error));
    EXPECT_EQ(rs485Defaults.target.serial.rs485, (Rs485Settings{true, Rs485Rts::OnSend, 0, 0}));

    // mbpoll's -R and -F are the two RTS modes of --rs485; -m ascii is the
    // one mode.
    const struct {
        const char *line;
        // The whole struct is compared, so a switch that also changed a delay would fail. In the
        // "-m ascii" row, Rs485Settings{} stands for RS-485 left off: naming the mode must change
        // nothing here.
        Rs485Settings rs485;
    } switches[] = {
        {"-R /dev/ttyS0", Rs485Settings{true, Rs485Rts::AfterSend, 0, 0}},
        {"-F /dev/ttyS0", Rs485Settings{true, Rs485Rts::OnSend, 0, 0}},
        {"-R --rs485-delay-after 5 /dev/ttyS0", Rs485Settings{true, Rs485Rts::AfterSend, 0, 5}},
        {"-m ascii /dev/ttyS0", Rs485Settings{}},
        {"-m ASCII -F /dev/ttyS0", Rs485Settings{true, Rs485Rts::OnSend, 0, 0}},
    };
    for (const auto &c : switches) {
        SCOPED_TRACE(c.line);
        PollOptions o;
        // The mode name is matched without regard to case, as the "-m ASCII" row shows, and -R and
        // -F take the separate delay options although --rs485 itself is not written.
        ASSERT_TRUE(parsePollOptions(commandLine(c.line), &o, &error)) << error.toStdString();
        EXPECT_EQ(c.rs485, o.target.serial.rs485);
    }
    // With its port, a host of a device's name is a host.
    PollOptions host;
    ASSERT_TRUE(parsePollOptions(commandLine("null:502"), &host, &error)) << error.toStdString();
    EXPECT_EQ("null", host.target.host.toStdString());

    PollOptions write;
    // A value after the target turns the command into a write, and that changes the default poll
    // count from 0, which means no limit, to 1.
    ASSERT_TRUE(parsePollOptions(commandLine("-r 1 host:502 5"), &write, &error));
    EXPECT_EQ(1, write.polls);  // a write is sent once
}

// As in mbpoll, a host without a port is on 502, and -p names another port;
// HOST:PORT works as before. A path is a serial device, anything else a host.
TEST(PollOptions, TcpTargetsAndTheirPorts)
{
    const struct {
        const char *line;
        const char *host;
        int port;
    } cases[] = {
        {"192.168.1.10", "192.168.1.10", 502},
        {"panel", "panel", 502},
        {"-p 1502 panel", "panel", 1502},
        {"-p 1502 127.0.0.1:1502", "127.0.0.1", 1502},
        {"127.0.0.1:8888", "127.0.0.1", 8888},
        {"[::1]:1502", "::1", 1502},
        {"[::1]", "::1", 502},
        {"-p 8888 ::1", "::1", 8888},
        {"fe80::1", "fe80::1", 502},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        PollOptions options;
        QString error;
        ASSERT_TRUE(parsePollOptions(commandLine(c.line), &options, &error)) << error.toStdString();
        EXPECT_TRUE(options.target.isTcp());
        // One side is a std::string, so the characters are compared and not two pointers.
        EXPECT_EQ(c.host, options.target.host.toStdString());
        EXPECT_EQ(c.port, options.target.port);
    }
    // A slash makes the target a path, also in a relative one such as "./tty0". The check comes
    // before any search for a port, or "/tmp/a:b" would be split at its colon.
    for (const char *device : {"/dev/ttyUSB0", "./tty0", "/tmp/a:b"}) {
        PollOptions options;
        QString error;
        // Without this stop, a refused device would go on to be judged by the default target, and
        // the checks below would report a misleading second failure.
        ASSERT_TRUE(parsePollOptions(commandLine(device), &options, &error));
        EXPECT_FALSE(options.target.isTcp()) << device;
        EXPECT_EQ(device, options.target.device.toStdString());
    }
}

// Refusals are tested by their text as well as by the result, since a command can be refused for
// the wrong reason. Many rows sit one step beyond a limit that another test accepts: 126 registers
// against 125, 2001 coils against 2000, 63 floats (126 registers) against 62.
TEST(PollOptions, BadCommandsAreRefusedWithTheReason)
{
    const struct {
        // The range check looks at the last reference, not just the first: -r 65530 -c 10 ends at
        // 65530 + 10 - 1 = 65539, beyond 65536, although 65530 itself is valid.
        const char *line;
        // Any part of the expected message will do, so long texts are often given by their start.
        // The texts on unknown options come from Qt's command line parser. It reads "-3.25" as the
        // one-letter options 3, ., 2 and 5, whereas "-1" is a real option and needs a message of
        // its own.
        const char *message;
    } cases[] = {
        {"", "no target given"},
        {"-a 1 -c 2 host:", "bad target \"host:\""},
        {"[host", "bad target \"[host\""},
        {"-p 0 host", "bad TCP port \"0\": 1 to 65535"},
        {"-p 65536 host", "bad TCP port \"65536\""},
        {"-p 502 /dev/ttyUSB0", "-p sets a TCP port; /dev/ttyUSB0 is a serial device"},
        {"-p 502 host:1502", "two TCP ports: host:1502 and -p 502; give one"},
        {"host:70000", "bad port"},
        {"-a 248 host:502", "bad station \"248\""},
        {"-a 0 host:502", "station 0 is the broadcast address"},
        {"-t 2 host:502", "bad data type \"2\""},
        {"-t 0:hex host:502", "bad data type"},
        {"-t 4:double host:502", "bad data type"},
        {"-t 4 -w host:502", "-w orders the words of 32-bit values"},
        {"-t 4:int16 -B host:502", "-B orders the words of 32-bit values"},
        {"-t 4:int -w -B host:502", "-w and -B are the two word orders: give one"},
        {"-c 126 host:502", "count 126 is too large: one read carries at most 125 registers"},
        {"-t 3 -c 126 host:502", "at most 125 registers"},
        {"-t 0 -c 2001 host:502", "count 2001 is too large: one read carries at most 2000 coils"},
        {"-t 1 -c 2001 host:502", "at most 2000 inputs"},
        {"-t 4:float -c 63 host:502", "at most 125 registers (62 values of two registers)"},
        {"-c 0 host:502", "bad count \"0\""},
        {"-t 1 host:502 1", "discrete inputs are read-only"},
        {"-t 3 host:502 1", "input registers are read-only"},
        {"-t 4 -r 1 host:502 65536", "bad value \"65536\""},
        {"-t 4 -r 1 host:502 x", "bad value \"x\""},
        {"-t 0 -r 1 host:502 2", "bad coil value \"2\""},
        {"-t 4 --fc 6 host:502 1 2", "function 6 writes one register, 2 values given"},
        {"-t 0 --fc 5 host:502 1 1", "function 5 writes one coil, 2 values given"},
        {"-t 4 --fc 5 host:502 1", "function 5 does not write holding registers"},
        {"-t 4 --fc 1 host:502", "function 1 does not read holding registers"},
        {"-t 4 --fc 8 host:502", "function 8 does not read"},
        {"-t 4 -c 3 host:502 1 2", "-c 3 but 2 values given"},
        {"-t 4 -c 3 host:502 1", "-c 3 but 1 value given"},
        {"-t 4:float --fc 6 host:502 1.5",
         "function 6 writes one register, and a 32-bit value takes two"},
        {"-r 0 host:502",
         "bad reference \"0\": 1 to 65536 (references are 1-based; -0 for 0-based)"},
        {"-0 -r 65536 host:502", "bad reference \"65536\": 0 to 65535"},
        {"-r 65530 -c 10 host:502", "references 65530 to 65539 run past the last reference 65536"},
        {"-b 9600 host:502", "-b, -d, -P and -s set a serial line"},
        {"-P even host", "-b, -d, -P and -s set a serial line; host is a TCP target"},
        {"--rs485 host:502", "--rs485 sets up a serial line; host:502 is a TCP target"},
        {"--rs485-rts on-send /dev/ttyS0", "--rs485-rts needs --rs485"},
        {"--rs485-delay-after 5 /dev/ttyS0", "--rs485-delay-after needs --rs485"},
        {"--rs485 --rs485-rts high /dev/ttyS0", "bad --rs485-rts \"high\": on-send or after-send"},
        {"--rs485 --rs485-delay-before 1001 /dev/ttyS0",
         "bad --rs485-delay-before \"1001\": 0 to 1000 ms"},
        {"--rs485 --rs485-delay-after x /dev/ttyS0", "bad --rs485-delay-after \"x\""},
        {"-b 9601 /dev/ttyS0", "bad baud rate \"9601\""},
        {"-d 6 /dev/ttyS0", "bad data bits \"6\": 7 or 8"},
        {"-P mark /dev/ttyS0", "bad parity \"mark\""},
        {"-s 3 /dev/ttyS0", "bad stop bits \"3\""},
        {"-o 0 host:502", "bad timeout \"0\""},
        {"-o x host:502", "bad timeout \"x\""},
        {"-l -5 host:502", "bad interval"},
        {"-n 0 host:502", "bad poll count \"0\""},
        {"-1 -n 5 host:502", "-1 polls once, -n 5 asks for 5 polls"},
        {"--retries 11 host:502", "bad retry count \"11\""},
        {"--format xml host:502", "bad format \"xml\""},
        {"--frobnicate host:502", "Unknown option 'frobnicate'"},
        // mbpoll's habits: its other modes, and its RS-485 switches where they
        // cannot be.
        {"-m rtu /dev/ttyS0",
         "bad mode \"rtu\": this tool speaks Modbus ASCII only (-m ascii), on a serial line and "
         "on TCP alike; for a Modbus RTU slave use a Modbus RTU master (mbpoll -m rtu)"},
        {"-m tcp host:502",
         "bad mode \"tcp\": this tool speaks Modbus ASCII only (-m ascii), on a serial line and "
         "on TCP alike; for a Modbus TCP slave use a Modbus TCP master (mbpoll -m tcp), and to "
         "reach a panel from a Modbus TCP master see modbus-ascii-gateway"},
        {"-m enc host:502", "bad mode \"enc\": this tool speaks Modbus ASCII only"},
        {"-R host:502", "--rs485 sets up a serial line; host:502 is a TCP target"},
        {"-R -F /dev/ttyS0", "-R and -F are the two RS-485 modes: give one"},
        {"-F --rs485 /dev/ttyS0", "-F is --rs485 --rs485-rts on-send: give one or the other"},
        {"-R --rs485-rts on-send /dev/ttyS0",
         "-R is --rs485 --rs485-rts after-send: give one or the other"},
        // A device named without its folder.
        {"null",
         "\"null\" reads as a host name, but /dev/null is a device: name the serial "
         "device by its path, /dev/null (a host of that name with its port, null:502)"},
        // A negative value is taken for options unless it follows "--".
        {"-t 4 host:502 5 -1",
         "\"-1\" after the target is taken for an option: write negative "
         "values after \"--\", as in: modbus-ascii-poll -t 4 -r 1 HOST:PORT -- -1"},
        {"-t 4:float host:502 -3.25",
         "Unknown options: 3, ., 2, 5. (write negative values after \"--\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        PollOptions options;
        QString error;
        // EXPECT rather than ASSERT lets the remaining rows run. A command accepted by mistake
        // normally fails the next check too, because its error text is empty.
        EXPECT_FALSE(parsePollOptions(commandLine(c.line), &options, &error));
        EXPECT_NE(std::string::npos, error.toStdString().find(c.message)) << error.toStdString();
    }
}

// Each pair of rows stands on both sides of a limit. 123 registers and 1968 coils both come to 246
// data bytes (123 * 2 and 1968 / 8). For int32 the limit falls between 61 values, 122 registers,
// and 62 values, 124 registers.
TEST(PollOptions, WriteLimitsAreThoseOfOneRequest)
{
    // Every value brings its own leading space, so the list can be added straight after the
    // target. The value 1 is valid for coils, registers and int32 alike.
    const auto values = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += " 1";
        return text;
    };
    const struct {
        std::string line;
        bool accepted;
    } cases[] = {
        {"-t 4 -r 1 host:502" + values(123), true},
        {"-t 4 -r 1 host:502" + values(124), false},
        {"-t 0 -r 1 host:502" + values(1968), true},
        {"-t 0 -r 1 host:502" + values(1969), false},
        {"-t 4:int32 -r 1 host:502" + values(61), true},
        {"-t 4:int32 -r 1 host:502" + values(62), false},
    };
    for (const auto &c : cases) {
        // The longest command has nearly 4000 characters; the first 30 still show the data type
        // and the target. The accepted and the refused row of a pair therefore have the same
        // trace, and the expected result tells them apart.
        SCOPED_TRACE(c.line.substr(0, 30));
        PollOptions options;
        QString error;
        EXPECT_EQ(c.accepted, parsePollOptions(commandLine(c.line), &options, &error));
        // The message is looked for only on a refusal; an accepted command leaves nothing to
        // compare it with.
        if (!c.accepted) {
            EXPECT_NE(std::string::npos, error.toStdString().find("one write carries at most"))
                << error.toStdString();
        }
    }
}

}  // namespace

namespace {

// Which options belong together depends on the target: a serial device is watched directly and
// must not have --listen, while a TCP target needs it. --listen without --monitor is refused as
// well.
TEST(PollOptions, TheMonitorWatchesASerialLineOrRelaysTcp)
{
    const struct {
        const char *line;
        bool ok;
        // A serial monitor has no listening address, so its empty host and port 0 print as " 0",
        // with the leading space. Port 0 is accepted in --listen, as "[::1]:0" shows, though -p 0
        // is refused for a target.
        const char *listenOrError;  // "HOST PORT" when taken, the message when refused
    } cases[] = {
        {"--monitor /dev/ttyUSB0", true, " 0"},
        {"--monitor -b 19200 -o 0.2 --csv out.csv /dev/ttyUSB0", true, " 0"},
        {"--monitor --listen 127.0.0.1:5020 127.0.0.1:502", true, "127.0.0.1 5020"},
        {"--monitor --listen [::1]:0 slave", true, "::1 0"},
        {"--monitor 127.0.0.1:502", false,
         "--monitor of a TCP target is a relay: give --listen ADDR:PORT for the master to "
         "connect to"},
        {"--monitor --listen 127.0.0.1:5020 /dev/ttyUSB0", false,
         "--listen relays TCP: /dev/ttyUSB0 is a serial device"},
        {"--listen 127.0.0.1:5020 127.0.0.1:502", false,
         "--listen makes a relay for --monitor: give both"},
        {"--monitor --listen 127.0.0.1 127.0.0.1:502", false,
         "bad --listen \"127.0.0.1\": ADDR:PORT"},
        {"--monitor --listen :5020 127.0.0.1:502", false, "bad --listen \":5020\": ADDR:PORT"},
        {"--monitor --listen 127.0.0.1:70000 127.0.0.1:502", false,
         "bad --listen \"127.0.0.1:70000\": ADDR:PORT"},
        {"--monitor /dev/ttyUSB0 5", false, "--monitor only listens: give no values to write"},
        {"--monitor --conformance /dev/ttyUSB0", false, "--monitor and --conformance: give one"},
        {"--monitor -o 0 /dev/ttyUSB0", false, "bad timeout \"0\": 0.01 to 600 seconds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        PollOptions options;
        QString error;
        // The result is kept because it chooses the kind of check below. If a row gets the wrong
        // result, listenOrError holds the other kind of text, so that comparison fails along with
        // this one.
        const bool ok = parsePollOptions(commandLine(c.line), &options, &error);
        EXPECT_EQ(ok, c.ok) << error.toStdString();
        if (ok) {
            EXPECT_TRUE(options.monitor);
            // The first arg() fills %1 and the second the %2 that remains, so host and port must
            // be given in this order.
            EXPECT_EQ(QStringLiteral("%1 %2")
                          .arg(options.listenHost)
                          .arg(options.listenPort)
                          .toStdString(),
                      c.listenOrError);
        } else {
            // Here the whole message must match, not a part of it as in the table of refused
            // commands, so any change of wording has to be made in both places.
            EXPECT_EQ(error.toStdString(), c.listenOrError);
        }
    }
    // The table above compares only the listening address, so one of its commands is parsed again
    // to see that the serial, timeout and CSV options are kept beside --monitor.
    PollOptions options;
    QString error;
    ASSERT_TRUE(parsePollOptions(
        commandLine("--monitor -b 19200 -o 0.2 --csv out.csv /dev/ttyUSB0"), &options, &error));
    EXPECT_EQ(options.target.serial.baudRate, 19200);
    // An exact comparison of doubles holds here because the parsed text and the literal should
    // both give the double nearest to 0.2; a value reached by arithmetic could differ in its last
    // bit.
    EXPECT_EQ(options.timeoutSeconds, 0.2);
    EXPECT_EQ(options.csvPath.toStdString(), "out.csv");
}

// --csv names a file and --format the form of the normal output, so neither may replace or exclude
// the other, even when both ask for CSV. The last check makes sure that --csv, also used with
// --monitor, does not switch monitoring on.
TEST(PollOptions, CsvGoesBesideEveryOutputFormat)
{
    for (const char *line :
         {"--csv v.csv host", "--csv v.csv --format json host", "--csv v.csv --format csv host"}) {
        SCOPED_TRACE(line);
        PollOptions options;
        QString error;
        ASSERT_TRUE(parsePollOptions(commandLine(line), &options, &error)) << error.toStdString();
        EXPECT_EQ(options.csvPath.toStdString(), "v.csv");
        EXPECT_FALSE(options.monitor);
    }
}

}  // namespace

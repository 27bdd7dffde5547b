// The command line: what each option sets, the serial line settings and the
// defaults taken from the driver's parameter text, and the arguments that are
// refused with a message naming them.
#include "common/settings_file.h"
#include "options.h"

#include "common/settings_file.h"
#include "common/text.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The program's name first, as on a real command line.
QStringList args(const std::vector<const char *> &list)
{
    // The list starts with one element, the program's name. Each byte of the arguments that follow
    // becomes one character, so an argument has to be ASCII to arrive as it was typed.
    QStringList out(QStringLiteral("modbus-ascii-panel"));
    for (const char *a : list)
        out << QString::fromLatin1(a);
    return out;
}

// Each call has a CommandLine of its own, so nothing given in one parse can count as given twice
// in the next. The options and the error are the caller's, and what the caller put into them
// beforehand is there when the parse starts.
CommandLine::Outcome parse(const std::vector<const char *> &list, Options *o, QString *error)
{
    CommandLine commandLine;
    return commandLine.parse(args(list), o, error);
}

TEST(Options, DefaultsServeStationOneOverTcp)
{
    Options o;
    QString error;
    ASSERT_EQ(parse({}, &o, &error), CommandLine::Run);
    // The station is the third of the values between the # signs, so this text and the station
    // number checked next have to agree.
    EXPECT_EQ(o.property, QByteArray("0#0#1#0#0"));
    EXPECT_EQ(o.station, 1);
    // TCP is served although no address was asked for: the list of addresses stays empty, and
    // servesTcp() answers from the absence of both a listener and a serial line.
    EXPECT_TRUE(o.servesTcp());
    EXPECT_TRUE(o.listen.isEmpty());
    EXPECT_TRUE(o.serialDevice.isEmpty());
    EXPECT_EQ(o.frameGapMs, 1000);
    EXPECT_EQ(o.maxFrameLength, 1100);
    EXPECT_EQ(o.maxConnections, 8);
    EXPECT_FALSE(o.trace);
    EXPECT_TRUE(o.timestamps);
}

TEST(Options, EveryOptionSetsItsValue)
{
    Options o;
    QString error;
    // Both spellings are used, the value after a space and after an equals sign. The only option
    // repeated is --listen, which collects its values in the order given; the line shorthand is in
    // lower case and has to come out as a capital parity letter.
    ASSERT_EQ(parse({"--driver",
                     "/opt/lib.so",
                     "--station=17",
                     "--listen",
                     "0.0.0.0:0",
                     "--listen",
                     "[::1]:1502",
                     "--serial",
                     "/dev/ttyS1",
                     "--baud",
                     "19200",
                     "--line",
                     "7e1",
                     "--rs485",
                     "--rs485-rts",
                     "after-send",
                     "--rs485-delay-before",
                     "2",
                     "--rs485-delay-after",
                     "1000",
                     "--frame-gap",
                     "250",
                     "--max-frame=300",
                     "--max-connections",
                     "2",
                     "--state",
                     "x.state",
                     "--trace",
                     "--quiet"},
                    &o, &error),
              CommandLine::Run)
        << error.toStdString();
    EXPECT_EQ(o.driverPath, QStringLiteral("/opt/lib.so"));
    // No property text was given, so the one for the driver is made from the station: the default
    // text with 17 as its third value.
    EXPECT_EQ(o.property, QByteArray("0#0#17#0#0"));
    EXPECT_EQ(o.station, 17);
    // The brackets only keep an IPv6 address apart from its port and are not part of the host.
    // Port 0 is taken as it stands.
    EXPECT_EQ(
        o.listen,
        (QList<ListenAddress>{{QStringLiteral("0.0.0.0"), 0}, {QStringLiteral("::1"), 1502}}));
    EXPECT_TRUE(o.servesTcp());  // asked for beside the serial line
    EXPECT_EQ(o.serialDevice, QStringLiteral("/dev/ttyS1"));
    EXPECT_EQ(o.line, (LineSettings{19200, 7, 'E', 1}));
    // In order: the mode is on, the RTS setting, the delay before and the delay after. The 1000 ms
    // is the upper end of the range, which a refused case further down steps over with 1001.
    EXPECT_EQ(o.rs485, (Rs485Settings{true, Rs485Rts::AfterSend, 2, 1000}));
    EXPECT_EQ(o.frameGapMs, 250);
    EXPECT_EQ(o.maxFrameLength, 300);
    EXPECT_EQ(o.maxConnections, 2);
    EXPECT_EQ(o.statePath, QStringLiteral("x.state"));
    EXPECT_TRUE(o.trace);
    EXPECT_TRUE(o.quiet);
}

TEST(Options, SerialAloneServesNoTcp)
{
    Options o;
    QString error;
    ASSERT_EQ(parse({"--serial", "/dev/ttyUSB0"}, &o, &error), CommandLine::Run);
    // A serial line replaces the TCP default. Only a --listen beside it brings TCP back, as the
    // test before this one shows.
    EXPECT_FALSE(o.servesTcp());
}

TEST(Options, PropertyTextGoesToTheDriverAsGiven)
{
    Options o;
    QString error;
    // The sixth value is not a number and is passed on all the same. The first five are held to be
    // numbers, as the refused properties below show, and the third of them, 3, becomes the
    // station.
    ASSERT_EQ(parse({"--property", "1#2#3#4#5#x"}, &o, &error), CommandLine::Run)
        << error.toStdString();
    EXPECT_EQ(o.property, QByteArray("1#2#3#4#5#x"));
    EXPECT_EQ(o.station, 3);
}

TEST(Options, HelpAndVersionAreAskedFor)
{
    Options o;
    QString error;
    // These are outcomes of their own, apart from Run and Refused, so the caller can tell a
    // request for text from a command line to act on.
    EXPECT_EQ(parse({"--help"}, &o, &error), CommandLine::ShowHelp);
    EXPECT_EQ(parse({"--version"}, &o, &error), CommandLine::ShowVersion);
}

TEST(Options, LineSettingsOneByOneOverrideTheShorthand)
{
    Options o;
    QString error;
    // The shorthand comes last here and still loses: what counts is that a setting was given by
    // itself, not its place on the line.
    ASSERT_EQ(parse({"--serial", "/dev/ttyS1", "--data-bits", "7", "--parity", "odd", "--stop-bits",
                     "2", "--line", "8N1"},
                    &o, &error),
              CommandLine::Run);
    // No baud rate was given, and 0 stands for that. The last test of this file shows such a 0
    // being filled in from the defaults.
    EXPECT_EQ(o.line, (LineSettings{0, 7, 'O', 2}));
}

// One command line that has to be refused, without the program's name, and a piece of text the
// error must contain. The piece may be a part of the message, so the rest of the wording can
// change without touching the case.
struct BadArguments {
    std::vector<const char *> arguments;
    const char *mentions;
};

class OptionsRefused : public ::testing::TestWithParam<BadArguments> {};

TEST_P(OptionsRefused, NamesTheBadArgument)
{
    Options o;
    QString error;
    // Refused is checked as well as the text, so a parse that sets an error but would let the
    // program run does not pass.
    EXPECT_EQ(parse(GetParam().arguments, &o, &error), CommandLine::Refused);
    EXPECT_TRUE(error.contains(QString::fromLatin1(GetParam().mentions))) << error.toStdString();
}

// Numbers are tried just outside their range, such as station 0 and 256 or port 65536. An IPv6
// address without brackets is refused because its last colon could belong to the address or to the
// port. Settings that depend on another option are refused by themselves, naming what they need.
// For page writes on an address that is not loopback the message offers an ssh tunnel with the
// page's port: 9000 gives 9000 at both ends, while port 0 has no number to name yet and gives
// 8080.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsRefused,
    ::testing::Values(
        BadArguments{{"--bogus"}, "'bogus'"}, BadArguments{{"stray"}, "unexpected argument stray"},
        BadArguments{{"--station"}, "'--station'"},
        BadArguments{{"--station", "0"}, "--station 0: expected a station number"},
        BadArguments{{"--station", "256"}, "--station 256"},
        BadArguments{{"--station", "one"}, "--station one"},
        BadArguments{{"--station", "2", "--property", "0#0#2#0#0"}, "give one"},
        BadArguments{{"--property", "0#0#7#0"},
                     "--property 0#0#7#0: 4 values; expected at least five"},
        BadArguments{{"--property", "7"}, "--property 7: 1 value;"},
        BadArguments{{"--property", "0#0#x#0#0"}, "the third value, the station, is \"x\""},
        BadArguments{{"--property", "0#0#0#0#0"}, "the third value, the station, is \"0\""},
        BadArguments{{"--property", "0#0#300#0#0"}, "is \"300\": expected a station number"},
        BadArguments{{"--property", "0##1#0#0"}, "the second value is \"\""},
        BadArguments{{"--property", "0#0#1#0#z#0"}, "the fifth value is \"z\""},
        BadArguments{{"--listen", "65536"}, "--listen 65536: expected [ADDRESS:]PORT"},
        BadArguments{{"--listen", "port"}, "--listen port"},
        BadArguments{{"--timestamps", "maybe"},
                     "--timestamps maybe: expected true or false (or yes/no, on/off, 1/0)"},
        BadArguments{{"--listen", "127.0.0.1:0", "--listen", "127.0.0.1:65536"},
                     "--listen 127.0.0.1:65536"},
        BadArguments{{"--listen", ":8888"}, "--listen :8888"},
        BadArguments{{"--listen", "::1:8888"}, "--listen ::1:8888"},
        BadArguments{{"--line", "9N1"}, "--line 9N1"},
        BadArguments{{"--line", "8X1"}, "--line 8X1"},
        BadArguments{{"--line", "8N11"}, "--line 8N11"},
        BadArguments{{"--parity", "sometimes"}, "--parity sometimes"},
        BadArguments{{"--stop-bits", "3"}, "--stop-bits 3"},
        BadArguments{{"--baud", "0"}, "--baud 0"},
        BadArguments{{"--max-frame", "16"}, "--max-frame 16"},
        BadArguments{{"--frame-gap", "0"}, "--frame-gap 0"},
        BadArguments{{"--max-connections", "0"}, "--max-connections 0"},
        BadArguments{{"--trace=yes"}, "'--trace'"}, BadArguments{{"--state", ""}, "--state"},
        BadArguments{{"--rs485"}, "--rs485 needs --serial"},
        BadArguments{{"--serial", "/dev/ttyS1", "--rs485-delay-after", "5"},
                     "--rs485-delay-after 5 needs --rs485"},
        BadArguments{{"--serial", "/dev/ttyS1", "--rs485", "--rs485-rts", "low"},
                     "--rs485-rts low: expected on-send or after-send"},
        BadArguments{{"--serial", "/dev/ttyS1", "--rs485", "--rs485-delay-before", "1001"},
                     "--rs485-delay-before 1001: expected milliseconds, from 0 to 1000"},
        // An option that takes one value, given twice: neither is taken.
        BadArguments{{"--state", "a.state", "--state", "b.state"},
                     "--state given twice (a.state, b.state); give it once"},
        BadArguments{{"--station", "2", "--station", "2"}, "--station given twice (2, 2)"},
        BadArguments{{"--serial", "/dev/ttyS0", "--serial", "/dev/ttyS1"}, "--serial given twice"},
        BadArguments{{"--serial", "/dev/ttyS0", "--baud", "9600", "--baud=19200"},
                     "--baud given twice (9600, 19200)"},
        BadArguments{{"--http", "8080", "--http", "8081"}, "--http given twice"},
        BadArguments{{"--idle-timeout", "5", "--idle-timeout", "6"}, "--idle-timeout given twice"},
        BadArguments{{"--config", "a.conf", "--config", "b.conf"},
                     "--config given twice (a.conf, b.conf); give it once"},
        // The same address twice (port 0 twice is two free ports).
        BadArguments{{"--listen", "127.0.0.1:1502", "--listen", "127.0.0.1:1502"},
                     "--listen 127.0.0.1:1502 given twice"},
        BadArguments{{"--listen", "[::1]:1502", "--listen", "[::1]:1502"},
                     "--listen [::1]:1502 given twice"},
        // The serial line's settings mean nothing without a serial line.
        BadArguments{{"--baud", "19200"}, "--baud needs --serial"},
        BadArguments{{"--listen", "127.0.0.1:0", "--line", "7E1"}, "--line needs --serial"},
        BadArguments{{"--data-bits", "7"}, "--data-bits needs --serial"},
        BadArguments{{"--parity", "even"}, "--parity needs --serial"},
        BadArguments{{"--stop-bits", "2"}, "--stop-bits needs --serial"},
        BadArguments{{"--rs485-delay-before", "3"}, "--rs485-delay-before 3 needs --rs485"},
        BadArguments{{"--displace-after", "-1"}, "--displace-after -1: expected seconds"},
        // Writes from the page only where no other machine reaches it; the
        // tunnel named with the page's own port.
        BadArguments{{"--http", "0.0.0.0:9000", "--http-writes"},
                     "--http-writes needs a loopback --http address, not 0.0.0.0: "},
        BadArguments{{"--http", "192.168.1.5:9000", "--http-writes"},
                     "ssh -L 9000:127.0.0.1:9000 HOST"},
        BadArguments{{"--http", "[::]:0", "--http-writes"}, "ssh -L 8080:127.0.0.1:8080 HOST"}));

TEST(Options, PageWritesAreTakenOnALoopbackAddress)
{
    // A port alone, port 0, another address of the 127 block, IPv6 loopback and the name localhost
    // all count as loopback, so the test for page writes has to cover more than one spelling.
    for (const char *http :
         {"8080", "127.0.0.1:0", "127.0.0.2:8080", "[::1]:8080", "localhost:8080"}) {
        SCOPED_TRACE(http);
        Options o;
        QString error;
        EXPECT_EQ(parse({"--http", http, "--http-writes"}, &o, &error), CommandLine::Run)
            << error.toStdString();
        EXPECT_TRUE(o.httpWrites);
    }
}

// A port alone is on loopback, for the masters' port as for the web page's.
TEST(Options, APortAloneIsServedOnLoopback)
{
    // Where no --http is given, the expected host is empty and the port 0. The last case gives
    // only --http, and the list of masters' addresses has to stay empty: the page's address does
    // not slip into it.
    const struct {
        std::vector<const char *> arguments;
        QList<ListenAddress> listen;
        QString httpHost;
        int httpPort;
    } cases[] = {
        {{"--listen", "8888"}, {{QStringLiteral("127.0.0.1"), 8888}}, QString(), 0},
        {{"--listen", "0", "--listen", "[::1]:1502"},
         {{QStringLiteral("127.0.0.1"), 0}, {QStringLiteral("::1"), 1502}},
         QString(),
         0},
        {{"--http", "8080", "--listen", "1502"},
         {{QStringLiteral("127.0.0.1"), 1502}},
         QStringLiteral("127.0.0.1"),
         8080},
        {{"--http", "0.0.0.0:8080"}, {}, QStringLiteral("0.0.0.0"), 8080},
    };
    for (const auto &c : cases) {
        // The whole command line is the trace, program name included, so a failure in the loop
        // shows which case it came from.
        SCOPED_TRACE(args(c.arguments).join(QLatin1Char(' ')).toStdString());
        Options o;
        QString error;
        ASSERT_EQ(parse(c.arguments, &o, &error), CommandLine::Run) << error.toStdString();
        EXPECT_EQ(o.listen, c.listen);
        EXPECT_EQ(o.httpHost, c.httpHost);
        EXPECT_EQ(o.httpPort, c.httpPort);
    }
}

TEST(Options, TimestampsTakeTheYesNoWords)
{
    const struct {
        const char *word;
        bool on;
    } cases[] = {{"on", true},   {"true", true},   {"yes", true}, {"1", true}, {"OFF", false},
                 {"off", false}, {"false", false}, {"no", false}, {"0", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        Options o;
        // The field starts at the opposite of what is expected, so a parse that leaves it alone
        // fails the check; without this, the words for true would pass on the default.
        o.timestamps = !c.on;
        QString error;
        ASSERT_EQ(parse({"--timestamps", c.word}, &o, &error), CommandLine::Run)
            << error.toStdString();
        EXPECT_EQ(o.timestamps, c.on);
    }
}

TEST(Options, PortZeroMayBeGivenTwice)
{
    Options o;
    QString error;
    ASSERT_EQ(parse({"--listen", "127.0.0.1:0", "--listen", "127.0.0.1:0"}, &o, &error),
              CommandLine::Run)
        << error.toStdString();
    // Both entries have to be kept. Dropping the second as a duplicate would leave the program
    // with one listener where two were asked for; the same address with a fixed port is refused
    // instead.
    EXPECT_EQ(o.listen.size(), 2);
}

// A config file holding `lines`, in a folder that goes with the fixture.
class ConfigFile : public ::testing::Test {
protected:
    // Takes the text up to its first NUL, as a C string ends there. Content with a NUL inside has
    // to go through the QByteArray form, which carries its own length.
    QString write(const char *lines) { return write(QByteArray(lines)); }
    // The name is fixed, so a second call in one test replaces the first file and returns the same
    // path. The file is closed when the function returns, so its bytes are out of QFile's buffer
    // before a parse reads them.
    QString write(const QByteArray &bytes)
    {
        const QString path = folder_.filePath(QStringLiteral("panel.conf"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }
    // Puts --config and its path in front of the test's own arguments, so the file is named before
    // the options that override it. The list is a copy and may be changed freely.
    CommandLine::Outcome parseWith(const QString &config, std::vector<const char *> list,
                                   Options *o, QString *error)
    {
        // The argument list holds a bare pointer into these bytes, so they need a name that lives
        // until parse() has returned.
        const QByteArray path = config.toLocal8Bit();
        list.insert(list.begin(), {"--config", path.constData()});
        return parse(list, o, error);
    }

    QTemporaryDir folder_;
};

TEST_F(ConfigFile, EveryOptionHasAKey)
{
    // A key is the option's long name without its dashes. The addresses, which the command line
    // takes as repeated options, are one value here with commas between them, and a flag is
    // written out with a yes or no word.
    const QString config = write("driver=/opt/lib.so\n"
                                 "property=0#0#12#0#0\n"
                                 "listen=127.0.0.1:1502, [::1]:1502\n"
                                 "max-connections=3\n"
                                 "serial=/dev/ttyS1\nbaud=19200\nline=7E1\nstop-bits=2\n"
                                 "rs485=true\nrs485-rts=after-send\nrs485-delay-after=3\n"
                                 "frame-gap=250\nmax-frame=300\n"
                                 "state=/var/lib/x/panel.state\nstate-delay=100\n"
                                 "trace=true\nquiet=yes\ntimestamps=off\n");
    Options o;
    QString error;
    ASSERT_EQ(parseWith(config, {}, &o, &error), CommandLine::Run) << error.toStdString();
    // The path of the file is kept with the options, as it was given.
    EXPECT_EQ(o.configPath, config);
    EXPECT_EQ(o.driverPath, QStringLiteral("/opt/lib.so"));
    EXPECT_EQ(o.property, QByteArray("0#0#12#0#0"));
    EXPECT_EQ(o.station, 12);
    EXPECT_EQ(
        o.listen,
        (QList<ListenAddress>{{QStringLiteral("127.0.0.1"), 1502}, {QStringLiteral("::1"), 1502}}));
    EXPECT_EQ(o.maxConnections, 3);
    EXPECT_EQ(o.serialDevice, QStringLiteral("/dev/ttyS1"));
    EXPECT_EQ(o.line, (LineSettings{19200, 7, 'E', 2}));
    // The delay before sending has no key in this file and stays 0.
    EXPECT_EQ(o.rs485, (Rs485Settings{true, Rs485Rts::AfterSend, 0, 3}));
    EXPECT_EQ(o.frameGapMs, 250);
    EXPECT_EQ(o.maxFrameLength, 300);
    EXPECT_EQ(o.statePath, QStringLiteral("/var/lib/x/panel.state"));
    EXPECT_EQ(o.stateDelayMs, 100);
    EXPECT_TRUE(o.trace);
    EXPECT_TRUE(o.quiet);
    EXPECT_FALSE(o.timestamps);
}

TEST_F(ConfigFile, TheCommandLineOverridesItsKeys)
{
    const QString config = write("property=0#0#12#0#0\nlisten=127.0.0.1:1502, [::1]:1502\n"
                                 "frame-gap=250\ntrace=false\ntimestamps=off\n");
    Options o;
    QString error;
    // The file gives the station through property and the command line gives it through --station.
    // Within one source that pair is refused as a conflict; across the two the command line simply
    // wins.
    ASSERT_EQ(parseWith(config,
                        {"--station", "4", "--listen", "0.0.0.0:502", "--frame-gap", "900",
                         "--trace", "--timestamps", "on"},
                        &o, &error),
              CommandLine::Run)
        << error.toStdString();
    EXPECT_EQ(o.property, QByteArray("0#0#4#0#0"));
    // The command line's addresses replace the file's list as a whole. Were they added to it, a
    // listener from the file could not be turned off from the command line.
    EXPECT_EQ(o.listen, (QList<ListenAddress>{{QStringLiteral("0.0.0.0"), 502}}));
    EXPECT_EQ(o.frameGapMs, 900);
    EXPECT_TRUE(o.trace);
    EXPECT_TRUE(o.timestamps);
}

TEST_F(ConfigFile, ReadsTheLinesQSettingsReads)
{
    // A byte order mark, CR LF line ends, comments, blank lines, [General]
    // (the top level), a comment after a value, a quoted value.
    const QString config = write("\xef\xbb\xbf; the panel\r\n"
                                 "# the station\r\n"
                                 "station = 7 ; as the PLC expects\r\n"
                                 "   \r\n"
                                 "[General]\r\n"
                                 "state=\"/var/lib/a b;c.state\"\r\n"
                                 "listen=127.0.0.1:1502,[::1]:1502\r\n");
    Options o;
    QString error;
    ASSERT_EQ(parseWith(config, {}, &o, &error), CommandLine::Run) << error.toStdString();
    EXPECT_EQ(o.station, 7);
    EXPECT_EQ(o.statePath, QStringLiteral("/var/lib/a b;c.state"));
    EXPECT_EQ(
        o.listen,
        (QList<ListenAddress>{{QStringLiteral("127.0.0.1"), 1502}, {QStringLiteral("::1"), 1502}}));
}

TEST_F(ConfigFile, TheCommandLineOverridesAKeyWithoutGivingItTwice)
{
    const QString config = write("serial=/dev/ttyS1\nbaud=19200\nstate=a.state\n");
    Options o;
    QString error;
    // Giving an option twice is refused only within one source. Here each of the two options
    // stands once in the file and once on the command line, which is an override.
    ASSERT_EQ(parseWith(config, {"--baud", "9600", "--state", "b.state"}, &o, &error),
              CommandLine::Run)
        << error.toStdString();
    // The serial device comes from the file alone, which is why --baud is accepted without a
    // --serial beside it: what an option needs is looked for in the file and the command line
    // together.
    EXPECT_EQ(o.line.baudRate, 9600);
    EXPECT_EQ(o.statePath, QStringLiteral("b.state"));
}

TEST_F(ConfigFile, TheShippedSettingsFileIsAccepted)
{
    // MAS_SOURCE_DIR has to be a string literal, since it is joined to the path at compile time. A
    // tree without the packaging folder skips the test instead of failing it.
    QFile shipped(QString::fromLatin1(MAS_SOURCE_DIR "/packaging/modbus-ascii-panel.conf.in"));
    if (!shipped.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no packaging/modbus-ascii-panel.conf.in in this tree";
    QString text = QString::fromUtf8(shipped.readAll());
    // The template still holds its @NAME@ placeholders. Each is replaced by a short absolute path,
    // which is enough for a parse, as only the acceptance of the file is checked and not its
    // values.
    text.replace(QRegularExpression(QStringLiteral("@[A-Z_]+@")), QStringLiteral("/x"));
    const QByteArray bytes = text.toUtf8();
    Options o;
    QString error;
    EXPECT_EQ(parseWith(write(bytes.constData()), {}, &o, &error), CommandLine::Run)
        << error.toStdString();
}

TEST_F(ConfigFile, AListenKeyTakesAPortAlone)
{
    Options o;
    QString error;
    // A port alone becomes a loopback address inside a list too, item by item: the second entry
    // keeps the address it names.
    ASSERT_EQ(parseWith(write("listen=8888, [::1]:1502\n"), {}, &o, &error), CommandLine::Run)
        << error.toStdString();
    EXPECT_EQ(
        o.listen,
        (QList<ListenAddress>{{QStringLiteral("127.0.0.1"), 8888}, {QStringLiteral("::1"), 1502}}));
}

// Every yes/no key reads the same words, and refuses others in the same terms.
TEST_F(ConfigFile, EveryYesNoKeyReadsTheSameWords)
{
    // Each row reads its own field through a lambda that captures nothing, so it fits a plain
    // function pointer. The lines in needs come before the key in the file; without them
    // rs485=true or http-writes=true would be refused for want of the other option, whatever the
    // word.
    const struct {
        const char *key;
        const char *needs;  // the other keys it needs to be taken
        bool (*get)(const Options &);
    } keys[] = {
        {"trace", "", [](const Options &o) { return o.trace; }},
        {"quiet", "", [](const Options &o) { return o.quiet; }},
        {"timestamps", "", [](const Options &o) { return o.timestamps; }},
        {"rs485", "serial=/dev/ttyS1\n", [](const Options &o) { return o.rs485.enabled; }},
        {"http-writes", "http=8080\n", [](const Options &o) { return o.httpWrites; }},
    };
    // Words with capitals are included, so the comparison has to ignore case.
    const struct {
        const char *word;
        bool on;
    } words[] = {{"true", true},   {"yes", true}, {"on", true},   {"1", true},  {"Yes", true},
                 {"false", false}, {"no", false}, {"off", false}, {"0", false}, {"FALSE", false}};
    for (const auto &key : keys) {
        for (const auto &word : words) {
            SCOPED_TRACE(std::string(key.key) + "=" + word.word);
            // The sum starts with a QByteArray so that + joins text. The parts after it are plain
            // C strings, which cannot be added to each other.
            const QByteArray lines = QByteArray(key.needs) + key.key + "=" + word.word + "\n";
            Options o;
            QString error;
            ASSERT_EQ(parseWith(write(lines.constData()), {}, &o, &error), CommandLine::Run)
                << error.toStdString();
            EXPECT_EQ(key.get(o), word.on);
        }
        // These look like yes words or numbers but are none of those listed. Taking 2 as true
        // because it is not 0, or y as short for yes, would fail here.
        for (const char *word : {"maybe", "2", "enabled", "y"}) {
            SCOPED_TRACE(std::string(key.key) + "=" + word);
            const QByteArray lines = QByteArray(key.needs) + key.key + "=" + word + "\n";
            const QString config = write(lines.constData());
            Options o;
            QString error;
            ASSERT_EQ(parseWith(config, {}, &o, &error), CommandLine::Refused);
            // The whole message is compared, not a part of it, so the keys cannot drift apart in
            // their wording. The three texts go into one arg() call, which fills the places in one
            // pass; a percent sign in the path is then not taken for another place.
            EXPECT_EQ(error,
                      QStringLiteral("%1=%2 in %3: expected true or false (or yes/no, "
                                     "on/off, 1/0)")
                          .arg(QString::fromLatin1(key.key), QString::fromLatin1(word), config));
        }
    }
}

// The path is relative to the top of the source tree. A file that cannot be opened fails the test
// but does not stop it: the result is then empty, and the caller's own checks have to cope with
// that.
QByteArray sourceFile(const char *path)
{
    QFile file(QString::fromLatin1(MAS_SOURCE_DIR "/") + QString::fromLatin1(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll();
}

// The settings host/README.md shows as the installed file's are the keys
// the installed file sets, with the same values, in the same order.
TEST(ShippedSettings, TheReadmeShowsTheInstalledFile)
{
    const QString readme = QString::fromUtf8(sourceFile("host/README.md"));
    // The dot matches line ends here, and both runs are the shortest possible, so this takes the
    // first ini block after the heading and stops at the first closing fence. Longer runs would
    // reach over into later blocks of the file.
    const QRegularExpressionMatch shown =
        QRegularExpression(QStringLiteral("### Config file\n.*?```ini\n(.*?)```"),
                           QRegularExpression::DotMatchesEverythingOption)
            .match(readme);
    ASSERT_TRUE(shown.hasMatch()) << "no ini block under \"### Config file\" in host/README.md";
    // The folder CMake puts into the file for the service.
    const QRegularExpressionMatch stateDir =
        QRegularExpression(QStringLiteral("set\\(MAS_SERVICE_STATE_DIR (\\S+)\\)"))
            .match(QString::fromUtf8(sourceFile("cmake/service.cmake")));
    // The captured run of non-blanks first swallows the closing parenthesis and then gives it
    // back, as the pattern demands one after it; what is left is the folder alone.
    ASSERT_TRUE(stateDir.hasMatch());
    QString installed = QString::fromUtf8(sourceFile("packaging/modbus-ascii-panel.conf.in"));
    // The README shows the real folder where the template has a placeholder. Without this step the
    // two would differ in every value that uses it.
    installed.replace(QStringLiteral("@MAS_SERVICE_STATE_DIR@"), stateDir.captured(1));

    QList<SettingsEntry> fromReadme;
    QList<SettingsEntry> fromFile;
    QString error;
    // Both texts go through the program's own settings parser, so only keys, values and their
    // order are compared; comments, blank lines and spacing may differ between the two.
    ASSERT_TRUE(
        parseSettings(shown.captured(1).toUtf8(), QStringLiteral("README"), &fromReadme, &error))
        << error.toStdString();
    ASSERT_TRUE(parseSettings(installed.toUtf8(), QStringLiteral("conf"), &fromFile, &error))
        << error.toStdString();
    // Turns the entries into key=value strings, which a failed comparison can print in readable
    // form. Line numbers stay out of it, as they differ between the two texts.
    auto text = [](const QList<SettingsEntry> &entries) {
        std::vector<std::string> lines;
        for (const SettingsEntry &e : entries)
            lines.push_back((e.key + QLatin1Char('=') + e.value).toStdString());
        return lines;
    };
    // Two empty lists would compare equal, so the comparison after this means something only if
    // the file sets at least one key.
    EXPECT_FALSE(fromFile.isEmpty());
    EXPECT_EQ(text(fromReadme), text(fromFile));
}

// A flag set to false asks for nothing: rs485=false in a file shared by
// panels with and without a serial line is no serial option.
TEST_F(ConfigFile, RS485OffNeedsNoSerialLine)
{
    // The same key set to true without a serial line is refused, in a case of ConfigRefused. It is
    // thus the value that decides whether a serial line is needed, not the presence of the key.
    for (const char *lines : {"rs485=false\n", "rs485=off\n", "listen=127.0.0.1:0\nrs485=0\n"}) {
        SCOPED_TRACE(lines);
        Options o;
        QString error;
        ASSERT_EQ(parseWith(write(lines), {}, &o, &error), CommandLine::Run) << error.toStdString();
        EXPECT_FALSE(o.rs485.enabled);
        EXPECT_TRUE(o.serialDevice.isEmpty());
    }
}

// A file that has to be refused, perhaps with arguments after it. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores and has to be unique in the
// suite.
struct BadConfig {
    const char *name;
    const char *lines;
    std::vector<const char *> arguments;
    const char *mentions;  // after the file's path, where the message has one
};

// ConfigFile is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ConfigRefused : public ConfigFile, public ::testing::WithParamInterface<BadConfig> {};

TEST_P(ConfigRefused, NamesTheKeyAndTheFile)
{
    const QString config = write(GetParam().lines);
    Options o;
    QString error;
    EXPECT_EQ(parseWith(config, GetParam().arguments, &o, &error), CommandLine::Refused);
    // The path is known only once the file is written, so the cases say FILE for it and the real
    // path is put in here. Some messages name the file twice or not at all, and both work.
    const QString expected =
        QString::fromLatin1(GetParam().mentions).replace(QStringLiteral("FILE"), config);
    EXPECT_TRUE(error.contains(expected)) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRefused,
    ::testing::Values(
        BadConfig{"unknown_key",
                  "station=1\nstaton=2\n",
                  {},
                  "staton on line 2 of the config file FILE: there is no such option"},
        BadConfig{"key_in_a_section",
                  "[panel]\nstation=2\n",
                  {},
                  "panel/station on line 2 of the config file FILE"},
        BadConfig{"config_in_config", "config=/etc/other.conf\n", {}, "config on line 1 of the"},
        BadConfig{"bad_value", "station=0\n", {}, "station=0 in FILE: expected a station"},
        BadConfig{"bad_property",
                  "property=0#0#x#0#0\n",
                  {},
                  "property=0#0#x#0#0 in FILE: the third value"},
        BadConfig{"bad_listen", "listen=127.0.0.1:1, nowhere\n", {}, "listen=nowhere in FILE"},
        BadConfig{"bad_flag", "trace=sometimes\n", {}, "trace=sometimes in FILE: expected true"},
        BadConfig{"bad_timestamps", "timestamps=maybe\n", {}, "timestamps=maybe in FILE"},
        BadConfig{"bad_rs485",
                  "serial=/dev/ttyS1\nrs485=maybe\n",
                  {},
                  "rs485=maybe in FILE: expected true"},
        BadConfig{"rs485_setting_without_the_mode",
                  "serial=/dev/ttyS1\nrs485-rts=after-send\n",
                  {},
                  "rs485-rts=after-send in FILE needs --rs485"},
        BadConfig{"both_station_keys",
                  "station=1\nproperty=0#0#1#0#0\n",
                  {},
                  "station and property in FILE both set the station"},
        // Every line is key=value, a comment or a section, or it is refused.
        BadConfig{"unterminated_section",
                  "station=1\n[unterminated\n",
                  {},
                  "line 2 of the config file FILE, \"[unterminated\": expected key=value, a "
                  "comment (starting with ; or #) or a [section]"},
        BadConfig{"colon", "station: 3\n", {}, "line 1 of the config file FILE, \"station: 3\""},
        BadConfig{"bare_key",
                  "trace=true\n\nstation\n",
                  {},
                  "line 3 of the config file FILE, \"station\": expected key=value"},
        BadConfig{"prose",
                  "; the panel\nThis panel answers as station 3.\n",
                  {},
                  "line 2 of the config file FILE, \"This panel answers as station 3.\""},
        BadConfig{"binary_junk",
                  "station=1\n\x01\x02\xff\xfe\n",
                  {},
                  "line 2 of the config file FILE, \"\\x01\\x02\\xff\\xfe\""},
        BadConfig{"no_key", "=3\n", {}, "line 1 of the config file FILE, \"=3\""},
        BadConfig{"unterminated_quote", "state=\"panel.state\n", {}, "line 1 of the config file"},
        BadConfig{"crlf_prose",
                  "station=1\r\nstation 3\r\n",
                  {},
                  "line 2 of the config file FILE, \"station 3\""},
        BadConfig{
            "long_line",
            "station=1\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n",
            {},
            "line 2 of the config file FILE, "
            "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"...: expected"},
        // A key twice in one file: neither is taken.
        BadConfig{"key_twice",
                  "station=2\n; the panel\nstation=3\n",
                  {},
                  "station on lines 1 and 3 of the config file FILE: a key may be given once"},
        BadConfig{"listen_twice",
                  "listen=127.0.0.1:1502\nlisten=127.0.0.1:1503\n",
                  {},
                  "listen on lines 1 and 2 of the config file FILE"},
        BadConfig{"address_twice",
                  "listen=127.0.0.1:1502, 127.0.0.1:1502\n",
                  {},
                  "listen=127.0.0.1:1502 in FILE given twice"},
        BadConfig{"config_twice",
                  "station=2\n",
                  {"--config", "/etc/other.conf"},
                  "--config given twice (FILE, /etc/other.conf); give it once"},
        // A byte order mark is no part of the first key.
        BadConfig{"bom_then_bad_value",
                  "\xef\xbb\xbfstation=0\n",
                  {},
                  "station=0 in FILE: expected a station"},
        BadConfig{"serial_option_without_serial",
                  "listen=127.0.0.1:0\nbaud=19200\n",
                  {},
                  "baud in FILE needs serial"},
        BadConfig{"rs485_without_serial",
                  "listen=127.0.0.1:0\nrs485=true\n",
                  {},
                  "rs485 in FILE needs serial"},
        BadConfig{"rs485_on_the_command_line_over_a_false_key",
                  "rs485=false\n",
                  {"--rs485"},
                  "--rs485 needs --serial"},
        BadConfig{"command_line_still_checked",
                  "station=1\n",
                  {"--station", "0"},
                  "--station 0: expected"}),
    [](const ::testing::TestParamInfo<BadConfig> &p) { return std::string(p.param.name); });

// Bytes that would reach a value other than as written: each is refused
// with its line, never read as a shorter value, another character or two
// lines joined.
struct AlteringBytes {
    // The bytes are a std::string because some cases hold a NUL, where a C string would end. The
    // name serves both the test's name and its printed parameter.
    const char *name;
    std::string bytes;
    const char *mentions;  // after the file's path
};

// GoogleTest finds this by argument type and uses it to print the parameter. It has to stay in the
// namespace of the struct to be found; without it the raw bytes of the object would be printed.
void PrintTo(const AlteringBytes &c, std::ostream *out) { *out << c.name; }

class ConfigAltered : public ConfigFile, public ::testing::WithParamInterface<AlteringBytes> {};

TEST_P(ConfigAltered, IsRefusedWithItsLine)
{
    const std::string &bytes = GetParam().bytes;
    // The length is passed along, as a constructor taking only the pointer would stop at the first
    // NUL and the case would test a shorter file.
    const QString config = write(QByteArray(bytes.data(), static_cast<int>(bytes.size())));
    Options o;
    QString error;
    // If the file is wrongly taken, the station and state it led to are printed, which shows how
    // the bytes were altered on the way.
    EXPECT_EQ(parseWith(config, {}, &o, &error), CommandLine::Refused)
        << "station " << o.station << ", state " << o.statePath.toStdString();
    const QString expected =
        QString::fromLatin1(GetParam().mentions).replace(QStringLiteral("FILE"), config);
    EXPECT_TRUE(error.contains(expected)) << error.toStdString();
    // The message itself holds the bytes quoted: no raw CR or NUL in it.
    EXPECT_FALSE(error.contains(QLatin1Char('\r')) || error.contains(QChar(0)))
        << error.toStdString();
}

// All of a literal's bytes, its NULs too.
template <size_t N>
std::string whole(const char (&text)[N])
{
    // The array's size includes the NUL the compiler adds at the end, and only that one is
    // dropped. For "ab\0" the size is 4 and the string has 3 bytes, the written NUL among them.
    return std::string(text, N - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigAltered,
    ::testing::Values(
        AlteringBytes{"nul_inside_a_value",
                      whole("station=3\0"
                            "4\n"),
                      "line 1 of the config file FILE, \"station=3\\x004\": a NUL byte"},
        AlteringBytes{"nul_at_the_end_of_a_value", whole("trace=true\nstation=3\0\n"),
                      "line 2 of the config file FILE, \"station=3\\x00\": a NUL byte"},
        AlteringBytes{"nul_in_a_comment", whole("; the panel\0\nstation=3\n"),
                      "line 1 of the config file FILE, \"; the panel\\x00\": a NUL byte"},
        AlteringBytes{"invalid_utf8_in_a_file_name", "station=3\nstate=/var/lib/\xff.state\n",
                      "line 2 of the config file FILE, \"state=/var/lib/\\xff.state\": bytes "
                      "that are not UTF-8"},
        AlteringBytes{"latin1_letter", "state=/var/lib/\xe9t\xe9.state\n",
                      "line 1 of the config file FILE, \"state=/var/lib/\\xe9t\\xe9.state\": "
                      "bytes that are not UTF-8"},
        AlteringBytes{"overlong_slash", "state=/var/lib/\xc0\xaf.state\n",
                      "line 1 of the config file FILE, \"state=/var/lib/\\xc0\\xaf.state\": "
                      "bytes that are not UTF-8"},
        AlteringBytes{"cut_sequence_at_the_end", "state=a\xc3",
                      "line 1 of the config file FILE, \"state=a\\xc3\": bytes that are not "
                      "UTF-8"},
        AlteringBytes{"cr_only_line_ends", "trace=true\rstation=3\r",
                      "line 1 of the config file FILE, \"trace=true\\rstation=3\\r\": a CR "
                      "(\\r) that ends no line"},
        AlteringBytes{"cr_inside_a_crlf_file", "station=3\r\nstate=a\rb.state\r\n",
                      "line 2 of the config file FILE, \"state=a\\rb.state\": a CR (\\r) that "
                      "ends no line"},
        AlteringBytes{"cr_without_lf_at_the_end", "station=3\ntrace=true\r",
                      "line 2 of the config file FILE, \"trace=true\\r\": a CR"}),
    [](const ::testing::TestParamInfo<AlteringBytes> &p) { return std::string(p.param.name); });

// What the file says is what the program takes: a UTF-8 file name keeps
// its letters, and a last line without its LF is read.
TEST_F(ConfigFile, TextReachesTheValuesAsWritten)
{
    Options o;
    QString error;
    // The first line ends in CR LF and the last in nothing, so the CR has to be dropped as part of
    // the line end and the last value taken without waiting for one.
    ASSERT_EQ(parseWith(write("state=/var/lib/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.state\r\nstation=4"),
                        {}, &o, &error),
              CommandLine::Run)
        << error.toStdString();
    // Compared as the bytes a file would be opened by, not as characters, since it is the name on
    // disk that has to come out unchanged.
    EXPECT_EQ(QFile::encodeName(o.statePath),
              QByteArray("/var/lib/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.state"));
    EXPECT_EQ(o.station, 4);
}

// A settings file is at most 1 MiB: one byte more is refused before it is
// read, with its size, and so is a file too long to be read at all.
TEST_F(ConfigFile, IsReadUpToItsBound)
{
    const QByteArray lastLine = "station=9\n";
    // Filled with semicolons, so that each line cut from it is a comment. The last line takes 10
    // bytes, which leaves 1048576 - 10 = 1048566 for the filling.
    QByteArray atTheBound(static_cast<int>(MAX_SETTINGS_FILE_BYTES) - lastLine.size(), ';');
    // Puts a line end at 79, 159 and so on, making lines of 80 bytes with their LF.
    for (int at = 79; at < atTheBound.size(); at += 80)
        atTheBound[at] = '\n';
    // The size is no multiple of 80, so the filling ends inside a comment line. Without this LF
    // the station would be joined to that comment and never be read.
    atTheBound[atTheBound.size() - 1] = '\n';
    atTheBound += lastLine;
    ASSERT_EQ(atTheBound.size(), MAX_SETTINGS_FILE_BYTES);
    Options o;
    QString error;
    ASSERT_EQ(parseWith(write(atTheBound), {}, &o, &error), CommandLine::Run)
        << error.toStdString();
    // The station stands in the last bytes of the file, so its value shows that the file was read
    // to its very end.
    EXPECT_EQ(o.station, 9);

    // The sizes also catch a length kept in 32 bits: 2 GiB and 4096 bytes would turn negative in a
    // signed one, and 4 GiB and 10 bytes would wrap to 10, which looks like a small file that may
    // be read.
    const struct {
        const char *name;
        qint64 size;
    } tooLong[] = {{"one byte over", MAX_SETTINGS_FILE_BYTES + 1},
                   {"over 2 GiB, more than one read takes", (qint64(1) << 31) + 4096},
                   {"over 4 GiB", (qint64(1) << 32) + 10}};
    for (const auto &c : tooLong) {
        SCOPED_TRACE(c.name);
        // Writes the file anew in each round, which also cuts it back from the size the round
        // before gave it.
        const QString config = write(atTheBound);
        // Grown with a hole: the size is on disk at no cost.
        QFile file(config);
        ASSERT_TRUE(file.resize(c.size));
        Options refused;
        error.clear();
        EXPECT_EQ(parseWith(config, {}, &refused, &error), CommandLine::Refused);
        // The size in the message has to be the full 64-bit one, and the whole text is compared,
        // so a wrapped or rounded number fails.
        EXPECT_EQ(error,
                  QStringLiteral("cannot read the config file %1: it is %2 bytes, more than the "
                                 "1048576 (1 MiB) a settings file may have")
                      .arg(config)
                      .arg(c.size));
    }
}

// Why a file cannot be read, in words that fit: a loop of symbolic links
// is no missing file.
TEST_F(ConfigFile, UnreadableFilesAreToldApart)
{
    const QString loop = folder_.filePath(QStringLiteral("loop.conf"));
    const QString other = folder_.filePath(QStringLiteral("other.conf"));
    // link() takes the target first and the new link second, so loop.conf points to other.conf,
    // which does not exist yet; the next call makes it point back. A symbolic link may be made
    // before its target.
    ASSERT_TRUE(QFile::link(other, loop));
    ASSERT_TRUE(QFile::link(loop, other));
    // The link itself exists but its target does not, so the reason expected is that of a file
    // that is not there, unlike the loop's.
    const QString dangling = folder_.filePath(QStringLiteral("dangling.conf"));
    ASSERT_TRUE(QFile::link(folder_.filePath(QStringLiteral("gone.conf")), dangling));
    // Puts a name below a regular file, so the path fails at a part that would have to be a
    // folder.
    const QString fileAsFolder = write("station=2\n") + QStringLiteral("/panel.conf");
    const struct {
        QString path;
        const char *reason;
    } cases[] = {
        {loop, "a symbolic link loop (ELOOP)"},
        {dangling, "there is no such file"},
        {folder_.path(), "it is not a regular file"},
        {fileAsFolder, "a part of its path is not a folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Named for the same reason as in parseWith(): the argument list only points into it.
        const QByteArray path = c.path.toLocal8Bit();
        Options o;
        QString error;
        EXPECT_EQ(parse({"--config", path.constData()}, &o, &error), CommandLine::Refused);
        EXPECT_TRUE(error.startsWith(
            QStringLiteral("cannot read the config file %1: %2").arg(c.path, latin1(c.reason))))
            << error.toStdString();
    }
}

// An argument is taken as its bytes say, or refused: a file name that is
// not UTF-8 would otherwise name another file (its bytes read as U+FFFD).
TEST(Arguments, AreTakenAsTheirBytesOrRefused)
{
    // The expected text is the start of the message, and an empty one marks an argument that has
    // to be taken. The third case holds a U+FFFD that was really written, which must not be
    // confused with one put in by a decoder for bytes it could not read.
    const struct {
        QByteArray argument;
        const char *error;  // empty: taken
    } cases[] = {
        {"/var/lib/panel.state", ""},
        {"/var/lib/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.state", ""},
        {"--state=/var/lib/\xef\xbf\xbd.state", ""},  // U+FFFD itself, written in UTF-8
        {"/var/lib/\xff.state",
         "argument 2, \"/var/lib/\\xff.state\", is not UTF-8 text: a file named in it would be "
         "another file; give names in UTF-8"},
        {"--state=\xe9t\xe9", "argument 2, \"--state=\\xe9t\\xe9\", is not UTF-8 text"},
        {"a\xc0\xaf", "argument 2, \"a\\xc0\\xaf\", is not UTF-8"},
        {"cut\xe2\x82", "argument 2, \"cut\\xe2\\x82\", is not UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument.toStdString());
        QString error;
        // Arguments are counted without the program's name: --quiet is argument 1 and the one
        // under test argument 2, as the expected messages say.
        const bool taken = argumentsKeepTheirBytes(
            {QByteArray("modbus-ascii-panel"), QByteArray("--quiet"), c.argument}, &error);
        EXPECT_EQ(taken, *c.error == '\0') << error.toStdString();
        EXPECT_EQ(error.left(static_cast<int>(qstrlen(c.error))), latin1(c.error));
    }
    // The program's own name is not an argument.
    QString error;
    // A byte that is not UTF-8 in the program's own path has to pass, since no option takes its
    // value from there.
    EXPECT_TRUE(argumentsKeepTheirBytes({QByteArray("/opt/\xff/modbus-ascii-panel")}, &error));
}

TEST(ConfigFileMissing, IsRefusedNamingIt)
{
    Options o;
    QString error;
    EXPECT_EQ(parse({"--config", "/nonexistent/panel.conf"}, &o, &error), CommandLine::Refused);
    EXPECT_TRUE(error.contains(QStringLiteral(
        "cannot read the config file /nonexistent/panel.conf: there is no such file")))
        << error.toStdString();
}

TEST(DriverParameter, TheDriversDefaultsAreRead)
{
    // The second to fifth fields are the baud rate, data bits, parity and stop bits, and the ninth
    // is the port. The parity is spelled out in the text and kept as its first letter.
    const DriverDefaults d = parseDriverParameter(
        QStringLiteral("1,9600,8,NONE,1,1,0,192.168.1.100,8888,modbus_ascii_slave"));
    EXPECT_EQ(d.line, (LineSettings{9600, 8, 'N', 1}));
    EXPECT_EQ(d.port, 8888);

    // The first text holds the same values that are used when nothing can be read, so this second
    // one, with each of them different, shows that the fields are really read.
    const DriverDefaults other =
        parseDriverParameter(QStringLiteral("1,19200,7,EVEN,2,1,0,10.0.0.1,1502,x"));
    EXPECT_EQ(other.line, (LineSettings{19200, 7, 'E', 2}));
    EXPECT_EQ(other.port, 1502);
}

TEST(DriverParameter, UnreadableFieldsKeepTheUsualValues)
{
    // The baud rate, data bits and parity are there but unusable, and the text ends before the
    // stop bits and the port. Each such field falls back by itself to 9600, 8, N, 1 and 8888.
    const DriverDefaults d = parseDriverParameter(QStringLiteral("1,fast,9,MAYBE"));
    EXPECT_EQ(d.line, (LineSettings{9600, 8, 'N', 1}));
    EXPECT_EQ(d.port, 8888);
}

TEST(DriverParameter, GivenSettingsWinOverDefaults)
{
    // A 0 marks a setting that was not given. The baud rate and stop bits are taken from the
    // second argument, while the 7 and E that were given stay, which makes 9600 7E1.
    const LineSettings line =
        withDefaults(LineSettings{0, 7, 'E', 0}, LineSettings{9600, 8, 'N', 1});
    EXPECT_EQ(line, (LineSettings{9600, 7, 'E', 1}));
    EXPECT_EQ(lineSettingText(line), QStringLiteral("9600 7E1"));
}

}  // namespace

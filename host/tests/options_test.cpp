// The command line: what each option sets, the serial line settings and the
// defaults taken from the driver's parameter text, and the arguments that are
// refused with a message naming them.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The program's name first, as on a real command line.
QStringList args(const std::vector<const char *> &list)
{
    QStringList out(QString::fromLatin1("modbus-ascii-panel"));
    for (const char *a : list)
        out << QString::fromLatin1(a);
    return out;
}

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
    EXPECT_EQ(o.property, QByteArray("0#0#1#0#0"));
    EXPECT_EQ(o.station, 1);
    EXPECT_TRUE(o.servesTcp());
    EXPECT_TRUE(o.listen.isEmpty());
    EXPECT_TRUE(o.serialDevice.isEmpty());
    EXPECT_EQ(o.frameGapMs, 1000);
    EXPECT_EQ(o.maxFrameLength, 1100);
    EXPECT_EQ(o.maxConnections, 8);
    EXPECT_FALSE(o.trace);
}

TEST(Options, EveryOptionSetsItsValue)
{
    Options o;
    QString error;
    ASSERT_EQ(parse({"--driver", "/opt/lib.so", "--station=17", "--listen", "0.0.0.0:0",
                     "--listen", "[::1]:1502", "--serial", "/dev/ttyS1", "--baud", "19200",
                     "--line", "7e1", "--frame-gap", "250", "--max-frame=300",
                     "--max-connections", "2", "--state", "x.state", "--trace", "--quiet"},
                    &o, &error),
              CommandLine::Run)
        << error.toStdString();
    EXPECT_EQ(o.driverPath, QString::fromLatin1("/opt/lib.so"));
    EXPECT_EQ(o.property, QByteArray("0#0#17#0#0"));
    EXPECT_EQ(o.station, 17);
    EXPECT_EQ(o.listen, (QList<ListenAddress>{{QString::fromLatin1("0.0.0.0"), 0},
                                              {QString::fromLatin1("::1"), 1502}}));
    EXPECT_TRUE(o.servesTcp());  // asked for beside the serial line
    EXPECT_EQ(o.serialDevice, QString::fromLatin1("/dev/ttyS1"));
    EXPECT_EQ(o.line, (LineSettings{19200, 7, 'E', 1}));
    EXPECT_EQ(o.frameGapMs, 250);
    EXPECT_EQ(o.maxFrameLength, 300);
    EXPECT_EQ(o.maxConnections, 2);
    EXPECT_EQ(o.statePath, QString::fromLatin1("x.state"));
    EXPECT_TRUE(o.trace);
    EXPECT_TRUE(o.quiet);
}

TEST(Options, SerialAloneServesNoTcp)
{
    Options o;
    QString error;
    ASSERT_EQ(parse({"--serial", "/dev/ttyUSB0"}, &o, &error), CommandLine::Run);
    EXPECT_FALSE(o.servesTcp());
}

TEST(Options, PropertyTextGoesToTheDriverAsGiven)
{
    Options o;
    QString error;
    ASSERT_EQ(parse({"--property", "1#2#3#4#5#x"}, &o, &error), CommandLine::Run)
        << error.toStdString();
    EXPECT_EQ(o.property, QByteArray("1#2#3#4#5#x"));
    EXPECT_EQ(o.station, 3);
}

TEST(Options, HelpAndVersionAreAskedFor)
{
    Options o;
    QString error;
    EXPECT_EQ(parse({"--help"}, &o, &error), CommandLine::ShowHelp);
    EXPECT_EQ(parse({"--version"}, &o, &error), CommandLine::ShowVersion);
}

TEST(Options, LineSettingsOneByOneOverrideTheShorthand)
{
    Options o;
    QString error;
    ASSERT_EQ(parse({"--data-bits", "7", "--parity", "odd", "--stop-bits", "2", "--line", "8N1"},
                    &o, &error),
              CommandLine::Run);
    EXPECT_EQ(o.line, (LineSettings{0, 7, 'O', 2}));
}

struct BadArguments {
    std::vector<const char *> arguments;
    const char *mentions;
};

class OptionsRefused : public ::testing::TestWithParam<BadArguments> {};

TEST_P(OptionsRefused, NamesTheBadArgument)
{
    Options o;
    QString error;
    EXPECT_EQ(parse(GetParam().arguments, &o, &error), CommandLine::Refused);
    EXPECT_TRUE(error.contains(QString::fromLatin1(GetParam().mentions))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsRefused,
    ::testing::Values(
        BadArguments{{"--bogus"}, "'bogus'"},
        BadArguments{{"stray"}, "unexpected argument stray"},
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
        BadArguments{{"--listen", "8888"}, "--listen 8888"},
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
        BadArguments{{"--trace=yes"}, "'--trace'"},
        BadArguments{{"--state", ""}, "--state"}));

TEST(DriverParameter, TheDriversDefaultsAreRead)
{
    const DriverDefaults d = parseDriverParameter(
        QString::fromLatin1("1,9600,8,NONE,1,1,0,192.168.1.100,8888,modbus_ascii_slave"));
    EXPECT_EQ(d.line, (LineSettings{9600, 8, 'N', 1}));
    EXPECT_EQ(d.port, 8888);

    const DriverDefaults other =
        parseDriverParameter(QString::fromLatin1("1,19200,7,EVEN,2,1,0,10.0.0.1,1502,x"));
    EXPECT_EQ(other.line, (LineSettings{19200, 7, 'E', 2}));
    EXPECT_EQ(other.port, 1502);
}

TEST(DriverParameter, UnreadableFieldsKeepTheUsualValues)
{
    const DriverDefaults d = parseDriverParameter(QString::fromLatin1("1,fast,9,MAYBE"));
    EXPECT_EQ(d.line, (LineSettings{9600, 8, 'N', 1}));
    EXPECT_EQ(d.port, 8888);
}

TEST(DriverParameter, GivenSettingsWinOverDefaults)
{
    const LineSettings line =
        withDefaults(LineSettings{0, 7, 'E', 0}, LineSettings{9600, 8, 'N', 1});
    EXPECT_EQ(line, (LineSettings{9600, 7, 'E', 1}));
    EXPECT_EQ(lineSettingText(line), QString::fromLatin1("9600 7E1"));
}

}  // namespace

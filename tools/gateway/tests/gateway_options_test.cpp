// The gateway's command line and settings file: what each option sets, what
// is refused and how the refusal names it, and which of the command line
// and the file wins.
#include "gateway_options.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Puts a program name in front, as the argument list of a real start has one. The help text is
// dropped, since no test here looks at it.
ParseOutcome parse(QStringList args, GatewayOptions *options, QString *error)
{
    args.prepend(QStringLiteral("modbus-ascii-gateway"));
    QString help;
    return parseGatewayOptions(args, options, error, &help);
}

// Skipping empty parts makes "" an empty list, which the case without a TARGET relies on. There is
// no quoting, so an argument with a space in it cannot be written this way.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(GatewayOptions, TheDefaultsAndEveryOptionSet)
{
    GatewayOptions o;
    QString error;
    // ASSERT, because the values below mean nothing once parsing has failed; the parser's own
    // message is printed then.
    ASSERT_EQ(ParseOutcome::Run, parse(words("127.0.0.1:8888"), &o, &error)) << error.toStdString();
    EXPECT_TRUE(o.target.isTcp());
    EXPECT_EQ(8888, o.target.port);
    EXPECT_TRUE(o.listen.isEmpty());
    EXPECT_EQ(1000, o.timeoutMs);
    EXPECT_EQ(1, o.retries);
    EXPECT_EQ(0, o.pauseMs);
    EXPECT_EQ(16, o.maxConnections);
    EXPECT_FALSE(o.trace);

    // A fresh object, so that no value can be left over from the first parse. The numbers given
    // differ from the defaults checked above (250 for 1000, 0 for 1, 5 for 0, 3 for 16), so an
    // option that was ignored would show.
    GatewayOptions s;
    ASSERT_EQ(ParseOutcome::Run,
              parse(words("--listen [::1]:1502 --listen *:502 --timeout 250 --retries 0 --pause 5 "
                          "--max-connections 3 --idle-timeout 0 --displace-after 2 --trace "
                          "--timestamps off -b 19200 -d 7 -P even /dev/ttyUSB0"),
                    &s, &error))
        << error.toStdString();
    EXPECT_EQ(QStringLiteral("/dev/ttyUSB0"), s.target.device);
    EXPECT_EQ(19200, s.target.serial.baudRate);
    EXPECT_EQ(7, s.target.serial.dataBits);
    // The word "even" is stored as a single letter.
    EXPECT_EQ('E', s.target.serial.parity);
    // A repeated --listen adds an address instead of replacing the one before, and the order of
    // the command line is kept.
    ASSERT_EQ(2, s.listen.size());
    // The brackets keep the colons of an IPv6 address apart from the one before the port; they are
    // not part of the host.
    EXPECT_EQ(QStringLiteral("::1"), s.listen[0].host);
    EXPECT_EQ(1502, s.listen[0].port);
    // An asterisk, meaning every address, is stored as an empty host.
    EXPECT_TRUE(s.listen[1].host.isEmpty());
    EXPECT_EQ(502, s.listen[1].port);
    EXPECT_EQ(250, s.timeoutMs);
    EXPECT_EQ(0, s.retries);
    EXPECT_EQ(5, s.pauseMs);
    EXPECT_EQ(3, s.maxConnections);
    EXPECT_EQ(0, s.idleTimeoutS);
    EXPECT_EQ(2, s.displaceAfterS);
    EXPECT_TRUE(s.trace);
    EXPECT_FALSE(s.timestamps);
}

TEST(GatewayOptions, EveryFaultIsRefusedNamingTheOption)
{
    struct Case {
        const char *args;
        // Needs to occur somewhere in the error, so a case may give just the start of a longer
        // message.
        const char *message;
    };
    // Several values sit one step outside their range: timeout 0 where 1 is the least, retries 11
    // where 10 is the most, port 65536 after 65535. "1s" shows that a number followed by other
    // text is refused whole, and "::1:502" that an IPv6 address needs its brackets.
    const Case cases[] = {
        {"", "no TARGET"},
        {"127.0.0.1:1 127.0.0.1:2", "one TARGET expected, not 2"},
        {"127.0.0.1", "TARGET 127.0.0.1: a TCP target needs its port"},
        {"--timeout 0 127.0.0.1:1", "--timeout 0: a whole number from 1 to 60000 expected"},
        {"--timeout 1s 127.0.0.1:1", "--timeout 1s: a whole number from 1 to 60000 expected"},
        {"--retries 11 127.0.0.1:1", "--retries 11: a whole number from 0 to 10 expected"},
        {"--pause -1 127.0.0.1:1", "--pause -1: a whole number from 0 to 10000 expected"},
        {"--max-connections 0 127.0.0.1:1", "--max-connections 0: a whole number from 1 to 1000"},
        {"--listen ::1:502 127.0.0.1:1", "--listen ::1:502: ADDR:PORT, [IPv6]:PORT or *:PORT"},
        {"--listen 127.0.0.1:65536 127.0.0.1:1", "--listen 127.0.0.1:65536: ADDR:PORT"},
        {"--listen 127.0.0.1 127.0.0.1:1", "--listen 127.0.0.1: ADDR:PORT"},
        {"--timestamps maybe 127.0.0.1:1", "--timestamps maybe: on or off expected"},
        {"--no-such 127.0.0.1:1", "no-such"},
    };
    for (const Case &c : cases) {
        // All cases fail at the same source lines, so the trace names the arguments of the one
        // that did.
        SCOPED_TRACE(c.args);
        GatewayOptions o;
        QString error;
        // EXPECT lets the remaining cases run after a failure.
        EXPECT_EQ(ParseOutcome::Refused, parse(words(c.args), &o, &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.message))) << error.toStdString();
    }
}

TEST(GatewayOptions, LineOptionsAreForASerialTargetOnly)
{
    GatewayOptions o;
    QString error;
    EXPECT_EQ(ParseOutcome::Refused, parse(words("-b 9600 127.0.0.1:8888"), &o, &error));
    // Any text will do here; the wording of this refusal is not fixed by the test.
    EXPECT_FALSE(error.isEmpty());
}

// Googletest builds a new fixture for each test, so each has a directory of its own, removed with
// the fixture.
class SettingsFile : public ::testing::Test {
protected:
    // Every call writes the same path and truncates it, so a test has one settings file at a time.
    // The QFile closes as it goes out of scope, which puts the text on disk before the caller
    // parses it.
    QString write(const QByteArray &text)
    {
        const QString path = dir_.filePath(QStringLiteral("gateway.conf"));
        QFile file(path);
        // ASSERT is not possible in a function that returns a value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }

private:
    QTemporaryDir dir_;
};

TEST_F(SettingsFile, TheFileSetsWhatTheCommandLineDoesNot)
{
    // Also covers a comment line, a list of addresses with a space after the comma, and
    // rs485=false, which is accepted beside a TCP target.
    const QString path = write("; a gateway\ntarget=127.0.0.1:8888\nlisten=127.0.0.1:1502, "
                               "[::1]:1502\ntimeout=250\ntrace=true\nrs485=false\n");
    GatewayOptions o;
    QString error;
    ASSERT_EQ(ParseOutcome::Run,
              parse(QStringList{QStringLiteral("--config"), path, QStringLiteral("--timeout"),
                                QStringLiteral("300")},
                    &o, &error))
        << error.toStdString();
    EXPECT_EQ(path, o.configPath);
    EXPECT_EQ(8888, o.target.port);
    EXPECT_EQ(300, o.timeoutMs);  // the command line's
    EXPECT_TRUE(o.trace);
    ASSERT_EQ(2, o.listen.size());
    EXPECT_EQ(QStringLiteral("::1"), o.listen[1].host);

    // The command line's addresses and target replace the file's.
    GatewayOptions c;
    ASSERT_EQ(ParseOutcome::Run,
              parse(QStringList{QStringLiteral("--config"), path, QStringLiteral("--listen"),
                                QStringLiteral("127.0.0.2:9"), QStringLiteral("127.0.0.3:7")},
                    &c, &error))
        << error.toStdString();
    // One address, not three: a --listen on the command line discards the file's list and is not
    // added to it.
    ASSERT_EQ(1, c.listen.size());
    EXPECT_EQ(QStringLiteral("127.0.0.2"), c.listen[0].host);
    EXPECT_EQ(7, c.target.port);
}

TEST_F(SettingsFile, AFaultyFileIsRefusedNamingItsLine)
{
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"target=127.0.0.1:1\nframe-gap=5\n", "frame-gap on line 2 of the config file"},
        {"target=127.0.0.1:1\ntrace=sometimes\n", "trace=sometimes on line 2 of the config file"},
        {"target=127.0.0.1:1\ntimeout=0\n", "--timeout 0: a whole number from 1 to 60000"},
        {"listen=127.0.0.1:1\n", "no TARGET"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QString path = write(c.text);
        GatewayOptions o;
        QString error;
        EXPECT_EQ(ParseOutcome::Refused,
                  parse(QStringList{QStringLiteral("--config"), path}, &o, &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.message))) << error.toStdString();
    }
    GatewayOptions o;
    QString error;
    // A file named with --config must be readable; its absence is not taken as empty settings.
    EXPECT_EQ(ParseOutcome::Refused,
              parse(QStringList{QStringLiteral("--config"), QStringLiteral("/nonexistent/g.conf")},
                    &o, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot read the config file /nonexistent/g.conf")))
        << error.toStdString();
}

}  // namespace

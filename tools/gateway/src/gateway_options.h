// The command line of modbus-ascii-gateway, and the settings file it may
// name (--config): every option, its default and its checks.
#ifndef MAS_GATEWAY_GATEWAY_OPTIONS_H
#define MAS_GATEWAY_GATEWAY_OPTIONS_H

#include "common/line_target.h"

#include <QList>
#include <QString>
#include <QStringList>

// The defaults, stated once: the options' members start with them and
// --help prints them.
constexpr int DEFAULT_LISTEN_PORT = 502;
constexpr int DEFAULT_TIMEOUT_MS = 1000;
constexpr int DEFAULT_RETRIES = 1;
constexpr int DEFAULT_PAUSE_MS = 0;
constexpr int DEFAULT_MAX_CONNECTIONS = 16;
constexpr int DEFAULT_IDLE_TIMEOUT_S = 60;
constexpr int DEFAULT_DISPLACE_AFTER_S = 10;
constexpr int MAX_TIMEOUT_MS = 60000;
constexpr int MAX_RETRIES = 10;
constexpr int MAX_PAUSE_MS = 10000;

// One TCP address to listen on, as written (without brackets); an empty
// host: every address, IPv4 and IPv6.
struct ListenAddress {
    QString host;
    int port = DEFAULT_LISTEN_PORT;
};

struct GatewayOptions {
    QString configPath;  // the settings file read, if any
    LineTarget target;
    QList<ListenAddress> listen;  // empty: every address, port 502
    int timeoutMs = DEFAULT_TIMEOUT_MS;
    int retries = DEFAULT_RETRIES;
    int pauseMs = DEFAULT_PAUSE_MS;
    int maxConnections = DEFAULT_MAX_CONNECTIONS;
    int idleTimeoutS = DEFAULT_IDLE_TIMEOUT_S;  // 0: never
    int displaceAfterS = DEFAULT_DISPLACE_AFTER_S;
    bool trace = false;
    bool timestamps = true;
};

enum class ParseOutcome { Run, ShowHelp, ShowVersion, Refused };

// arguments: the whole command line, the program's name first. With
// --config FILE the options not on the command line come from FILE (every
// option without its "--" is a key; the target is the key "target"). On
// Refused, *error names the option or the key and what it expects.
ParseOutcome parseGatewayOptions(const QStringList &arguments, GatewayOptions *options,
                                 QString *error, QString *helpText);

// "ADDR:PORT", "[IPv6]:PORT", ":PORT" or "*:PORT" (every address); port
// 0 to 65535 (0: a free one).
bool parseListenAddress(const QString &text, ListenAddress *address);

#endif  // MAS_GATEWAY_GATEWAY_OPTIONS_H

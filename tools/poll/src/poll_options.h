// The command line of modbus-ascii-poll, parsed with QCommandLineParser into
// one request (read, or write of the values after the target) and how often
// to send it. Every check that needs no port is made here.
#ifndef MAS_POLL_OPTIONS_H
#define MAS_POLL_OPTIONS_H

#include "common/frame_layout.h"
#include "common/line_target.h"
#include "common/register_format.h"
#include "conformance_options.h"

#include <QString>
#include <QStringList>
#include <QVector>

enum class DataType {
    Coils,            // -t 0: functions 1, 5, 15
    DiscreteInputs,   // -t 1: function 2
    InputRegisters,   // -t 3: function 4
    HoldingRegisters  // -t 4: functions 3, 6, 16
};

enum class OutputFormat { Text, Csv, Json };

struct PollOptions {
    bool help = false;
    bool version = false;

    // A serial device, or host and port (DEFAULT_TCP_PORT unless the target
    // or -p names one) for ASCII over TCP.
    LineTarget target;

    int station = 1;
    DataType type = DataType::HoldingRegisters;
    RegisterFormat format = RegisterFormat::Unsigned;
    bool lowWordFirst = false;  // 32-bit values: the low word in the first register
    bool zeroBased = false;     // references count from 0 instead of 1
    int reference = 1;          // as the user wrote it
    int count = 1;              // values (a 32-bit value is two registers)

    // The request itself.
    int function = FC_READ_HOLDING_REGISTERS;
    int address = 0;         // protocol address of the first register or coil
    int quantity = 1;        // registers or coils in the request
    QVector<quint16> words;  // a register write's values, as sent
    QVector<bool> bits;      // a coil write's values

    double timeoutSeconds = 1.0;
    int intervalMs = 1000;
    int polls = 0;  // 0: until interrupted
    int retries = 0;
    bool trace = false;
    QString capturePath;  // --capture: empty for none
    OutputFormat output = OutputFormat::Text;
    ConformanceOptions conformance;  // --conformance: a battery of checks instead of polls
    QString csvPath;                 // --csv FILE: the values also as rows of this file
    // --monitor: watch the target's line instead of polling; over TCP a
    // relay from --listen to the target.
    bool monitor = false;
    QString listenHost;
    int listenPort = 0;

    bool isWrite() const
    {
        return function == FC_WRITE_SINGLE_COIL || function == FC_WRITE_SINGLE_REGISTER
            || function == FC_WRITE_MULTIPLE_COILS || function == FC_WRITE_MULTIPLE_REGISTERS;
    }
    bool isBroadcast() const { return station == 0; }
    bool readsBits() const
    {
        return function == FC_READ_COILS || function == FC_READ_DISCRETE_INPUTS;
    }
    // Registers that one value takes.
    int registersPerValue() const { return ::registersPerValue(format); }
    // The reference of the first register or coil of the request, in the
    // user's counting.
    int firstReference() const { return address + (zeroBased ? 0 : 1); }
};

// arguments: the whole command line, the program's name first. Returns false
// with a message in *error on a bad command line.
bool parsePollOptions(const QStringList &arguments, PollOptions *options, QString *error);

QString pollHelpText();

// Each option's names as the command line takes them: {"-a", "--station"},
// {"--fc"}, ...
QList<QStringList> pollOptionNames();

// "holding registers", "coils", ...
QString dataTypeName(DataType type);

#endif  // MAS_POLL_OPTIONS_H

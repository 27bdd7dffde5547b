// The Modbus TCP side of the gateway: a request's MBAP header and PDU taken
// from the bytes a connection has sent so far, the checks that close a
// connection, and the replies composed back. No I/O.
//
//   byte  0..1         2..3          4..5     6        7..
//         transaction  protocol (0)  length   unit id  PDU (function code, data)
//
// The length counts the unit identifier and the PDU. Two-byte fields are
// big-endian.
#ifndef MAS_GATEWAY_MBAP_H
#define MAS_GATEWAY_MBAP_H

#include "common/nodiscard.h"

#include <QByteArray>

constexpr int MBAP_HEADER_BYTES = 7;
constexpr int POS_MBAP_TRANSACTION = 0;
constexpr int POS_MBAP_PROTOCOL = 2;
constexpr int POS_MBAP_LENGTH = 4;
constexpr int POS_MBAP_UNIT = 6;
constexpr int MBAP_PROTOCOL_MODBUS = 0;
// The unit identifier and at least a function code; at most the unit
// identifier and the longest PDU (253 bytes).
constexpr int MIN_MBAP_LENGTH = 2;
constexpr int MAX_MBAP_LENGTH = 254;
constexpr int MAX_MBAP_FRAME_BYTES = MBAP_HEADER_BYTES - 1 + MAX_MBAP_LENGTH;

struct MbapRequest {
    quint16 transaction = 0;
    quint8 unit = 0;
    QByteArray pdu;  // function code and data
};

enum class MbapResult {
    Request,      // *request holds one, taken off the buffer
    NeedMore,     // a partial frame: nothing taken
    BadProtocol,  // protocol identifier other than 0
    BadLength,    // length field below MIN_MBAP_LENGTH or above MAX_MBAP_LENGTH
    BadShape      // the PDU is not of its function's shape
};

// Takes the first request off *buffer. On BadProtocol, BadLength and
// BadShape the connection is to be closed; *reason then says why in words
// ("protocol identifier 1, not 0", ...).
MAS_NODISCARD MbapResult takeMbapRequest(QByteArray *buffer, MbapRequest *request,
                                         QByteArray *reason);

// Why the PDU is not of the shape its function code fixes, or an empty text
// when it is, or when the function is one whose shape the gateway does not
// know: that PDU goes to the station as it came, to be judged there.
QByteArray pduShapeFault(const QByteArray &pdu);

// The MBAP frame that answers request with pdu.
QByteArray mbapReply(const MbapRequest &request, const QByteArray &pdu);

// The exception PDU for function: the code with its high bit set, then code.
QByteArray exceptionPdu(int function, int code);

// What the PDU asks, in words: "read holding registers 0-9 (10)", "write
// single coil 5 = on", "write multiple registers 100-102 (3)".
QByteArray requestInWords(const QByteArray &pdu);

#endif  // MAS_GATEWAY_MBAP_H

/*
 * Works on Modbus TCP bytes already gathered in a caller's buffer. takeMbapRequest checks the
 * header fields first, then the PDU's length against a table of shapes, and takes a frame off the
 * buffer once all of that passes. The PDU can then be put in words, and its answer, normal or
 * exception, is wrapped with the request's own transaction and unit identifiers. No state is kept
 * between calls: the unread rest of a stream stays in the buffer.
 */
#include "mbap.h"

#include "common/frame_layout.h"
#include "common/modbus_names.h"

namespace {

// Big-endian: bytes 01 F4 give 256 + 244 = 500. Without the casts, a byte of 0x80 or more would
// turn negative where char is signed and spoil the upper bits. The caller must have made sure that
// pos + 1 lies within bytes.
int word(const QByteArray &bytes, int pos)
{
    return (static_cast<quint8>(bytes[pos]) << 8) | static_cast<quint8>(bytes[pos + 1]);
}

// The PDU's shape by function: its bytes without variable data and, for
// the functions that carry data, where the byte count of that data sits.
struct Shape {
    int function;
    int fixedBytes;
    int countPos;  // -1: no variable data
};

constexpr int FC_READ_EXCEPTION_STATUS = 7;
constexpr int FC_GET_COMM_EVENT_COUNTER = 11;
constexpr int FC_GET_COMM_EVENT_LOG = 12;
constexpr int FC_REPORT_SERVER_ID = 17;
constexpr int FC_MASK_WRITE_REGISTER = 22;
constexpr int FC_READ_WRITE_MULTIPLE_REGISTERS = 23;
constexpr int FC_READ_FIFO_QUEUE = 24;

// Sizes include the function code: a read is 1 + 2 (address) + 2 (quantity) = 5 bytes, and
// function 23 is 1 + 4 * 2 + 1 = 10, its byte count being the last of them, at index 9.
constexpr Shape SHAPES[] = {
    {FC_READ_COILS, 5, -1},
    {FC_READ_DISCRETE_INPUTS, 5, -1},
    {FC_READ_HOLDING_REGISTERS, 5, -1},
    {FC_READ_INPUT_REGISTERS, 5, -1},
    {FC_WRITE_SINGLE_COIL, 5, -1},
    {FC_WRITE_SINGLE_REGISTER, 5, -1},
    {FC_READ_EXCEPTION_STATUS, 1, -1},
    {FC_GET_COMM_EVENT_COUNTER, 1, -1},
    {FC_GET_COMM_EVENT_LOG, 1, -1},
    {FC_WRITE_MULTIPLE_COILS, 6, 5},
    {FC_WRITE_MULTIPLE_REGISTERS, 6, 5},
    {FC_REPORT_SERVER_ID, 1, -1},
    {FC_MASK_WRITE_REGISTER, 7, -1},
    {FC_READ_WRITE_MULTIPLE_REGISTERS, 10, 9},
    {FC_READ_FIFO_QUEUE, 3, -1},
};

const Shape *shapeOf(int function)
{
    for (const Shape &shape : SHAPES) {
        if (shape.function == function)
            return &shape;
    }
    return nullptr;
}

QByteArray number(long long value) { return QByteArray::number(value); }

// The sum is an int, so a run that passes address 65535 is shown as asked and does not wrap.
QByteArray range(const QByteArray &pdu)
{
    const int address = word(pdu, 1);
    const int quantity = word(pdu, 3);
    return number(address) + '-' + number(address + quantity - 1) + " (" + number(quantity) + ')';
}

}  // namespace

MbapResult takeMbapRequest(QByteArray *buffer, MbapRequest *request, QByteArray *reason)
{
    if (buffer->size() < MBAP_HEADER_BYTES)
        return MbapResult::NeedMore;
    const int protocol = word(*buffer, POS_MBAP_PROTOCOL);
    if (protocol != MBAP_PROTOCOL_MODBUS) {
        *reason = "protocol identifier " + number(protocol) + ", not 0";
        return MbapResult::BadProtocol;
    }
    const int length = word(*buffer, POS_MBAP_LENGTH);
    if (length < MIN_MBAP_LENGTH || length > MAX_MBAP_LENGTH) {
        *reason = "length " + number(length) + ", outside " + number(MIN_MBAP_LENGTH) + " to "
            + number(MAX_MBAP_LENGTH);
        return MbapResult::BadLength;
    }
    // MBAP_HEADER_BYTES and the length both count the unit identifier, hence the -1: length 6
    // makes a frame of 7 - 1 + 6 = 12 bytes. The length was limited above, so the wait for the
    // rest is bounded.
    const int frameBytes = MBAP_HEADER_BYTES - 1 + length;
    if (buffer->size() < frameBytes)
        return MbapResult::NeedMore;
    QByteArray pdu = buffer->mid(MBAP_HEADER_BYTES, length - 1);
    // With a length of at least 2 the PDU holds its function code, which pduShapeFault reads
    // without a check.
    const QByteArray fault = pduShapeFault(pdu);
    if (!fault.isEmpty()) {
        *reason = fault;
        return MbapResult::BadShape;
    }
    request->transaction = static_cast<quint16>(word(*buffer, POS_MBAP_TRANSACTION));
    request->unit = static_cast<quint8>((*buffer)[POS_MBAP_UNIT]);
    request->pdu = std::move(pdu);
    // Bytes after this frame may be the start of the next request and stay for the next call.
    buffer->remove(0, frameBytes);
    return MbapResult::Request;
}

QByteArray pduShapeFault(const QByteArray &pdu)
{
    const int function = static_cast<quint8>(pdu[0]);
    const Shape *shape = shapeOf(function);
    if (shape == nullptr)
        return {};
    const QByteArray name =
        QByteArray("function ") + number(function) + " (" + functionName(function) + ") ";
    if (shape->countPos < 0) {
        if (pdu.size() != shape->fixedBytes)
            return name + "with " + number(pdu.size()) + " PDU bytes, not "
                + number(shape->fixedBytes);
        return {};
    }
    // This must come before the count is read: countPos is an index inside the fixed bytes.
    if (pdu.size() < shape->fixedBytes)
        return name + "with " + number(pdu.size()) + " PDU bytes, fewer than "
            + number(shape->fixedBytes);
    const int count = static_cast<quint8>(pdu[shape->countPos]);
    // Two registers carry byte count 4, so 6 + 4 = 10 bytes are due. The quantity field is not
    // compared: quantity 3 with 4 data bytes passes and is left to the station.
    if (pdu.size() != shape->fixedBytes + count)
        return name + "with byte count " + number(count) + " and "
            + number(pdu.size() - shape->fixedBytes) + " data bytes";
    return {};
}

QByteArray mbapReply(const MbapRequest &request, const QByteArray &pdu)
{
    const int length = pdu.size() + 1;
    QByteArray frame;
    frame.reserve(MBAP_HEADER_BYTES + pdu.size());
    frame += static_cast<char>(request.transaction >> 8);
    frame += static_cast<char>(request.transaction & 0xFF);
    // The protocol identifier, 0. A char is appended as one byte, where the string "\0" would
    // append nothing.
    frame += '\0';
    frame += '\0';
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
    frame += static_cast<char>(request.unit);
    frame += pdu;
    return frame;
}

QByteArray exceptionPdu(int function, int code)
{
    QByteArray pdu(2, '\0');
    pdu[0] = static_cast<char>((function | FC_EXCEPTION_FLAG) & 0xFF);
    pdu[1] = static_cast<char>(code);
    return pdu;
}

// Reads address and value at fixed places, so the PDU must have passed pduShapeFault first.
QByteArray requestInWords(const QByteArray &pdu)
{
    const int function = static_cast<quint8>(pdu[0]);
    const QByteArray name = functionName(function);
    switch (function) {
    case FC_READ_COILS:
    case FC_READ_DISCRETE_INPUTS:
    case FC_READ_HOLDING_REGISTERS:
    case FC_READ_INPUT_REGISTERS:
    case FC_WRITE_MULTIPLE_COILS:
    case FC_WRITE_MULTIPLE_REGISTERS:
        return name + ' ' + range(pdu);
    case FC_WRITE_SINGLE_COIL: {
        const int value = word(pdu, 3);
        const QByteArray state = value == 0xFF00 ? QByteArray("on")
            : value == 0                         ? QByteArray("off")
                                                 : "0x" + QByteArray::number(value, 16).toUpper();
        return name + ' ' + number(word(pdu, 1)) + " = " + state;
    }
    case FC_WRITE_SINGLE_REGISTER:
        return name + ' ' + number(word(pdu, 1)) + " = " + number(word(pdu, 3));
    default:
        return "function " + number(function) + " (" + name + ", " + number(pdu.size() - 1)
            + " data bytes)";
    }
}

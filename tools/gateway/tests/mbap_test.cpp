// The Modbus TCP side of the gateway without a socket: requests taken from
// what a connection sent (whole, in pieces, several at once), every frame
// that closes the connection, the shapes of the PDUs, the replies.
#include "mbap.h"

#include <gtest/gtest.h>

namespace {

// Each value is cut to its low byte, so 0xFF or 0xEA can be written as it stands. mbap() relies on
// this when it passes a shifted number: protocol 0x8000 >> 8 arrives here as 0x80.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b += static_cast<char>(v);
    return b;
}

// An MBAP frame with its length field computed from the PDU, unless given.
QByteArray mbap(int transaction, int unit, const QByteArray &pdu, int protocol = 0, int length = -1)
{
    // The length field counts the unit byte as well as the PDU, so READ_10 with its 5 bytes gives
    // 6. Just a negative argument asks for this: a given 0 is sent as 0, which the length cases
    // below need.
    if (length < 0)
        length = pdu.size() + 1;
    return bytes({transaction >> 8, transaction & 0xFF, protocol >> 8, protocol & 0xFF, length >> 8,
                  length & 0xFF, unit})
        + pdu;
}

// Read holding registers: start address 0, quantity 10, five PDU bytes in all.
const QByteArray READ_10 = bytes({0x03, 0x00, 0x00, 0x00, 0x0A});

TEST(MbapRequest, AWholeFrameIsTakenWithItsTransactionUnitAndPdu)
{
    QByteArray buffer = mbap(0x1234, 7, READ_10) + bytes({0x00});
    MbapRequest r;
    QByteArray reason;
    ASSERT_EQ(MbapResult::Request, takeMbapRequest(&buffer, &r, &reason));
    EXPECT_EQ(0x1234, r.transaction);
    EXPECT_EQ(7, r.unit);
    EXPECT_EQ(READ_10, r.pdu);
    EXPECT_EQ(bytes({0x00}), buffer);  // the start of the next frame stays
}

TEST(MbapRequest, AFrameInPiecesIsTakenOnlyOnceWhole)
{
    // The PDU has 10 bytes and the header 7, so the frame is 17 bytes long and is cut at each
    // place from 0 to 16, inside the header as well as inside the data.
    const QByteArray frame = mbap(1, 1, bytes({0x10, 0x00, 0x05, 0x00, 0x02, 0x04, 1, 2, 3, 4}));
    for (int cut = 0; cut < frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        QByteArray buffer = frame.left(cut);
        MbapRequest r;
        QByteArray reason;
        EXPECT_EQ(MbapResult::NeedMore, takeMbapRequest(&buffer, &r, &reason));
        // An unfinished frame must stay in the buffer untouched. If its first bytes were taken
        // already, the rest appended below would be read as a header.
        EXPECT_EQ(cut, buffer.size());
        buffer += frame.mid(cut);
        EXPECT_EQ(MbapResult::Request, takeMbapRequest(&buffer, &r, &reason));
        EXPECT_TRUE(buffer.isEmpty());
        EXPECT_EQ(frame.mid(7), r.pdu);
    }
}

TEST(MbapRequest, PipelinedFramesAreTakenInOrder)
{
    QByteArray buffer = mbap(1, 1, READ_10) + mbap(2, 2, bytes({0x06, 0, 1, 0, 2}))
        + mbap(3, 0, bytes({0x05, 0, 3, 0xFF, 0}));
    for (int expected = 1; expected <= 3; ++expected) {
        // A fresh request for each frame, so that a transaction number left from the frame before
        // cannot satisfy the comparison.
        MbapRequest r;
        QByteArray reason;
        ASSERT_EQ(MbapResult::Request, takeMbapRequest(&buffer, &r, &reason));
        EXPECT_EQ(expected, r.transaction);
    }
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(MbapRequest, EveryBadFrameIsRefusedWithItsReason)
{
    struct Case {
        const char *what;
        QByteArray frame;
        MbapResult result;
        const char *reason;
    };
    // The length cases carry an empty PDU, just the 7 header bytes. Length 255 must therefore be
    // refused from the header alone, where waiting for the announced bytes would give NeedMore.
    // The shape cases have a right length field and a PDU that does not fit its function: 16
    // announces 4 data bytes and brings 3.
    const Case cases[] = {
        {"protocol 1", mbap(1, 1, READ_10, 1), MbapResult::BadProtocol,
         "protocol identifier 1, not 0"},
        {"protocol 0x8000", mbap(1, 1, READ_10, 0x8000), MbapResult::BadProtocol,
         "protocol identifier 32768, not 0"},
        {"length 0", mbap(1, 1, {}, 0, 0), MbapResult::BadLength, "length 0, outside 2 to 254"},
        {"length 1 (no function)", mbap(1, 1, {}, 0, 1), MbapResult::BadLength,
         "length 1, outside 2 to 254"},
        {"length 255", mbap(1, 1, {}, 0, 255), MbapResult::BadLength,
         "length 255, outside 2 to 254"},
        {"read with 3 data bytes", mbap(1, 1, bytes({3, 0, 0, 0})), MbapResult::BadShape,
         "function 3 (read holding registers) with 4 PDU bytes, not 5"},
        {"write single coil with 5 data bytes", mbap(1, 1, bytes({5, 0, 0, 0xFF, 0, 0})),
         MbapResult::BadShape, "function 5 (write single coil) with 6 PDU bytes, not 5"},
        {"write multiple registers, count 4, data 3",
         mbap(1, 1, bytes({16, 0, 0, 0, 2, 4, 1, 2, 3})), MbapResult::BadShape,
         "function 16 (write multiple registers) with byte count 4 and 3 data bytes"},
        {"write multiple coils without its count", mbap(1, 1, bytes({15, 0, 0, 0, 8})),
         MbapResult::BadShape, "function 15 (write multiple coils) with 5 PDU bytes, fewer than 6"},
        {"read exception status with data", mbap(1, 1, bytes({7, 0})), MbapResult::BadShape,
         "function 7 (unknown function) with 2 PDU bytes, not 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray buffer = c.frame;
        MbapRequest r;
        QByteArray reason;
        EXPECT_EQ(c.result, takeMbapRequest(&buffer, &r, &reason));
        // The reason is compared word for word, so a change to its wording has to be made in the
        // table as well.
        EXPECT_EQ(QByteArray(c.reason), reason);
    }
}

TEST(MbapRequest, TheLimitsOfTheLengthFieldAreTaken)
{
    // A function whose shape the gateway does not know goes on as it came,
    // at any length the header allows.
    for (int length : {2, 254}) {
        SCOPED_TRACE(length);
        // The length includes the unit byte: 2 leaves a PDU of the function code alone, 254 one of
        // 253 bytes.
        QByteArray pdu(length - 1, '\x11');
        pdu[0] = 0x41;
        QByteArray buffer = mbap(9, 1, pdu);
        MbapRequest r;
        QByteArray reason;
        EXPECT_EQ(MbapResult::Request, takeMbapRequest(&buffer, &r, &reason)) << reason.constData();
        EXPECT_EQ(pdu, r.pdu);
    }
}

TEST(MbapReply, CarriesTheTransactionUnitAndPdu)
{
    MbapRequest r;
    r.transaction = 0xBEEF;
    r.unit = 0x11;
    // The length field 5 is the unit byte plus the 4 PDU bytes, and the transaction goes out high
    // byte first.
    EXPECT_EQ(bytes({0xBE, 0xEF, 0, 0, 0, 5, 0x11, 0x03, 0x02, 0x12, 0x34}),
              mbapReply(r, bytes({0x03, 0x02, 0x12, 0x34})));
    // An exception reply sets the top bit of the function code: 3 becomes 0x83 and 16, which is
    // 0x10, becomes 0x90.
    EXPECT_EQ(bytes({0x83, 0x0B}), exceptionPdu(3, 0x0B));
    EXPECT_EQ(bytes({0x90, 0x0A}), exceptionPdu(16, 0x0A));
}

TEST(MbapWords, EveryFunctionIsToldInWords)
{
    struct Case {
        QByteArray pdu;
        const char *words;
    };
    // A range is told with its last address, start + quantity - 1: 100 with 3 registers gives
    // 100-102, and 0xEA5F with 1 gives 59999-59999. A coil value is on for 0xFF00, off for 0, and
    // shown in hex otherwise.
    const Case cases[] = {
        {bytes({1, 0, 0, 0, 8}), "read coils 0-7 (8)"},
        {bytes({4, 0xEA, 0x5F, 0, 1}), "read input registers 59999-59999 (1)"},
        {bytes({5, 0, 3, 0xFF, 0}), "write single coil 3 = on"},
        {bytes({5, 0, 3, 0, 0}), "write single coil 3 = off"},
        {bytes({5, 0, 3, 0x12, 0x34}), "write single coil 3 = 0x1234"},
        {bytes({6, 0, 10, 0xFF, 0xFF}), "write single register 10 = 65535"},
        {bytes({16, 0, 100, 0, 3, 6, 0, 0, 0, 0, 0, 0}), "write multiple registers 100-102 (3)"},
        {bytes({0x2B, 0x0E, 1}), "function 43 (unknown function, 2 data bytes)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QByteArray(c.words), requestInWords(c.pdu));
}

}  // namespace

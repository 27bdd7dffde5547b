// The driver's main unit: the one driver object, the host's entry points and
// the dispatcher that takes every received frame to its result code.
//
// A frame's road: intf_dealRcvFrame -> check_rcv_data -> (report on the
// queued reply in the info text) -> empty the queue -> the routing table's
// handler, or an exception reply -> result 6; malformed frames, frames for
// other stations and broadcasts end in 3 or 7 without a reply.
#include "modbus_ascii_slave.h"

#include "common/frame_layout.h"
#include "common/nodiscard.h"
#include "framing/frame_check.h"
#include "framing/reply.h"
#include "framing/request.h"
#include "handlers/handlers.h"
#include "info_text.h"

#include <utility>

Modbus_ascii_slave driver;

namespace {

const char DEFAULT_PARAMETERS[] = "1,9600,8,NONE,1,1,0,192.168.1.100,8888,modbus_ascii_slave";
const char PROPERTY_PAGE[] = "0_0";

// The property text: "#"-separated values, the station the third of at
// least five.
const char PROPERTY_SEPARATOR = '#';
constexpr int MIN_PROPERTY_VALUES = 5;
constexpr int PROPERTY_STATION_INDEX = 2;

// The fixed answers of intf_getProtocolType and of the entry points that are
// not served.
enum { PROTOCOL_TYPE = 0, UNSERVED_RESULT = 0, UNSERVED_CHECK_RESULT = 3 };

struct Route {
    int functionCode;
    FrameHandler handler;
    bool runsForBroadcast;
};

// The dispatcher's only knowledge of the handlers. A broadcast write is
// carried out as any other and its reply discarded; broadcast reads are not
// served at all.
const Route ROUTES[] = {
    {FC_READ_COILS, readCoil, false},
    {FC_READ_DISCRETE_INPUTS, readCoil, false},
    {FC_READ_HOLDING_REGISTERS, readRegister, false},
    {FC_READ_INPUT_REGISTERS, readRegister, false},
    {FC_WRITE_SINGLE_COIL, writeCoil, true},
    {FC_WRITE_MULTIPLE_COILS, writeCoil, true},
    {FC_WRITE_SINGLE_REGISTER, writeRegister, true},
    {FC_WRITE_MULTIPLE_REGISTERS, writeRegister, true},
};

MAS_NODISCARD const Route *findRoute(int functionCode)
{
    for (const Route &route : ROUTES) {
        if (route.functionCode == functionCode)
            return &route;
    }
    return nullptr;
}

}  // namespace

void _OnlyOneDataTypeDataChange(QString area, int address)
{
    // `area` is this call's own copy of the name; handing it on saves a
    // second reference count up and down for every changed value.
    if (driver.valueChangeCallBack != nullptr)
        driver.valueChangeCallBack(0, -1, std::move(area), address);
}

extern "C" {

int intf_initProperty(unsigned char *lbMemory, unsigned char *lwMemory, void * /*hostValue*/,
                      int *out, const char *property, QMutex *memoryMutex)
{
    if (out != nullptr)
        *out = 1;
    // Counted and cut out rather than split into a list: QString::split
    // takes its options differently in Qt 4 and Qt 5.
    const QString text = QString::fromLatin1(property);
    const QLatin1Char separator(PROPERTY_SEPARATOR);
    if (text.count(separator) + 1 >= MIN_PROPERTY_VALUES)
        driver.stationNo = text.section(separator, PROPERTY_STATION_INDEX, PROPERTY_STATION_INDEX)
                               .toInt(nullptr, 10);
    driver.lbMemory = lbMemory;
    driver.lwMemory = lwMemory;
    driver.memoryMutex = memoryMutex;
    driver.sendFrameList.clear();
    return 1;
}

void intf_setAddrValueChangeCallBack(AddrValueChangeCallBack callBack)
{
    driver.valueChangeCallBack = callBack;
}

int intf_dealRcvFrame(const QByteArray *frame, QString *info)
{
    // Only a null frame pointer turns into an empty frame here; the frame
    // object itself is shared with the handlers, never copied.
    const QByteArray empty;
    const QByteArray &received = frame != nullptr ? *frame : empty;
    const int length = received.size();

    // The info text is emptied, or reports on the reply still queued from an
    // earlier frame, whatever the frame is judged to be.
    if (info != nullptr) {
        if (driver.sendFrameList.isEmpty())
            *info = QString();
        else
            reportQueuedReply(*info, length, driver.sendFrameList.at(0));
    }
    const int verdict =
        check_rcv_data(reinterpret_cast<const unsigned char *>(received.constData()), length);

    // Every reply queued from here on takes the place of the earlier one.
    switch (verdict) {
    case RCV_INVALID:
        return INTF_FRAME_MALFORMED;
    case RCV_IGNORE:
        driver.sendFrameList.clear();
        return INTF_NO_REPLY;
    case RCV_LRC_ERROR:
        errorReturnFrame(fieldByte(received.constData(), POS_FUNCTION), EXC_LRC_ERROR);
        return INTF_REPLY_QUEUED;
    default:
        break;
    }

    const Request request = decodeRequest(received);
    const Route *route = findRoute(request.functionCode);
    if (request.station != STATION_BROADCAST) {
        if (route != nullptr)
            (void)route->handler(request);
        else
            errorReturnFrame(request.functionCode, EXC_ILLEGAL_FUNCTION);
        return INTF_REPLY_QUEUED;
    }
    if (route != nullptr && route->runsForBroadcast)
        (void)route->handler(request);
    driver.sendFrameList.clear();
    return INTF_NO_REPLY;
}

int intf_getSendFrame(FRAME_PRO *frame)
{
    if (frame == nullptr || driver.sendFrameList.isEmpty())
        return 0;
    *frame = driver.sendFrameList.at(0);
    return 1;
}

void intf_getProtocolType(int *type)
{
    if (type != nullptr)
        *type = PROTOCOL_TYPE;
}

void intf_getDriverParameter(QString *parameter)
{
    if (parameter != nullptr)
        *parameter = QString::fromLatin1(DEFAULT_PARAMETERS);
}

void intf_getDriverPropertyPage(QString *page)
{
    if (page != nullptr)
        *page = QString::fromLatin1(PROPERTY_PAGE);
}

void intf_SetDriverPropertyPage(QString *page)
{
    if (page != nullptr)
        *page = QString();
}

int intf_getData(...) { return UNSERVED_RESULT; }
int intf_setData(...) { return UNSERVED_RESULT; }
int intf_addConditionRead(...) { return UNSERVED_RESULT; }
int intf_addrMerge(...) { return UNSERVED_RESULT; }
int intf_checkAddrValidity(...) { return UNSERVED_CHECK_RESULT; }
int intf_checkAddr(...) { return UNSERVED_CHECK_RESULT; }
int intf_getRegListByType(...) { return UNSERVED_RESULT; }
int intf_getRegDiscription(...) { return UNSERVED_RESULT; }
int intf_multiCopy(...) { return UNSERVED_RESULT; }
int intf_setRcpAddress(...) { return UNSERVED_RESULT; }

}  // extern "C"

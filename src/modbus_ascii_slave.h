// The driver's one object and the services the rest of the driver shares with
// it: the reply queue, the value-change notification and the handler type the
// dispatcher routes to. Every unit of the library works on the global `driver`;
// no instance pointer is passed anywhere.
#ifndef MODBUS_ASCII_SLAVE_H
#define MODBUS_ASCII_SLAVE_H

#include <modbus_ascii_slave/intf.h>

#include <QList>
#include <QMutex>
#include <QString>

class Modbus_ascii_slave {
public:
    Modbus_ascii_slave() = default;
    Modbus_ascii_slave(const Modbus_ascii_slave &) = delete;
    Modbus_ascii_slave &operator=(const Modbus_ascii_slave &) = delete;

    AddrValueChangeCallBack valueChangeCallBack = nullptr;
    int32_t stationNo = 0;
    unsigned char *lbMemory = nullptr;
    unsigned char *lwMemory = nullptr;
    QMutex *memoryMutex = nullptr;
    // Replies waiting for intf_getSendFrame. Only the first record is ever
    // read; the queue is emptied as a whole, never record by record.
    QList<FRAME_PRO> sendFrameList;
};

extern "C" MODBUS_ASCII_SLAVE_API Modbus_ascii_slave driver;

// Tells the host that the value at `address` of `area` ("LB" or "LW") changed.
// Called with memoryMutex held; does nothing while no function is registered.
void _OnlyOneDataTypeDataChange(QString area, int address);

enum class Area { LB, LW };

// The area's name as the host is told it: "LB" or "LW", made once.
template <Area area>
const QString &areaName()
{
    static const QString name = QString::fromLatin1(area == Area::LB ? "LB" : "LW");
    return name;
}

// The one way the handlers report a change: _OnlyOneDataTypeDataChange with
// the area's name. One function per area, so that a change costs one call
// and no choice between the names.
template <Area area>
void notifyValueChange(int address)
{
    _OnlyOneDataTypeDataChange(areaName<area>(), address);
}

struct Request;

// A function handler: takes the decoded request, queues exactly one reply.
using FrameHandler = int (*)(const Request &request);

#endif  // MODBUS_ASCII_SLAVE_H

/*
 * Gives tests the entry points linked into their own program, as one table built on the first call
 * and shared by later callers.
 */
#include "support/driver_api.h"

const DriverApi &driverApi()
{
    // Filled by position: the three text functions before the nested table share one type, so
    // swapping two would still compile.
    static const DriverApi api = {
        intf_initProperty,
        intf_setAddrValueChangeCallBack,
        intf_dealRcvFrame,
        intf_getSendFrame,
        intf_getProtocolType,
        intf_getDriverParameter,
        intf_getDriverPropertyPage,
        intf_SetDriverPropertyPage,
        {
            {"intf_getData", intf_getData, 0},
            {"intf_setData", intf_setData, 0},
            {"intf_addConditionRead", intf_addConditionRead, 0},
            {"intf_addrMerge", intf_addrMerge, 0},
            {"intf_checkAddrValidity", intf_checkAddrValidity, 3},
            {"intf_checkAddr", intf_checkAddr, 3},
            {"intf_getRegListByType", intf_getRegListByType, 0},
            {"intf_getRegDiscription", intf_getRegDiscription, 0},
            {"intf_multiCopy", intf_multiCopy, 0},
            {"intf_setRcpAddress", intf_setRcpAddress, 0},
        },
    };
    return api;
}

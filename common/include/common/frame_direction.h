// Which way a frame went on the line, as the traces, the monitor and the
// captures all tell it: a request goes to the slave, a reply to the master.
#ifndef MAS_COMMON_FRAME_DIRECTION_H
#define MAS_COMMON_FRAME_DIRECTION_H

#include <QtGlobal>

enum class FrameDirection : quint8 { ToSlave = 0, ToMaster = 1 };

#endif  // MAS_COMMON_FRAME_DIRECTION_H

// The info text intf_dealRcvFrame fills in: "<frame length>,<frameInt6>,
// <frameInt7>,<frameText>" of the reply that an earlier frame left queued.
// The fast form, which the dispatcher uses, and its plain twin, the text as
// three decimal QString::arg calls make it; a table test compares the two.
#ifndef MODBUS_ASCII_SLAVE_INFO_TEXT_H
#define MODBUS_ASCII_SLAVE_INFO_TEXT_H

#include "common/nodiscard.h"

#include <modbus_ascii_slave/intf.h>

#include <QString>

// Writes the report into the host's own text: a host that keeps one info
// text for its receive loop keeps its buffer instead of trading it for a
// new one on every frame.
void reportQueuedReply(QString &info, int frameLength, const FRAME_PRO &queued);
MAS_NODISCARD QString queuedReplyReportPlain(int frameLength, const FRAME_PRO &queued);

#endif  // MODBUS_ASCII_SLAVE_INFO_TEXT_H

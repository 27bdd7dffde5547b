// The four function handlers the dispatcher routes to. Each takes the
// received frame (a validated frame for this station or a broadcast), queues
// exactly one reply, and returns 1.
#ifndef MODBUS_ASCII_SLAVE_HANDLERS_H
#define MODBUS_ASCII_SLAVE_HANDLERS_H

#include <QByteArray>

int readCoil(QByteArray frame);       // function codes 1, 2
int readRegister(QByteArray frame);   // function codes 3, 4
int writeCoil(QByteArray frame);      // function codes 5, 15
int writeRegister(QByteArray frame);  // function codes 6, 16

#endif  // MODBUS_ASCII_SLAVE_HANDLERS_H

// The four function handlers the dispatcher routes to. Each takes the
// decoded request (of a validated frame for this station or a broadcast),
// queues exactly one reply, and returns HANDLED.
//
// Every handler reads in four paragraphs, in this order: the decoded fields
// it uses; its checks, none of them under the lock; the locked block, with
// only the accesses to LB or LW and the value-change notifications in it;
// the reply, queued after the unlock.
#ifndef MODBUS_ASCII_SLAVE_HANDLERS_H
#define MODBUS_ASCII_SLAVE_HANDLERS_H

struct Request;

int readCoil(const Request &request);       // function codes 1, 2
int readRegister(const Request &request);   // function codes 3, 4
int writeCoil(const Request &request);      // function codes 5, 15
int writeRegister(const Request &request);  // function codes 6, 16

#endif  // MODBUS_ASCII_SLAVE_HANDLERS_H

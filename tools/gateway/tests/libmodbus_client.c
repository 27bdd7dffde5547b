/* A Modbus TCP master on Debian's libmodbus, for the gateway's end-to-end
 * test: every function code the panel serves at the limits of the standard
 * (and of the panel's address range), each write read back, and the
 * exceptions 1, 2 and 3 as the panel sends them. One line per case; the exit
 * status is the number of cases that failed.
 *
 * Command line: libmodbus_client HOST PORT STATION */
#include <modbus.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

static void check(int ok, const char *what)
{
    printf("%s: %s\n", ok ? "ok" : "FAIL", what);
    if (!ok)
        ++failures;
}

/* The exception a call failed with, or 0 when it did not fail with one. */
static int exceptionOf(int rc)
{
    if (rc >= 0)
        return 0;
    if (errno >= MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 0x20)
        return errno - MODBUS_ENOBASE;
    return -1;
}

/* Sends a raw PDU (station first) and returns the exception code of the
 * reply, 0 for a normal reply, -1 for none. */
static int rawException(modbus_t *ctx, const uint8_t *request, int length)
{
    uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
    if (modbus_send_raw_request(ctx, request, length) < 0)
        return -1;
    int rc = modbus_receive_confirmation(ctx, reply);
    if (rc < 0)
        return -1;
    /* MBAP header, then function and exception code */
    if (reply[7] & 0x80)
        return reply[8];
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s HOST PORT STATION\n", argv[0]);
        return 100;
    }
    modbus_t *ctx = modbus_new_tcp(argv[1], atoi(argv[2]));
    const int station = atoi(argv[3]);
    if (ctx == NULL || modbus_set_slave(ctx, station) < 0 || modbus_connect(ctx) < 0) {
        fprintf(stderr, "cannot connect: %s\n", modbus_strerror(errno));
        return 100;
    }
    modbus_set_response_timeout(ctx, 5, 0);

    static uint16_t words[MODBUS_MAX_READ_REGISTERS];
    static uint16_t back[MODBUS_MAX_READ_REGISTERS];
    static uint8_t bits[MODBUS_MAX_READ_BITS];
    static uint8_t bitsBack[MODBUS_MAX_READ_BITS];
    char what[160];

    /* Function 16 at its limit (123 words) at both ends of the range, read
     * back with 3 and 4 at their limit (125 words). */
    const int wordStarts[] = {0, 60000 - MODBUS_MAX_READ_REGISTERS};
    for (int s = 0; s < 2; ++s) {
        const int start = wordStarts[s];
        for (int i = 0; i < MODBUS_MAX_READ_REGISTERS; ++i)
            words[i] = (uint16_t)(0x1357 * (i + 1) + start);
        int rc = modbus_write_registers(ctx, start, MODBUS_MAX_WRITE_REGISTERS, words);
        snprintf(what, sizeof what, "write multiple registers %d-%d (123)", start, start + 122);
        check(rc == MODBUS_MAX_WRITE_REGISTERS, what);
        rc = modbus_write_registers(ctx, start + 123, 2, words + 123);
        check(rc == 2, "write multiple registers, the last two of the run");
        rc = modbus_read_registers(ctx, start, MODBUS_MAX_READ_REGISTERS, back);
        snprintf(what, sizeof what, "read holding registers %d-%d (125) gives back what was written",
                 start, start + 124);
        check(rc == MODBUS_MAX_READ_REGISTERS && memcmp(words, back, sizeof back) == 0, what);
        memset(back, 0, sizeof back);
        rc = modbus_read_input_registers(ctx, start, MODBUS_MAX_READ_REGISTERS, back);
        snprintf(what, sizeof what, "read input registers %d-%d (125) gives back the same", start,
                 start + 124);
        check(rc == MODBUS_MAX_READ_REGISTERS && memcmp(words, back, sizeof back) == 0, what);
    }
    /* Function 6, at the last address a run can read and at 60000. */
    check(modbus_write_register(ctx, 59999, 0xBEEF) == 1, "write single register 59999");
    check(modbus_read_registers(ctx, 59999, 1, back) == 1 && back[0] == 0xBEEF,
          "read holding register 59999 gives back 0xBEEF");
    check(modbus_write_register(ctx, 60000, 0x1234) == 1,
          "write single register 60000 (served, read by nothing)");

    /* Function 15 at its limit (1968 coils), read back with 1 and 2 at
     * theirs (2000). */
    const int bitStarts[] = {0, 60000 - MODBUS_MAX_READ_BITS};
    for (int s = 0; s < 2; ++s) {
        const int start = bitStarts[s];
        for (int i = 0; i < MODBUS_MAX_READ_BITS; ++i)
            bits[i] = (uint8_t)(((i * 7 + start) % 3) == 0);
        int rc = modbus_write_bits(ctx, start, MODBUS_MAX_WRITE_BITS, bits);
        snprintf(what, sizeof what, "write multiple coils %d-%d (1968)", start, start + 1967);
        check(rc == MODBUS_MAX_WRITE_BITS, what);
        rc = modbus_write_bits(ctx, start + MODBUS_MAX_WRITE_BITS,
                               MODBUS_MAX_READ_BITS - MODBUS_MAX_WRITE_BITS,
                               bits + MODBUS_MAX_WRITE_BITS);
        check(rc == MODBUS_MAX_READ_BITS - MODBUS_MAX_WRITE_BITS,
              "write multiple coils, the rest of the run");
        rc = modbus_read_bits(ctx, start, MODBUS_MAX_READ_BITS, bitsBack);
        snprintf(what, sizeof what, "read coils %d-%d (2000) gives back what was written", start,
                 start + 1999);
        check(rc == MODBUS_MAX_READ_BITS && memcmp(bits, bitsBack, sizeof bits) == 0, what);
        memset(bitsBack, 2, sizeof bitsBack);
        rc = modbus_read_input_bits(ctx, start, MODBUS_MAX_READ_BITS, bitsBack);
        snprintf(what, sizeof what, "read discrete inputs %d-%d (2000) gives back the same", start,
                 start + 1999);
        check(rc == MODBUS_MAX_READ_BITS && memcmp(bits, bitsBack, sizeof bits) == 0, what);
    }
    /* Function 5, on and off. */
    check(modbus_write_bit(ctx, 59999, 1) == 1, "write single coil 59999 on");
    check(modbus_read_bits(ctx, 59998, 2, bitsBack) == 2 && bitsBack[1] == 1,
          "read coil 59999 gives back on");
    check(modbus_write_bit(ctx, 59999, 0) == 1, "write single coil 59999 off");
    check(modbus_read_input_bits(ctx, 59999, 1, bitsBack) == 1 && bitsBack[0] == 0,
          "read discrete input 59999 gives back off");

    /* Exception 1: functions the panel does not serve. */
    check(exceptionOf(modbus_mask_write_register(ctx, 0, 0xFF00, 0x0012)) == 1,
          "mask write register (22): exception 1");
    check(exceptionOf(modbus_write_and_read_registers(ctx, 0, 2, words, 0, 2, back)) == 1,
          "read/write multiple registers (23): exception 1");
    /* Exception 2: beyond the panel's range. */
    check(exceptionOf(modbus_read_registers(ctx, 59999, 2, back)) == 2,
          "read holding registers 59999-60000: exception 2");
    check(exceptionOf(modbus_read_input_registers(ctx, 60000, 1, back)) == 2,
          "read input registers 60000: exception 2");
    check(exceptionOf(modbus_read_bits(ctx, 59999, 2, bitsBack)) == 2,
          "read coils 59999-60000: exception 2");
    check(exceptionOf(modbus_read_input_bits(ctx, 60001, 1, bitsBack)) == 2,
          "read discrete inputs 60001: exception 2");
    check(exceptionOf(modbus_write_register(ctx, 60001, 1)) == 2,
          "write single register 60001: exception 2");
    check(exceptionOf(modbus_write_bit(ctx, 60001, 1)) == 2,
          "write single coil 60001: exception 2");
    check(exceptionOf(modbus_write_registers(ctx, 59999, 2, words)) == 2,
          "write multiple registers 59999-60000: exception 2");
    check(exceptionOf(modbus_write_bits(ctx, 59999, 2, bits)) == 2,
          "write multiple coils 59999-60000: exception 2");
    /* Exception 3: quantities libmodbus itself never sends, and a write
     * whose data does not fit its quantity (the byte count does fit the
     * data, so the gateway carries it). */
    const uint8_t read128[] = {(uint8_t)station, 0x03, 0x00, 0x00, 0x00, 0x80};
    check(rawException(ctx, read128, sizeof read128) == 3,
          "read holding registers 0-127 (128): exception 3");
    const uint8_t coils2041[] = {(uint8_t)station, 0x01, 0x00, 0x00, 0x07, 0xF9};
    check(rawException(ctx, coils2041, sizeof coils2041) == 3, "read coils 0-2040 (2041): exception 3");
    const uint8_t write3of2[] = {(uint8_t)station, 0x10, 0x00, 0x00, 0x00, 0x03, 0x04, 1, 2, 3, 4};
    check(rawException(ctx, write3of2, sizeof write3of2) == 3,
          "write multiple registers, quantity 3 with 2 words of data: exception 3");
    const uint8_t coils9in1[] = {(uint8_t)station, 0x0F, 0x00, 0x00, 0x00, 0x09, 0x01, 0xFF};
    check(rawException(ctx, coils9in1, sizeof coils9in1) == 3,
          "write multiple coils, quantity 9 with 1 byte of data: exception 3");

    modbus_close(ctx);
    modbus_free(ctx);
    printf("%d failed\n", failures);
    return failures;
}

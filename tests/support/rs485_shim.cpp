// A stand-in for a serial driver's RS-485 mode, loaded into a program with
// LD_PRELOAD: the tests have no RS-485 adapter, and a pty has no RS-485 mode.
// It answers the two RS-485 requests of ioctl (TIOCGRS485, TIOCSRS485) as a
// kernel serial driver does and writes down every setting made; every other
// request goes to the C library's ioctl as it is.
//
//   MAS_RS485_LOG=FILE    answer the RS-485 requests, and append a line to
//                         FILE for each "set": "set DEVICE flags=0xN
//                         before=MS after=MS". Without it, nothing is
//                         answered here (the device says what it says).
//   MAS_RS485_FLAGS=0xN   the flags the device reports before any set
//                         (settings of its own a program must keep).
//   MAS_RS485_REFUSE=E    fail every set with errno E (a number), as a
//                         driver that refuses the settings.
//
// Like the kernel's serial core, a set limits each delay to 100 ms and hands
// the settings in force back in the caller's struct.
#include <asm/ioctls.h>
#include <linux/serial.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

constexpr unsigned MAX_DELAY_MS = 100;  // the kernel's RS485_MAX_RTS_DELAY
constexpr int MAX_FDS = 1024;

serial_rs485 states[MAX_FDS];
bool known[MAX_FDS];

using IoctlFunction = int (*)(int, unsigned long, void *);

IoctlFunction nextIoctl()
{
    static IoctlFunction next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

serial_rs485 &stateOf(int fd)
{
    if (!known[fd]) {
        known[fd] = true;
        std::memset(&states[fd], 0, sizeof states[fd]);
        if (const char *flags = std::getenv("MAS_RS485_FLAGS"))
            states[fd].flags = static_cast<__u32>(std::strtoul(flags, nullptr, 0));
    }
    return states[fd];
}

void record(const char *path, int fd, const serial_rs485 &set)
{
    char link[64];
    char device[512] = "?";
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, device, sizeof device - 1);
    device[n > 0 ? n : 1] = '\0';
    if (FILE *log = std::fopen(path, "a")) {
        std::fprintf(log, "set %s flags=0x%x before=%u after=%u\n", device, set.flags,
                     set.delay_rts_before_send, set.delay_rts_after_send);
        std::fclose(log);
    }
}

int answer(int fd, unsigned long request, serial_rs485 *arg, const char *log)
{
    if (fd < 0 || fd >= MAX_FDS || arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    serial_rs485 &state = stateOf(fd);
    if (request == TIOCGRS485) {
        *arg = state;
        return 0;
    }
    if (const char *refuse = std::getenv("MAS_RS485_REFUSE")) {
        errno = std::atoi(refuse);
        return -1;
    }
    serial_rs485 set = *arg;
    if (set.delay_rts_before_send > MAX_DELAY_MS)
        set.delay_rts_before_send = MAX_DELAY_MS;
    if (set.delay_rts_after_send > MAX_DELAY_MS)
        set.delay_rts_after_send = MAX_DELAY_MS;
    state = set;
    *arg = set;
    record(log, fd, set);
    return 0;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    const char *log = std::getenv("MAS_RS485_LOG");
    if (log != nullptr && (request == TIOCGRS485 || request == TIOCSRS485))
        return answer(fd, request, static_cast<serial_rs485 *>(arg), log);
    return nextIoctl()(fd, request, arg);
}

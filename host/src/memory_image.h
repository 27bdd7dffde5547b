// The panel's two memory areas that the driver serves, and the mutex that
// guards them: LB, one byte per bit address, and LW, two bytes per word
// address, low byte first. Both cover the addresses 0 to 60,000, the highest
// that a single write reaches.
#ifndef MAS_HOST_MEMORY_IMAGE_H
#define MAS_HOST_MEMORY_IMAGE_H

#include <modbus_ascii_slave/intf.h>

#include <QMutex>

#include <vector>

class MemoryImage {
public:
    static constexpr int MAX_ADDRESS = INTF_MAX_ADDRESS;
    static constexpr int LB_SIZE = INTF_LB_SIZE;  // 60,001 bytes
    static constexpr int LW_SIZE = INTF_LW_SIZE;  // 120,002 bytes

    MemoryImage() : lb_(LB_SIZE, 0), lw_(LW_SIZE, 0) {}
    MemoryImage(const MemoryImage &) = delete;
    MemoryImage &operator=(const MemoryImage &) = delete;

    unsigned char *lb() { return lb_.data(); }
    unsigned char *lw() { return lw_.data(); }
    const unsigned char *lb() const { return lb_.data(); }
    const unsigned char *lw() const { return lw_.data(); }
    QMutex *mutex() { return &mutex_; }

    // The caller holds the mutex, or is the value-change function, which
    // runs while the driver holds it.
    int bit(int address) const { return lb_[static_cast<size_t>(address)]; }
    int word(int address) const
    {
        const size_t at = 2 * static_cast<size_t>(address);
        return lw_[at] | (lw_[at + 1] << 8);
    }

private:
    std::vector<unsigned char> lb_;
    std::vector<unsigned char> lw_;
    QMutex mutex_;
};

#endif  // MAS_HOST_MEMORY_IMAGE_H

// MAS_NODISCARD marks a function whose result must not be dropped:
// [[nodiscard]] from C++17 on, and before it the attribute GCC and Clang
// have long had, so that the driver's sources build as C++11 with older
// toolchains and without extensions.
#ifndef MAS_COMMON_NODISCARD_H
#define MAS_COMMON_NODISCARD_H

#if __cplusplus >= 201703L
#define MAS_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define MAS_NODISCARD __attribute__((warn_unused_result))
#else
#define MAS_NODISCARD
#endif

#endif  // MAS_COMMON_NODISCARD_H

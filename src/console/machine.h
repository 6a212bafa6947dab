// The machine kind this copy of the program was compiled for, as the banner
// names it. It comes from the compiler's target macros, so a stub built with
// a cross compiler names the machine it runs on, not the one it was built on.
#pragma once

#if defined(__x86_64__)
#define VUSFX_MACHINE_CPU "x86_64"
#elif defined(__aarch64__)
#define VUSFX_MACHINE_CPU "aarch64"
#elif defined(__s390x__)
#define VUSFX_MACHINE_CPU "s390x"
#elif defined(__i386__)
#define VUSFX_MACHINE_CPU "i386"
#elif defined(__arm__)
#define VUSFX_MACHINE_CPU "arm"
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VUSFX_MACHINE_CPU "ppc64le"
#elif defined(__powerpc64__)
#define VUSFX_MACHINE_CPU "ppc64"
#elif defined(__riscv) && __riscv_xlen == 64
#define VUSFX_MACHINE_CPU "riscv64"
#else
#define VUSFX_MACHINE_CPU "unknown machine"
#endif

#if defined(__linux__)
#define VUSFX_MACHINE_OS "Linux"
#elif defined(__FreeBSD__)
#define VUSFX_MACHINE_OS "FreeBSD"
#elif defined(__APPLE__)
#define VUSFX_MACHINE_OS "macOS"
#else
#define VUSFX_MACHINE_OS "Unix"
#endif

// "x86_64 Linux", "aarch64 Linux", "s390x Linux", ...
inline constexpr const char kMachineKind[] = VUSFX_MACHINE_CPU " " VUSFX_MACHINE_OS;

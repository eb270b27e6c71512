// The kernels built into this tool, best first: a plain table, as simdjson
// lists its implementations. src/CMakeLists.txt builds each kernel of the
// target from its kernels/<name>/conversion.cpp and sets its guard here
// (QVXFER_KERNEL_<NAME>). The portable kernel is built in every build and
// comes last: it runs on every processor, so the list is never without
// one, and the suites test it on every machine.
#include <span>

#include "kernel_paths.hpp"

namespace qvxfer {

namespace kernels {
extern const kernel_paths avx2;
extern const kernel_paths sse2;
extern const kernel_paths neon;
extern const kernel_paths scalar;
}  // namespace kernels

namespace {

constexpr const kernel_paths* list[] = {
#if QVXFER_KERNEL_AVX2
    &kernels::avx2,
#endif
#if QVXFER_KERNEL_SSE2
    &kernels::sse2,
#endif
#if QVXFER_KERNEL_NEON
    &kernels::neon,
#endif
    &kernels::scalar,
};

}  // namespace

std::span<const kernel_paths* const> built_kernels() { return list; }

}  // namespace qvxfer

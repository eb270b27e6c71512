// The conversion paths built over the AVX2 scan kernel, for the processors
// that have it. Everything they share with the rest of the tool
// (conversion_paths.hpp, the standard library) is included first and so
// built for every x86-64 processor; only what is defined inside the target
// region below, the templates instantiated for this kernel, carries AVX2
// instructions. Were a shared inline function built here for AVX2, the
// linker could keep that copy for the whole tool, which would then fail on
// processors without AVX2; tests/kernel_isolation_test.sh checks this.
#include "conversion_paths.hpp"
#include "scan_kernel.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "conversion_paths.inl"

namespace qvxfer {

template struct conversion_paths<scan::avx2_kernel>;

}  // namespace qvxfer

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace qvxfer::kernels {
extern const kernel_paths avx2 = conversion_paths<scan::avx2_kernel>::entry;
}  // namespace qvxfer::kernels

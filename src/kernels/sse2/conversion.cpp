// The conversion paths built over the sse2 scan kernel: every x86-64 processor has SSE2, so no target region is needed.
#include "conversion_paths.hpp"
#include "scan_kernel.hpp"
#include "conversion_paths.inl"

namespace qvxfer {

template struct conversion_paths<scan::sse2_kernel>;

namespace kernels {
extern const conversion_kernel sse2 = conversion_paths<scan::sse2_kernel>::entry;
}  // namespace kernels

}  // namespace qvxfer

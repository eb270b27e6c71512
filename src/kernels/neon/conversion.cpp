// The conversion paths built over the neon scan kernel: every aarch64 processor has NEON, so no target region is needed.
#include "conversion_paths.hpp"
#include "scan_kernel.hpp"
#include "conversion_paths.inl"

namespace qvxfer {

template struct conversion_paths<scan::neon_kernel>;

namespace kernels {
extern const conversion_kernel neon = conversion_paths<scan::neon_kernel>::entry;
}  // namespace kernels

}  // namespace qvxfer

// The conversion paths built over the NEON scan kernel. Every aarch64
// processor runs NEON, so the paths are built as the rest of the tool is.
#include "conversion_paths.hpp"
#include "scan_kernel.hpp"
#include "conversion_paths.inl"

namespace qvxfer {

template struct conversion_paths<scan::neon_kernel>;

namespace kernels {
extern const kernel_paths neon = conversion_paths<scan::neon_kernel>::entry;
}  // namespace kernels

}  // namespace qvxfer

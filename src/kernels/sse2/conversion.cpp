// The conversion paths built over the SSE2 scan kernel. Every x86-64
// processor runs SSE2, so the paths are built as the rest of the tool is.
#include "conversion_paths.hpp"
#include "scan_kernel.hpp"
#include "conversion_paths.inl"

namespace qvxfer {

template struct conversion_paths<scan::sse2_kernel>;

namespace kernels {
extern const kernel_paths sse2 = conversion_paths<scan::sse2_kernel>::entry;
}  // namespace kernels

}  // namespace qvxfer

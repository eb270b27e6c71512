// The conversion paths built over the portable scan kernel, which any
// processor runs: the paths are built as the rest of the tool is.
#include "conversion_paths.hpp"
#include "scan_kernel.hpp"
#include "conversion_paths.inl"

namespace qvxfer {

template struct conversion_paths<scan::scalar_kernel>;

namespace kernels {
extern const kernel_paths scalar = conversion_paths<scan::scalar_kernel>::entry;
}  // namespace kernels

}  // namespace qvxfer

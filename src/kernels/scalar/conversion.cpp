// The conversion paths built over the scalar scan kernel: plain C++, for any processor.
#include "conversion_paths.hpp"
#include "scan_kernel.hpp"
#include "conversion_paths.inl"

namespace qvxfer {

template struct conversion_paths<scan::scalar_kernel>;

namespace kernels {
extern const conversion_kernel scalar = conversion_paths<scan::scalar_kernel>::entry;
}  // namespace kernels

}  // namespace qvxfer

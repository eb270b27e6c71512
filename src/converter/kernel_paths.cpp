// The choice of a kernel at run time (the list itself is kernel_list.cpp's).
#include "kernel_paths.hpp"

namespace qvxfer {

std::vector<const kernel_paths*> supported_kernels() {
  std::vector<const kernel_paths*> kernels;
  for (const kernel_paths* kernel : built_kernels()) {
    if (kernel->supported()) kernels.push_back(kernel);
  }
  return kernels;
}

const kernel_paths& best_kernel() {
  // The list ends with a kernel that every processor of the target runs.
  static const kernel_paths& best = *supported_kernels().front();
  return best;
}

}  // namespace qvxfer

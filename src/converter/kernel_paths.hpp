// The conversion paths as built for each scan kernel in this tool, and the
// choice among them at run time: the first kernel this processor can run,
// from a list of the target's kernels, best first, that ends with one that
// every processor runs (kernel_list.cpp, with the kernels that
// src/CMakeLists.txt builds).
// Every kernel converts every outline to the same bytes; they differ only
// in speed.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace qvxfer {

class outline_converter;

// One kernel's conversion paths, as outline_converter calls them.
struct kernel_paths {
  std::string_view name;  // "avx2", "sse2", "neon" or "scalar"
  std::size_t width;      // the kernel's chunk width, around which its paths' limits lie
  bool native;            // whether the compiler's target has its instructions
  bool (*supported)();    // whether this processor can run it
  // The conversion loop of outline_converter::convert_part, over the lines
  // of a whole outline or of one part: 0 at the end of its input, -1 after
  // a failure.
  int (*convert_lines)(outline_converter&);
};

// Every kernel built into this tool, best first.
[[nodiscard]] std::span<const kernel_paths* const> built_kernels();

// The kernels of built_kernels() that this processor can run, best first;
// never empty.
[[nodiscard]] std::vector<const kernel_paths*> supported_kernels();

// The first of supported_kernels(), found once.
[[nodiscard]] const kernel_paths& best_kernel();

}  // namespace qvxfer

#include "slideshow/simd_level.h"

#include <algorithm>

namespace slideshow {
namespace {
SimdLevel g_cap = kHighestSimdLevel;
}

SimdLevel AvailableSimdLevel() {
#if defined(__GNUC__) && defined(__x86_64__)
  static const SimdLevel level = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")
                                     ? SimdLevel::avx512vbmi
                                 : __builtin_cpu_supports("avx512bw") ? SimdLevel::avx512
                                 : __builtin_cpu_supports("avx2")   ? SimdLevel::avx2
                                                                    : SimdLevel::scalar;
  return level;
#else
  return SimdLevel::scalar;
#endif
}

SimdLevel ActiveSimdLevel() { return std::min(AvailableSimdLevel(), g_cap); }

void CapSimdLevel(SimdLevel cap) { g_cap = cap; }

}  // namespace slideshow

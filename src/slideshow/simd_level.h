#pragma once
// Which vector kernels the frame and scaling code use: the best the CPU has, or a
// lower level when capped (the tests run every level against the plain code).

namespace slideshow {

enum class SimdLevel { scalar = 0, avx2 = 1, avx512 = 2 };

// The best level this CPU and build support.
[[nodiscard]] SimdLevel AvailableSimdLevel();

// The level in use: AvailableSimdLevel unless capped lower.
[[nodiscard]] SimdLevel ActiveSimdLevel();

// Caps the level in use (a cap above AvailableSimdLevel changes nothing). Not thread-safe:
// call it before composing or scaling on another thread.
void CapSimdLevel(SimdLevel cap);

}  // namespace slideshow

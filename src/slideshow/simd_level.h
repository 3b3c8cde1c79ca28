#pragma once
// Which vector kernels the frame and scaling code use: the best the CPU has, or a
// lower level when capped (the tests run every level against the plain code).

namespace slideshow {

// avx512vbmi: AVX-512BW with the byte permutes of VBMI, which blend through tables.
enum class SimdLevel { scalar = 0, avx2 = 1, avx512 = 2, avx512vbmi = 3 };

// The highest level there is: the cap that caps nothing.
inline constexpr SimdLevel kHighestSimdLevel = SimdLevel::avx512vbmi;

// The best level this CPU and build support.
[[nodiscard]] SimdLevel AvailableSimdLevel();

// The level in use: AvailableSimdLevel unless capped lower.
[[nodiscard]] SimdLevel ActiveSimdLevel();

// Caps the level in use (a cap above AvailableSimdLevel changes nothing). Not thread-safe:
// call it before composing or scaling on another thread.
void CapSimdLevel(SimdLevel cap);

}  // namespace slideshow

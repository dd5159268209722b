// A texture's sampler block and the hardware sampler built from it.
#pragma once

#include <array>
#include <cstdint>

namespace orv::gsl {

struct DriverContext;

using SamplerBlock = std::array<std::uint32_t, 36>;

enum SamplerWord : std::uint32_t {
  kSamplerMaxAnisotropy = 3,
  kSamplerAnisotropyCopy = 4,
  kSamplerAnisotropy = 5,  // float bits
  kSamplerMinFilter = 6,   // low byte
};
// A sampler object overrides this many leading words.
inline constexpr std::uint32_t kSamplerOverrideWords = 26;
inline constexpr std::uint32_t kMaxClampedAnisotropy = 15;
// Anisotropic minification filters.
inline constexpr std::uint32_t kFirstAnisotropicFilter = 2;
inline constexpr std::uint32_t kLastAnisotropicFilter = 5;

struct SamplerState {
  // The hardware sampler for the texture's block, overridden by a sampler
  // object's block when one is given; rebuilt only when something changed.
  std::uint32_t Update(DriverContext& context, const SamplerBlock* override);

  SamplerBlock textureBlock{};  // the texture's own words
  SamplerBlock block{};         // what the hardware sampler was built from
  bool dirty = true;
  std::uint32_t handle = 0;
};

// The anisotropy fix-up of a block about to be built.
void ClampAnisotropy(SamplerBlock& block);

}  // namespace orv::gsl

/*
 * Builds a texture's hardware sampler from a private copy of its block, whose leading words come
 * from a sampler object when one is given. The copy passes through the anisotropy fix-up first, so
 * textureBlock keeps the words as they were set.
 */
#include "driver/gsl/sampler_state.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "driver/gsl/driver_context.h"

namespace orv::gsl {

void ClampAnisotropy(SamplerBlock& block) {
  const float anisotropy = std::bit_cast<float>(block[kSamplerAnisotropy]);
  if (!(anisotropy != 0.0f)) return;
  const std::uint32_t filter = block[kSamplerMinFilter] & 0xffu;
  if (filter >= kFirstAnisotropicFilter && filter <= kLastAnisotropicFilter) return;
  const std::uint32_t maxWord = block[kSamplerMaxAnisotropy];
  // A non-anisotropic filter keeps the block's own limit, at most 15.
  const std::uint32_t p = maxWord <= kMaxClampedAnisotropy ? maxWord : kMaxClampedAnisotropy;
  // Filter 0 becomes 5 and other filters outside 2 to 5 become 2. With filter 1 and a limit of 20,
  // words 3 and 4 end as 15 and word 5 as 15.0f.
  block[kSamplerMinFilter] =
      (block[kSamplerMinFilter] & ~0xffu) | (filter != 0 ? kFirstAnisotropicFilter : kLastAnisotropicFilter);
  block[kSamplerMaxAnisotropy] = p;
  block[kSamplerAnisotropyCopy] = p;
  block[kSamplerAnisotropy] = std::bit_cast<std::uint32_t>(static_cast<float>(p));
}

std::uint32_t SamplerState::Update(DriverContext& context, const SamplerBlock* override) {
  SamplerBlock next = textureBlock;
  if (override != nullptr) {
    std::copy_n(override->begin(), kSamplerOverrideWords, next.begin());
    dirty = true;
  }
  if (!dirty) return handle;
  ClampAnisotropy(next);
  block = next;
  handle = context.hwl->HwlCreateSampler(context.hw, block.data());
  dirty = false;
  return handle;
}

}  // namespace orv::gsl

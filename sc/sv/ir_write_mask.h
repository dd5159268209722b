// Channel queries on an IR result's write mask, shared by the translator's
// files. Byte c of the mask is kMaskWrite when the instruction writes
// channel c, kMaskKeep when the channel keeps its previous value, and a
// constant 0 or 1 otherwise.
#pragma once

#include <cstdint>

#include "sc/core/ir_inst.h"
#include "sc/core/regs/channels.h"

namespace orv::sc {

inline constexpr uint32_t kIrChannels = 4;

inline bool WritesChannel(const IRInst* inst, uint32_t channel) {
  return channel < kIrChannels && inst->GetWriteMaskByte(channel) == kMaskWrite;
}

// -1 when no channel is written.
inline int32_t FirstWritten(const IRInst* inst) {
  for (uint32_t c = 0; c < kIrChannels; ++c)
    if (WritesChannel(inst, c)) return static_cast<int32_t>(c);
  return -1;
}

inline int32_t LastWritten(const IRInst* inst) {
  for (int32_t c = kIrChannels - 1; c >= 0; --c)
    if (WritesChannel(inst, static_cast<uint32_t>(c))) return c;
  return -1;
}

inline uint32_t WrittenCount(const IRInst* inst) {
  uint32_t n = 0;
  for (uint32_t c = 0; c < kIrChannels; ++c) n += WritesChannel(inst, c);
  return n;
}

// Bit c set for each written channel.
inline uint32_t WrittenMask(const IRInst* inst) {
  uint32_t mask = 0;
  for (uint32_t c = 0; c < kIrChannels; ++c)
    if (WritesChannel(inst, c)) mask |= 1u << c;
  return mask;
}

// Channels set to 0 or 1 by the write mask itself: no translation makes them.
inline bool HasConstantChannel(const IRInst* inst) {
  for (uint32_t c = 0; c < kIrChannels; ++c)
    if (inst->GetWriteMaskByte(c) > kMaskKeep) return true;
  return false;
}

}  // namespace orv::sc

// The one-bit opcode properties every opcode object carries, in storage order:
// three bits of the property word, then 67 bits in the property bytes (eight
// to a byte, lowest bit first).
#pragma once

#include <cstdint>

namespace orv::sc {

// Property-word bits.
enum class OpWordProp : uint8_t { ReadsTexture = 0, UsesImplicitDerivatives = 1, FloatClass = 2 };

// Property-byte bits; the value is the bit index across the byte array.
enum class OpProp : uint8_t {
  IsTextureInst = 0, IsSampleInst, IsDerivative, IsVertexFetch, HasGradients, IsMemoryAccess, IsAlloc, IsAlu,
  IsCmp1D = 8, IsCmp1S, IsCmp2, IsEntry, IsExit, IsExport, IsExportRing, IsMemInit,
  IsKill = 16, IsKill1, IsKill2, IsLoadConst, IsLoadInterp, IsLoadTemp, IsLoad, IsLoopIndex,
  IsLoopStart = 24, IsScratchOrCbLoad, IsScratchFetch, IsScratchStore, IsMerge, IsMove, IsMova, IsProjection,
  IsUndefined = 32, IsWhileStart, IsDsLoad, IsDsStore, IsFenceOrTimer, IsUavLoad, IsUavStore, IsRbufLoad,
  IsLdVpmAcMask = 40, IsLds, IsLdsWrite, IsLdsWide, IsLdsWriteByte, IsLdsWriteShort, IsLdsRelative, IsLdsRead,
  LdsReadsByte = 48, LdsReadsShort, LdsReadsUByte, LdsReadsUShort, IsLdsReadSingle, IsLdsRead2, IsLdsAtomicReturn,
  IsGds,
  IsGdsWrite = 56, IsGdsRead, IsGdsAtomicReturn, UsesFetchUnit, IsAddMulMinMax, IsAddMul, IsTimer, IsGws,
  SinglePrecisionAlu = 64, DoublePrecisionAlu, AluPropertyC,
};

inline constexpr uint32_t kOpPropCount = 67;
inline constexpr uint32_t kOpPropBytes = 12;

struct OpcodePropertyBits {
  uint32_t word = 0;
  uint8_t bytes[kOpPropBytes] = {};

  constexpr bool Has(OpProp p) const {
    const auto i = static_cast<uint32_t>(p);
    return (bytes[i / 8] >> (i % 8)) & 1u;
  }
  constexpr bool Has(OpWordProp p) const { return (word >> static_cast<uint32_t>(p)) & 1u; }
  constexpr void Set(OpProp p) {
    const auto i = static_cast<uint32_t>(p);
    bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (1u << (i % 8)));
  }
  constexpr void Clear(OpProp p) {
    const auto i = static_cast<uint32_t>(p);
    bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] & ~(1u << (i % 8)));
  }
  constexpr void Set(OpWordProp p) { word |= 1u << static_cast<uint32_t>(p); }
  // Flag byte n (16..27) as the rest of the compiler numbers them.
  constexpr uint8_t FlagByte(uint32_t n) const { return (n >= 16 && n < 28) ? bytes[n - 16] : 0; }
};

}  // namespace orv::sc

// Operand records of the scalar/vector program. A register value is one
// record, made by the instruction that defines it and shared by every reader,
// so renaming it in place renames it for all of them. Immediates and labels
// are private: each reader holds its own copy.
#pragma once

#include <cstdint>

namespace orv::sc {

class SCBlock;
class SCInst;

enum class SCOperandKind : int32_t {
  None = 0,  // the placeholder destination of control-flow instructions
  Vgpr = 1,
  Sgpr = 2,
  M0 = 3,
  Exec = 4,
  Vcc = 5,
  Scc = 6,
  VirtualVector = 7,
  VirtualScalar = 8,
  VirtualLaneMask = 9,
  VirtualM0 = 10,
  LdsParam = 11,
  Unused12 = 12,
  ExportPosition = 13,
  ExportEs = 14,
  ExportDepth = 15,
  ExportColour = 16,
  ExportParam = 17,
  // Memory states: writes define a new state, accesses read the current one.
  MemLds = 18,
  MemGds = 19,
  MemUav = 20,
  MemGeneral = 21,
  MemG = 22,
  MemScratch = 23,
  MemTessFactor = 24,
  MemWaveSync = 25,
  LiveMask = 26,  // the pixel shader's 64-bit live mask, a scalar register pair
  IndexState = 27,
  Immediate = 28,
  Label = 29,
};

inline constexpr int32_t kSCOperandKindCount = 30;

// Per-pass operand data; bit 1 of the flags word is the peephole's used mark,
// which the opcode match of the twin rule reads.
struct SCOpndPhaseData {
  uint32_t flags = 0;
};
inline constexpr uint32_t kSCOpndUsedMark = 0x2;

struct SCOperand {
  SCOperandKind kind = SCOperandKind::None;
  int32_t number = -1;
  uint16_t size = 0;
  // Register kinds: the defining instruction (or the operand table owning it).
  SCInst* definer = nullptr;
  // Labels: the block.
  SCBlock* block = nullptr;
  // Immediates: the constant's words (high 0 for a 32-bit one).
  uint32_t valueLow = 0;
  uint32_t valueHigh = 0;
  SCOpndPhaseData* phaseData = nullptr;

  static bool IsKind1Or7(const SCOperand* r) {
    return r && (r->kind == SCOperandKind::Vgpr || r->kind == SCOperandKind::VirtualVector);
  }
  static bool IsKind2Or8Or9(const SCOperand* r) {
    return r && (r->kind == SCOperandKind::Sgpr || r->kind == SCOperandKind::VirtualScalar ||
                 r->kind == SCOperandKind::VirtualLaneMask);
  }
  uint64_t Value64() const { return (static_cast<uint64_t>(valueHigh) << 32) | valueLow; }
};

// 8 bytes for EXEC, VCC, virtual lane masks and the live mask; 4 otherwise.
constexpr uint16_t SCKindSize(SCOperandKind kind) {
  return kind == SCOperandKind::Exec || kind == SCOperandKind::Vcc || kind == SCOperandKind::VirtualLaneMask ||
                 kind == SCOperandKind::LiveMask
             ? 8
             : 4;
}

// Immediates and labels belong to the instruction that reads them.
constexpr bool SCKindIsPrivate(SCOperandKind kind) {
  return kind == SCOperandKind::Immediate || kind == SCOperandKind::Label;
}

constexpr bool SCKindIsVirtual(SCOperandKind kind) {
  return kind == SCOperandKind::VirtualVector || kind == SCOperandKind::VirtualScalar ||
         kind == SCOperandKind::VirtualLaneMask || kind == SCOperandKind::VirtualM0;
}

}  // namespace orv::sc

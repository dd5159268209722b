// x86 instruction records, the instruction list and the emitter context of
// the software-vertex code generator.
//
// Generators build one X86Inst at a time in the context's pending slot and
// append it; the register allocator, the list passes and the encoder work on
// the finished list. Every failure is reported through the context's error
// word (0 healthy, 1 no program open or a structural fault, 3 out of memory);
// once it is set every later append is refused and the encoder writes
// nothing.
//
// Record numbers: every appended record gets the next number of a per-program
// counter (0, 1, 2, ...); records inserted later by the allocator carry
// kX86Unnumbered. Branch targets, labels and the flow-control positions are
// numbers; passes that need list positions map them (X86NumberToPosition).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/runtime/svp_runtime.h"

namespace orv::svp {

// ---- Register numbers ----------------------------------------------------
enum X86RegClass : uint32_t {
  kX86ClassGpr32 = 0x00,
  kX86ClassGprPtr = 0x40,
  kX86ClassMmx = 0x80,
  kX86ClassXmm = 0xC0,
};
inline constexpr int32_t kX86Eax = 0, kX86Ecx = 1, kX86Edx = 2, kX86Ebx = 3, kX86Esp = 4,
                         kX86Ebp = 5, kX86Esi = 6, kX86Edi = 7;
// Pointer-size forms (the 64-bit registers in 64-bit code).
inline constexpr int32_t kX86PtrEax = 0x40, kX86PtrEdx = 0x42, kX86PtrEbx = 0x43,
                         kX86PtrEsp = 0x44, kX86PtrEbp = 0x45, kX86PtrEsi = 0x46,
                         kX86PtrEdi = 0x47;
inline constexpr int32_t kX86Xmm0 = 0xC0;
inline constexpr int32_t kX86Mm0 = 0x80;
inline constexpr uint32_t kX86VirtualBit = 0x80000000u;
// The register-file base register of generated code.
inline constexpr int32_t kX86FileBase = kX86PtrEbx;

constexpr bool X86IsVirtual(int32_t reg) { return (uint32_t(reg) & kX86VirtualBit) != 0; }
constexpr uint32_t X86RegClassOf(int32_t reg) { return uint32_t(reg) & 0xC0; }
constexpr bool X86IsGpr(int32_t reg) { return !X86IsVirtual(reg) && X86RegClassOf(reg) <= kX86ClassGprPtr; }
constexpr bool X86IsXmm(int32_t reg) { return !X86IsVirtual(reg) && X86RegClassOf(reg) == kX86ClassXmm; }
constexpr bool X86IsMmx(int32_t reg) { return !X86IsVirtual(reg) && X86RegClassOf(reg) == kX86ClassMmx; }
constexpr uint32_t X86VirtualSlot(int32_t reg) { return uint32_t(reg) & 0xFFFF; }

// ---- Address modes (byte 0 of a mode word) --------------------------------
enum X86Mode : uint32_t {
  kX86Base = 0,
  kX86BaseDisp8 = 1,
  kX86BaseDisp32 = 2,
  kX86Index2 = 5,
  kX86Index4 = 8,
  kX86Index8 = 11,
  kX86Register = 12,
  kX86Absolute = 13,
  kX86BaseIndex = 14,
  kX86BaseIndexDisp8 = 15,
  kX86BaseIndexDisp32 = 16,
  // 17-19, 20-22, 23-25: base + index x 2, x 4, x 8.
  kX86BaseIndex2Disp32 = 19,
  kX86BaseIndex4Disp32 = 22,
  kX86BaseIndex8Disp32 = 25,
  kX86NoOperand = 26,
};
inline constexpr uint32_t kX86NoIndex = 0x10;

constexpr uint32_t X86ModeByte(uint32_t word) { return word & 0xFF; }
constexpr uint32_t X86MarkByte(uint32_t word) { return (word >> 8) & 0xFF; }
constexpr uint32_t X86IndexByte(uint32_t word) { return (word >> 16) & 0xFF; }
constexpr uint32_t X86ModeWord(uint32_t mode, uint32_t index = 0, uint32_t marks = 0) {
  return (mode & 0xFF) | ((marks & 0xFF) << 8) | ((index & 0xFF) << 16);
}
constexpr uint32_t X86WithMarks(uint32_t word, uint32_t marks) {
  return (word & ~0xFF00u) | ((marks & 0xFF) << 8);
}

// Cache marks (byte 1 of a mode word): what the allocator's physical pass
// does at the operand.
enum X86CacheMark : uint32_t {
  kX86MarkValid = 0x01,
  kX86MarkDirty = 0x02,
  kX86MarkApplyValid = 0x04,
  kX86MarkApplyDirty = 0x08,
  kX86MarkWriteBack = 0x10,
  kX86MarkMasked = 0x20,
  kX86MarkSetClean = 0x0D,
  kX86MarkSetDirty = 0x0F,
  kX86MarkClear = 0x0C,
};

// ---- Records ---------------------------------------------------------------
struct X86Operand {
  int32_t reg = 0;
  uint32_t mode = kX86NoOperand;
  int32_t disp = 0;
};

struct X86Inst {
  uint16_t op = 0;
  uint16_t index = 0;
  X86Operand src;
  X86Operand dst;
  uint32_t reserved = 0;
  uint32_t imm[2] = {0, 0};
};
static_assert(sizeof(X86Inst) == 40, "records are 40 bytes");

inline constexpr uint16_t kX86Unnumbered = 0xFFFF;
// Numbers 0 .. kX86MaxNumbered - 1 are handed out; one more is an error.
inline constexpr uint32_t kX86MaxNumbered = 0xFFFF;
// High half of a branch's source register: the target is not yet bound.
inline constexpr uint32_t kX86BranchUnbound = 2;

// Operation numbers the emitter itself names (the rows of the opcode table).
enum X86Op : uint16_t {
  kX86OpMov = 0,
  kX86OpPush = 17,
  kX86OpPop = 18,
  kX86OpJcc = 19,
  kX86OpCmov = 20,
  kX86OpSetcc = 21,
  kX86OpCallRel = 42,
  kX86OpJmp = 44,
  kX86OpCallIndirect = 15,
  kX86OpAlign = 47,
  kX86OpAndps = 62,
  kX86OpAndnps = 63,
  kX86OpXorps = 65,
  kX86OpVectorMove = 66,
  kX86OpMovaps = 67,
  kX86OpMovups = 68,
  kX86OpMovntps = 69,
  kX86OpMovhlps = 77,
  kX86OpMovlhps = 78,
  kX86OpUnpckhps = 79,
  kX86OpUnpcklps = 80,
  kX86OpShufps = 59,
  kX86OpPshufd = 147,
  kX86OpEmpty = 186,
  // Byte moves: the fixed routines copy one byte of primitive data.
  kX86OpStoreByte = 187,
  kX86OpLoadByte = 188,
  kX86OpCount = 189,
  kX86OpShuffleMacro = 206,
  kX86OpAndNotMacro = 207,
};

// genericOps entries.
enum X86GenericOp : uint32_t {
  kGenAdd, kGenSub, kGenMul, kGenMin, kGenMax, kGenMove, kGenAnd, kGenOr, kGenXor, kGenShuffle,
  kGenCount,
};

// ---- Capability level and tuning bits --------------------------------------
enum X86LevelBit : uint32_t {
  kX86LevelSse = 0x2,
  kX86LevelSse2 = 0x4,
  kX86LevelDenormalsZero = 0x10000,
  kX86LevelAccepted = 0x20000,
  kX86Level64 = 0x40000,
  kX86LevelFinishing = 0x100000,
};
// Encode flag of the second pass.
inline constexpr uint32_t kX86EncodePatch = 0x80000;

enum X86TuningBit : uint32_t {
  kX86TuneBatchDefaults = 0x01,
  kX86TuneScalarOutput = 0x02,
  kX86TunePshufd = 0x08,
  kX86TuneUnpackBroadcast = 0x10,
  kX86TuneMultiByteNop = 0x40,
};

// Internal register-file row whose words are all ones (type 63).
inline constexpr uint32_t kX86AllOnesRow = 94;

// Block list of the current program: sorted record positions at which a
// block starts, ending in the record count; plus the positions that
// dead-write removal reads.
struct X86EmitContext;
struct X86BlockList {
  X86EmitContext* context = nullptr;
  uint32_t word = 0;
  SvpBuffer positions;  // uint32_t entries
  uint32_t lastPosition = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
};

struct SvpRegAllocator;

// The auxiliary buffers: flow-control stacks and label tables.
enum X86AuxBuffer : uint32_t {
  kAuxIfStack,
  kAuxLoopStack,
  kAuxPendingCalls,
  kAuxFunctionTable,
  kAuxLabels,       // the encoder's {start, length} per record number
  kAuxLabelFlags,   // {label, flags} pairs of the call analysis
  kAuxFlowScratch,
  kAuxCount,
};
// Second word of an if-stack entry.
enum X86IfEntry : uint32_t { kX86IfUniform = 1, kX86IfPerLane = 2 };
// First word of a loop-stack entry.
enum X86LoopEntry : uint32_t {
  kX86LoopSkip = 0,
  kX86LoopBreak = 1,
  kX86LoopContinue = 2,
  kX86LoopCounted = 3,
  kX86LoopWhile = 4,
};
// currentLabel outside every function.
inline constexpr int32_t kX86NoLabel = -2;

struct X86Label {
  uint8_t* start = nullptr;
  uint64_t length = 0;
};

struct X86EmitContext {
  uint32_t flags = 0;
  uint32_t model = 0;
  uint32_t tuning = 0;
  int32_t error = 1;
  X86Inst pending;
  uint32_t genericOps[kGenCount] = {};
  SvpBuffer* list = nullptr;
  // Records numbered in the open program; the number the next append gets.
  uint32_t recordCount = 0;
  const SvpAllocCallbacks* callbacks = nullptr;
  const SvpRegisterLayout* layout = nullptr;
  X86BlockList blockList;
  SvpBuffer aux[kAuxCount];
  // Flow-control state kept by the flow generators.
  uint32_t flowWord = 0;
  uint32_t mainExitRecord = 0;
  int32_t currentLabel = kX86NoLabel;
  // Dead-write removal is switched off while set.
  uint32_t noRemoval = 0;
  SvpRegAllocator* allocator = nullptr;
  // Program words.
  const void* declarations = nullptr;
  uint32_t declarationCount = 0;
  const uint8_t* indexedRecords = nullptr;
  uint32_t indexedRecordRows = 0;
  const uint32_t* hotSources = nullptr;
  uint32_t hotSourceCount = 0;
};

// The records of a list, and their count.
inline X86Inst* X86Records(const SvpBuffer* list) {
  return list && list->data ? reinterpret_cast<X86Inst*>(list->data) : nullptr;
}
inline size_t X86RecordCount(const SvpBuffer* list) {
  return list && list->data ? list->length / sizeof(X86Inst) : 0;
}

}  // namespace orv::svp

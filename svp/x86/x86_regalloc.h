// The vector register allocator of generated code.
//
// Generators compute on virtual registers (slots). While they append, the
// slots track which register-file home (key) they hold and whether they are
// newer than it; the append marks each operand with what the physical pass
// must do there. At a block end svpAllocateBlock writes back dirty values,
// places the deferred write-backs and walks the block giving every virtual
// operand an XMM register (8, or 16 in 64-bit code), inserting reloads and
// write-backs and turning redundant stores into no-op records.
//
// Failures go to the emit context's error word: 3 when the slot array or the
// list cannot grow, 1 when no register can be found for an operand (every
// register holds a temporary or a value the same record uses). Operations
// that change the list do nothing once the error is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "svp/x86/x86_inst.h"

namespace orv::svp {

inline constexpr uint32_t kSvpNoKey = 0x7FFFFFFF;

enum SvpSlotFlag : uint32_t {
  kSvpSlotValid = 1u << 28,
  kSvpSlotDirty = 1u << 29,
  kSvpSlotEvicted = 1u << 30,
};

struct SvpValueSlot {
  uint32_t flags = 0;
  uint32_t key = kSvpNoKey;
  uint32_t useCount = 0;
  uint32_t firstPosition = 0;
  uint32_t lastPosition = 0;
};

struct SvpPhysRegEntry {
  uint32_t key = 0;
  int32_t slot = -1;
};

inline constexpr uint32_t kSvpMaxPhysical = 16;

struct SvpPass;

struct SvpRegAllocator {
  SvpBuffer slots;
  const SvpRegisterLayout* layout = nullptr;
  // Start of the internal rows in the generators' view of the file when the
  // layout gives them no storage (-1: the layout's own).
  int64_t internalRows = -1;
  X86EmitContext* context = nullptr;
  uint32_t physicalCount = 8;
  uint32_t roundRobin = 0;
  uint32_t registerClass = kX86ClassXmm;
  uint32_t blockStart = 0;
  SvpPhysRegEntry physical[kSvpMaxPhysical];
  X86Operand generalTemplate{kX86Edx, kX86Register, 0};
  X86Operand vectorTemplate{0xD0, kX86Register, 0};
  // The physical pass's state while svpAllocateBlock runs.
  SvpPass* pass = nullptr;
  // Key -> slots that may hold it validly, so lookups need not walk a long
  // block's slots; stale entries are dropped when read.
  std::unordered_map<uint32_t, std::vector<uint32_t>> keySlots;
};

inline SvpValueSlot* SvpSlots(SvpRegAllocator* a) { return reinterpret_cast<SvpValueSlot*>(a->slots.data); }
inline size_t SvpSlotCount(const SvpRegAllocator* a) {
  return a->slots.data ? a->slots.length / sizeof(SvpValueSlot) : 0;
}

// Links the allocator and the context (8 or 16 registers by the context's
// level) and resets it. svpReleaseAllocator frees the slot array.
// Gives a slot a key; every change of a slot's key goes through here.
void svpSetSlotKey(SvpRegAllocator* a, uint32_t slot, uint32_t key);

void svpInitAllocator(SvpRegAllocator* a, X86EmitContext* ctx, const SvpRegisterLayout* layout);
void svpReleaseAllocator(SvpRegAllocator* a);

void svpAllocTempRegister(SvpRegAllocator* a, X86Operand* out, uint32_t key);
void svpBindRegister(SvpRegAllocator* a, const X86Operand& operand, uint32_t key, bool dirty);
void svpMakeRegisterWritable(SvpRegAllocator* a, X86Operand* operand);
void svpReleaseRegister(SvpRegAllocator* a, const X86Operand& operand);
int svpLookupKey(SvpRegAllocator* a, X86Operand* out, uint32_t key, bool probe);
// The same through an IL register token's register-file address.
int svpLookupOperand(SvpRegAllocator* a, X86Operand* out, uint32_t token);
int svpProbeOperand(SvpRegAllocator* a, X86Operand* out, uint32_t token);
void svpHomeOperand(SvpRegAllocator* a, X86Operand* out, uint32_t token);
bool svpIsHomeOperand(const X86Operand& operand, uint32_t key);
void svpForgetKey(SvpRegAllocator* a, uint32_t key);
void svpWriteBackSlot(SvpRegAllocator* a, uint32_t slot);
void svpFlushSlots(SvpRegAllocator* a);
void svpAllocateBlock(SvpRegAllocator* a);
void svpResetAllocator(SvpRegAllocator* a);

// Stores vector register `source` into the file operand `dest`; under
// run-time flow the store merges with the inactive-lane mask first and
// `source` ends up holding the stored value.
void svpStoreWithMask(SvpRegAllocator* a, const X86Operand& dest, const X86Operand& source);

// Steps of the physical pass; they act only while svpAllocateBlock runs
// (positions of records being allocated are list positions, insertion
// points output positions).
int32_t svpNextUseDistance(SvpRegAllocator* a, uint32_t position, uint32_t slot);
void svpAssignPhysical(SvpRegAllocator* a, uint32_t position, int which);
void svpWriteBackEvicted(SvpRegAllocator* a, uint32_t position, uint32_t entry);
void svpPlaceDeferredWriteBacks(SvpRegAllocator* a);
void svpFinalWriteBacks(SvpRegAllocator* a);
// Returns the number of records inserted (0 on failure).
uint32_t svpInsertInstruction(SvpRegAllocator* a, uint32_t position, uint32_t op, const X86Operand& dest,
                              const X86Operand& source);
uint32_t svpInsertStore(SvpRegAllocator* a, uint32_t position, const X86Operand& home, const X86Operand& reg);
void svpNopInstruction(X86EmitContext* ctx, uint32_t position, bool located);

// The position of the merge's inactive-lane mask in the batch state.
inline constexpr int32_t kSvpInactiveMaskOffset = 3680;

}  // namespace orv::svp

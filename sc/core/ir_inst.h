// The IR instruction: an opcode object, one result and any number of source
// operands (six in place, more in an extension vector), a per-opcode area,
// flag words and use tracking, linked into a block's instruction list.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"
#include "sc/core/dlist.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"

namespace orv::sc {

class Block;
class Compiler;
class CFG;
class IRInst;
class OpcodeInfo;
class VRegInfo;
struct CurrentValue;  // the optimiser's value record
struct UseIndex;      // a long use list's index by reader (use_list.h)

inline constexpr uint32_t kNoChannelSwizzle = kSwizzleNone;
inline constexpr uint32_t kModNegate = 0x1;
inline constexpr uint32_t kModAbs = 0x2;

// Instruction flag bits named by their meaning.
inline constexpr uint32_t kInstInBlock = 0x1;
inline constexpr uint32_t kInstPairedNext = 0x4;
inline constexpr uint32_t kInstTracked = 0x10;
inline constexpr uint32_t kInstFixedDest = 0x40;
inline constexpr uint32_t kInstPredicateLast = 0x100;
inline constexpr uint32_t kInstDenormExempt = 0x400;
inline constexpr uint32_t kInstNoSingleUse = 0x2000;

// Resource words in the per-opcode area of memory and fetch instructions.
inline constexpr uint32_t kWordTextureResource = 9;  // low half: the UAV/RBUF resource
inline constexpr uint32_t kWordFetchResource = 10;
// Byte 0: the texture resource is valid; byte 1: the fetch resource is.
inline constexpr uint32_t kWordValidBytes = 20;
// The descriptor word (the auxiliary value of the UAV family), the format
// word (the declared kind of input declarations and exports, the UAV-access
// flags) and the auxiliary word of the other opcodes.
inline constexpr uint32_t kWordDescriptor = 12;
inline constexpr uint32_t kWordFormat = 13;
inline constexpr uint32_t kWordAux = 14;
// The constant buffer a constant-cache read (and the window opening its
// line) names.
inline constexpr uint32_t kWordConstBuffer = 9;
// The stream key of exports and of stream fences (non-zero: a stream is named).
inline constexpr uint32_t kWordStreamKey = 15;
// The output stream of emits, cuts and ring exports (0 when none is named),
// and the output slot a ring export writes.
inline constexpr uint32_t kWordOutputStream = 16;
inline constexpr uint32_t kWordExportRingSlot = 18;
// The number of exports an allocation instruction covers.
inline constexpr uint32_t kWordAllocExportCount = 9;

// Sampler state of a fetch instruction: sixteen 16-bit fields and the
// sampler id. Two of the later fields hold signed fixed-point values with 3
// integer and 4 fraction bits.
struct SamplerDescriptor {
  uint16_t fields[16];
  uint32_t samplerId;
};
static_assert(sizeof(SamplerDescriptor) == 36);
inline constexpr uint32_t kSamplerFixedFieldA = 10;
inline constexpr uint32_t kSamplerFixedFieldB = 11;

// One register of a merged ring export: what the export it came from wrote.
struct MergedSource {
  uint32_t componentKind = 0;
  int32_t offset = 0;
};

struct IROperand {
  VRegInfo* reg;
  IRInst* source;
  int32_t number;
  uint32_t kind;
  uint32_t swizzle;  // for operand 0 the write mask
  uint32_t modifiers;

  void SetModifier(uint32_t bits, bool on) { modifiers = on ? (modifiers | bits) : (modifiers & ~bits); }
  // Register, source, number, kind, swizzle and modifier bits 0-1.
  void CopyFrom(const IROperand& other);
  // Modifier bits 0-1 and the swizzle.
  void CopyModifiers(const IROperand& other);
};

// Saved use counter and id (mask bit 0 and bit 1).
struct IRCounterRecord {
  uint32_t mask;
  int32_t useCounter;
  int32_t id;
};

class IRInst : public DListNode {
 public:
  IRInst(uint32_t opcode, Compiler* compiler);

  // Counts, operand defaults, side links and the per-opcode area.
  void InitFields(Compiler* compiler);

  // Operands: 0 the result, 1.. the sources; null when absent.
  IROperand* GetOperand(uint32_t i);
  const IROperand* GetOperand(uint32_t i) const;
  // Grows the extension so that operand i exists.
  IROperand* GrowOperand(uint32_t i, Compiler* compiler);
  VRegInfo* GetOperandReg(uint32_t i) const;
  IRInst* GetSourceInst(uint32_t i) const;
  int32_t GetOperandNum(uint32_t i) const;
  int32_t OperandNum(uint32_t i) const { return GetOperandNum(i); }
  void SetOperandSource(uint32_t i, IRInst* inst, Compiler* compiler);
  void SetOperandFrom(uint32_t i, const IROperand& record, Compiler* compiler);
  void SetOperandNumKind(uint32_t i, int32_t number, uint32_t kind, Compiler* compiler);
  void SetOperandNumKindRaw(uint32_t i, int32_t number, uint32_t kind);
  // Register, its number and kind (growing the extension).
  void SetOperandReg(uint32_t i, VRegInfo* reg, Compiler* compiler);
  void CopyOperand(uint32_t i, const IRInst& other, uint32_t j, Compiler* compiler);

  // Links source i to inst; with track, keeps use lists and counts.
  void SetSource(uint32_t i, IRInst* inst, bool track, Compiler* compiler);
  void SetFirstSource(IRInst* inst, bool track, Compiler* compiler);
  void SetThirdSource(IRInst* inst, bool track, Compiler* compiler);
  void ResetOperand(uint32_t i, Compiler* compiler);
  // Linked mode: a counted link to inst; else inst's result register, bound.
  void LinkOperandTo(uint32_t i, IRInst* inst, CFG* cfg);
  // Drops operand i's link, removing the former source when it became dead.
  void UnlinkOperand(uint32_t i, Compiler* compiler);
  // Gives back the use operand i holds on its source or register.
  void ReleaseOperandUse(uint32_t i, CFG* cfg);
  // A new source register, before a predicate operand; none for phis.
  void AppendSourceReg(VRegInfo* reg, Compiler* compiler);
  // A new last source register; the result register read beyond the fixed
  // sources becomes the predicate operand (the previous value it keeps).
  void AppendSourceKeepResult(VRegInfo* reg, Compiler* compiler);
  void AddToSourceUseLists(Compiler* compiler);
  void RemoveFromSourceUseLists(Compiler* compiler);
  void DecSourceUseCounts(Compiler* compiler);
  void DetachSources(Compiler* compiler);
  void SetPredicate(IRInst* inst, bool track, Compiler* compiler);
  void SetPredicateFrom(const IROperand& record, bool track, Compiler* compiler);
  void AppendSourceCopy(IRInst* inst, Compiler* compiler);
  void RemoveOperand(uint32_t i);
  // Removes the first extra source linked to inst; false when none.
  bool RemoveSourceInst(IRInst* inst, Compiler* compiler);
  IRInst* GetPredicateSource() const;
  void GetLastOperandLink(IROperand* out) const;

  // Resource of a memory, texture or fetch opcode; other opcodes ignore it.
  void SetResourceId(int32_t index);
  void SetSecondResourceId(int32_t index);
  uint8_t TextureValidByte() const { return static_cast<uint8_t>(OpWord(kWordValidBytes)); }
  uint8_t FetchValidByte() const { return static_cast<uint8_t>(OpWord(kWordValidBytes) >> 8); }
  void SetTextureValidByte(uint8_t v) { OpWord(kWordValidBytes) = (OpWord(kWordValidBytes) & ~0xffu) | v; }
  void SetFetchValidByte(uint8_t v) {
    OpWord(kWordValidBytes) = (OpWord(kWordValidBytes) & ~0xff00u) | (static_cast<uint32_t>(v) << 8);
  }

  // Value lists, one slot per value-numbering phase (the compiler's phase
  // byte picks the slot): entry 0 is the instruction's own value, entry i of
  // a phi the value that reached it through source i.
  uint8_t SetCurrentValueList(ArenaVector* list, const Compiler* compiler);
  ArenaVector* GetCurrentValueList(const Compiler* compiler) const;
  // Creates the current list when missing (arena 2); outside linked mode it
  // starts with a short-form record of this instruction.
  ArenaVector* GetOrCreateValueList(Compiler* compiler);
  // Entry i := v. In linked mode: true when the entry was missing, null or
  // published a different result; otherwise always false.
  bool StoreCurrentValue(uint32_t i, CurrentValue* v, Compiler* compiler);
  CurrentValue* GetCurrentValue(uint32_t i, const Compiler* compiler) const;
  // The value that reached source i of a phi-like instruction.
  bool SetSourceValue(uint32_t i, CurrentValue* v, Compiler* compiler) { return StoreCurrentValue(i, v, compiler); }

  void ChangeOpcode(uint32_t opcode, Compiler* compiler);
  void ChangeOpcodeTruncate(uint32_t opcode, Compiler* compiler);
  void SetOpcodeInfo(uint32_t opcode, Compiler* compiler);
  uint32_t Opcode() const;
  // The opcode's fixed source count, or the instruction's own when negative.
  int32_t NumSources() const;

  void SetOperandNeg(uint32_t i, bool on);
  void SetOperandAbs(uint32_t i, bool on);
  bool GetOperandNeg(uint32_t i) const;
  bool GetOperandAbs(uint32_t i) const;
  bool HasOperandModifier(uint32_t i) const;
  uint32_t GetOperandSwizzle(uint32_t i) const;
  uint32_t* GetOperandSwizzleWord(uint32_t i, uint32_t* out) const {
    *out = GetOperandSwizzle(i);
    return out;
  }
  void SetOperandSwizzle(uint32_t i, uint32_t swizzle);
  uint8_t GetOperandSwizzleByte(uint32_t i, uint32_t c) const;
  void SetOperandSwizzleByte(uint32_t i, uint32_t c, uint8_t value);
  uint32_t GetWriteMask() const { return ops[0].swizzle; }
  void MarkLiteralChannel(uint32_t c) {
    if (c < 4) marks |= 1u << (9 * c);
  }
  uint8_t GetWriteMaskByte(uint32_t c) const { return GetOperandSwizzleByte(0, c); }
  void SetWriteMaskByte(uint32_t c, uint8_t value) { SetOperandSwizzleByte(0, c, value); }

  bool TestFlag(uint32_t n) const { return n < 64 && ((flags[n / 32] >> (n % 32)) & 1u); }
  void SetFlag(uint32_t n) { if (n < 64) flags[n / 32] |= 1u << (n % 32); }
  void ClearFlag(uint32_t n) { if (n < 64) flags[n / 32] &= ~(1u << (n % 32)); }

  void IncUseCount(int32_t base);
  bool HasSingleUse(const CFG* cfg) const;
  bool HasSingleUseChecked(const CFG* cfg) const;
  bool HasNoUses(const CFG* cfg) const;
  int32_t UseCount(const CFG* cfg) const;
  void SaveCounters(uint32_t mask, IRCounterRecord* out) const;
  void RestoreCounters(IRCounterRecord* record);

  void Unlink();
  // Leaves the block with bookkeeping; `useLists` says whether the sources
  // keep use lists, `full` also lowers their counts.
  void Remove(bool useLists, Compiler* compiler, bool full);
  // A constant definition leaves the declaration list (some kinds stay).
  void RemoveFromDeclList(Compiler* compiler);
  void RemoveWithUses(Compiler* compiler);
  void RemoveKeepUses(Compiler* compiler);
  // Removes the instruction when nothing uses it and it is not tracked.
  bool RemoveIfDead(Compiler* compiler, bool keepSourceCounts);
  bool DropUseAndRemoveIfDead(Compiler* compiler);
  // In the same block: list order; otherwise block dominance.
  bool IsBefore(const IRInst* other) const;

 private:
  // Unlinks with the insertion-point and pairing upkeep of removals.
  void LeaveList(Compiler* compiler, bool movesDeclPoint);

 public:
  void MakeFixedDest(CFG* cfg, int32_t number, uint32_t kind);
  void CloneFrom(const IRInst& other, Compiler* compiler);

  // Per-opcode word n (9..20) of the instruction.
  uint32_t& OpWord(uint32_t n) { return opWords[n - 9]; }
  uint32_t OpWord(uint32_t n) const { return opWords[n - 9]; }

  // Fields in an order without padding between them, the ones most walks
  // read first: the head, then the extension and the operands, so that a
  // walk over source links reads four lines of a record rather than five;
  // fields few walks read come after the operands. The ones InitFields sets
  // get no initialiser of their own, so construction writes each once.
  uint32_t flags[2];
  int32_t id;
  int32_t useCounter = 0;
  OpcodeInfo* info;
  int32_t resultCount;
  int32_t sourceCount;
  Block* block = nullptr;
  ArenaVector* extension;
  IROperand ops[6];
  // Read through UsersOf (use_list.h): a long list may hold holes.
  ArenaVector* useList;
  UseIndex* useIndex = nullptr;
  // The sampler state of fetches (part of the per-opcode area).
  SamplerDescriptor* sampler;
  ArenaVector* valueLists[2] = {};
  // Words 9-20: the four component words, then opcode-specific words.
  uint32_t opWords[12];
  // Mark bits of the passes; a literal operand that switches channel c of a
  // literal on sets bit c of byte c (MarkLiteralChannel).
  uint32_t marks;
  int32_t extensionCount;
  uint32_t regInfoWord = 0;
  // The mark that passes walking the graph compare with the CFG's visit
  // epoch (the epoch, plus the channels already seen).
  int32_t visitMark = 0;
  uint32_t channelMap;
  int32_t outputShift = 0;
  int32_t fetchWords[2] = {};
  uint32_t sideLinks[2];
  // The list scheduler's words: the instruction's node index in its block's
  // dependence graph (0 outside scheduling) and its written channels (byte i
  // is 1 when channel i is written).
  int32_t schedIndex = 0;
  uint32_t writeChannels = 0;
  // Offset of the IL instruction this one was made for (block insertions
  // stamp it); -1 when never stamped.
  int32_t ilPosition;
  uint8_t knownBits;
  uint8_t clamp = 0;
  // The IL destination's rounding (1-4: even, +inf, -inf, zero) and denormal
  // flush (1-4: all, out, in, none) modes; 0 for the default.
  uint8_t roundMode = 0;
  uint8_t flushMode = 0;
  // Exports: set when the value is already written out by a stream of its
  // own (no stream-output copy is made for it).
  uint8_t streamFlag = 0;
  // Local-memory accesses of the vector forms: the element mode (1 when the
  // access addresses the group's memory absolutely, as the shader-wide
  // sharing mode 1 does), the read's neighbour-exchange flag, and whether
  // source 1 is a wide register (an indexed class or a 64-bit kind).
  uint8_t ldsElementMode = 0;
  uint8_t ldsNeighbourExchange = 0;
  uint8_t wideSource = 0;
  // A merged write: the number of registers it reads beyond source 1's,
  // the next ones up (its further sources name them).
  uint8_t mergedRegisters = 0;
  // A merged ring export: per register it writes, the component kind and
  // ring offset of the export it took over. Ring merges join pairs only.
  static constexpr uint8_t kMaxMergedSources = 2;
  uint8_t mergedSourceCount = 0;
  MergedSource mergedSources[kMaxMergedSources] = {};
  // False when the records are full.
  bool AppendMergedSource(uint32_t componentKind, int32_t offset);
};

// The small queries every walk asks per instruction and operand, inline so
// the hot loops pay no call for them.
// One operand of one instruction.
struct SourceSlot {
  IRInst* user = nullptr;
  uint32_t operand = 0;
};

// Points each slot's operand at `to` and leaves the use lists as calling
// SetSource on each in turn would; every old source's list is trimmed in one
// pass, so a value read by thousands of slots costs no more than its list.
void RetargetSources(const SourceSlot* slots, size_t count, IRInst* to, bool track, Compiler* compiler);

inline IROperand* IRInst::GetOperand(uint32_t i) {
  if (i < 6) return &ops[i];
  if (!extension || i - 6 >= extension->size) return nullptr;
  return reinterpret_cast<IROperand*>(extension->data[i - 6]);
}
inline const IROperand* IRInst::GetOperand(uint32_t i) const { return const_cast<IRInst*>(this)->GetOperand(i); }
inline VRegInfo* IRInst::GetOperandReg(uint32_t i) const {
  const IROperand* op = GetOperand(i);
  return op ? op->reg : nullptr;
}
inline IRInst* IRInst::GetSourceInst(uint32_t i) const {
  const IROperand* op = GetOperand(i);
  return op ? op->source : nullptr;
}
inline IRInst* IRInst::GetPredicateSource() const {
  return (flags[0] & kInstPredicateLast) ? GetSourceInst(static_cast<uint32_t>(sourceCount)) : nullptr;
}
inline uint32_t IRInst::Opcode() const { return info ? static_cast<uint32_t>(info->opcode) : 0; }
inline int32_t IRInst::NumSources() const {
  const int32_t n = info ? info->NumSources(this) : -1;
  return n < 0 ? sourceCount : n;
}
inline uint32_t IRInst::GetOperandSwizzle(uint32_t i) const {
  const IROperand* op = GetOperand(i);
  return op ? op->swizzle : 0;
}
inline uint8_t IRInst::GetOperandSwizzleByte(uint32_t i, uint32_t c) const {
  return c < 4 ? static_cast<uint8_t>(GetOperandSwizzle(i) >> (8 * c)) : 0;
}
inline void IRInst::SetOperandSwizzle(uint32_t i, uint32_t swizzle) {
  if (IROperand* op = GetOperand(i)) op->swizzle = swizzle;
}
inline void IRInst::SetOperandSwizzleByte(uint32_t i, uint32_t c, uint8_t value) {
  IROperand* op = GetOperand(i);
  if (!op || c >= 4) return;
  op->swizzle = (op->swizzle & ~(0xffu << (8 * c))) | (static_cast<uint32_t>(value) << (8 * c));
}

// A new instruction: reused from the compiler's free list, else from arena 1.
IRInst* NewIRInst(uint32_t opcode, Compiler* compiler);
// A new instruction with a result (register, write mask) and one to three
// sources (register, swizzle).
IRInst* NewIRInst1(uint32_t opcode, Compiler* compiler, VRegInfo* result, uint32_t writeMask, VRegInfo* s1,
                   uint32_t swizzle1);
IRInst* NewIRInst2(uint32_t opcode, Compiler* compiler, VRegInfo* result, uint32_t writeMask, VRegInfo* s1,
                   uint32_t swizzle1, VRegInfo* s2, uint32_t swizzle2);
IRInst* NewIRInst3(uint32_t opcode, Compiler* compiler, VRegInfo* result, uint32_t writeMask, VRegInfo* s1,
                   uint32_t swizzle1, VRegInfo* s2, uint32_t swizzle2, VRegInfo* s3, uint32_t swizzle3);
// Every live instruction's use count, and with `withLists` its use list,
// made anew from the source links of the live instructions of the graph's
// blocks: for passes that linked with use lists off or switch them on.
void RecountUses(CFG* cfg, bool withLists);
// A detached copy; with giveBackId the compiler's id counter steps back.
IRInst* CloneDetached(const IRInst& other, Compiler* compiler, bool giveBackId);

}  // namespace orv::sc

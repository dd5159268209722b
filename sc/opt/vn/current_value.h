// The value-numbering record of one instruction (`CurrentValue`) and the
// records its tables keep (`ConstantVN`, `ChannelVN`).
//
// Value numbers: 0 no value (never matches, not even another 0), 1 undefined,
// 2 unknown, 3 don't care (matches anything when results are compared), 4
// reserved; 5 and up are values from the value counter, -3 and down
// constants from the constant counter (-1 and -2 are never handed out).
//
// Every record, key and array comes from the compiler's per-pass arena
// (arena 2) and dies with it; `VnSession` (value_tables.h) clears the value
// lists it hung on instructions before the arena goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sc/core/arena.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"

namespace orv::sc {

class Block;
class CFG;
class Compiler;
class VRegInfo;
struct ChannelVN;
struct ConstantVN;

inline constexpr int32_t kVnNone = 0;
inline constexpr int32_t kVnUndefined = 1;
inline constexpr int32_t kVnUnknown = 2;
inline constexpr int32_t kVnDontCare = 3;
inline constexpr int32_t kVnCounterStart = 4;
inline constexpr int32_t kVnConstantCounterStart = -2;
inline constexpr uint32_t kUnknownConstant = 0x7ffffffe;

// Register kinds value numbering tells apart.
namespace vnkind {
inline constexpr uint32_t kC = 2;
inline constexpr uint32_t kK = 13;
inline constexpr uint32_t kOli = 47;
inline constexpr uint32_t kMem = 49;
inline constexpr uint32_t kEnc = 55;
inline constexpr uint32_t kTbi = 62;
inline constexpr uint32_t kSmb = 63;
inline constexpr uint32_t kSmi = 64;
inline constexpr uint32_t kOri = 76;
inline constexpr uint32_t kLds = 90;
inline constexpr uint32_t kGds = 91;
inline constexpr uint32_t kCfIndex = 93;
inline constexpr uint32_t kAr = 94;
}  // namespace vnkind

// What the rule set knows of a value's four channels.
struct ValueFacts {
  int32_t signClass[4] = {};
  int32_t rangeClass[4] = {};
  uint8_t factFlagA[4] = {};
  int32_t factA[4] = {};
  uint8_t factFlagB[4] = {};
  int32_t factB[4] = {};
  int32_t factC[4] = {};
  int32_t factD[4] = {4, 4, 4, 4};  // 4 when cleared
  int32_t factE[4] = {};

  bool SameChannel(uint32_t c, const ValueFacts& from, uint32_t at) const;
  void CopyChannel(uint32_t c, const ValueFacts& from, uint32_t at);
};
inline constexpr ValueFacts kClearedFacts{};

// Four channels of a value and the facts about it. Facts are seldom known
// and every instruction numbered holds several records, so they live
// apart: null while every channel's are cleared. A facts block, once made,
// is never changed (copies of a record share it): a write makes a new one.
struct ValueRecord {
  int32_t vn[4];
  int32_t recordWord;
  const ValueFacts* facts;

  const ValueFacts& Facts() const { return facts ? *facts : kClearedFacts; }
  // A new facts block for this record, a copy of the current facts, to be
  // written before anything else reads it.
  ValueFacts& NewFacts(Arena* arena);
  void Clear();
  // Channel c of every per-channel field (not recordWord).
  void CopyChannel(const ValueRecord& from, uint32_t c, Arena* arena) { CopyChannelAcross(from, c, c, arena); }
  // Channel `to` takes channel `at` of `from`.
  void CopyChannelAcross(const ValueRecord& from, uint32_t at, uint32_t to, Arena* arena);
  void Assign(const ValueRecord& from) { *this = from; }
};

// The expression key's fixed part; the three per-slot arrays follow it in
// the same block, found from the key's own address and slot count. Slots
// are numbered from 1, as sources are (slot 0 would hold nothing and is not
// stored). Only the value fields from `opcode` on take part in comparison
// (the pointers differ between keys); the block is cleared from `opcode` to
// its end, padding included, so bytewise comparison is sound. `slots` is
// compared too: keys of the same size have the same count.
struct VnKey {
  // The sampler record of a sampling instruction, a copy made when the key
  // is built (null: all zero). Few instructions sample, so it lives apart
  // and is compared after the fields.
  const SamplerDescriptor* payloadRecord;
  // The per-opcode data words (null: all zero), apart for the same reason:
  // most instructions have none. Never changed once made.
  const uint32_t* payload;
  uint32_t opcode;
  int32_t resultKind;
  int32_t resultNumber;
  int32_t discriminator;
  uint32_t clamp;
  uint32_t outputShift;
  uint32_t slots;  // set when the key is placed; a clear keeps it
  // 4 words per slot, then 1 word per slot (`SlotWord`), then 1 byte per
  // slot: negate x-w (bits 0-3), absolute x-w (bits 4-7).
  int32_t values[];

  int32_t* SlotWords() { return values + 4 * (slots - 1); }
  const int32_t* SlotWords() const { return values + 4 * (slots - 1); }
  uint8_t* Modifiers() { return reinterpret_cast<uint8_t*>(SlotWords() + (slots - 1)); }
  const uint8_t* Modifiers() const { return reinterpret_cast<const uint8_t*>(SlotWords() + (slots - 1)); }
  int32_t& Value(uint32_t slot, uint32_t c) { return values[4 * (slot - 1) + c]; }
  int32_t Value(uint32_t slot, uint32_t c) const { return values[4 * (slot - 1) + c]; }
  int32_t Negate(uint32_t slot, uint32_t c) const { return (Modifiers()[slot - 1] >> c) & 1; }
  int32_t Absolute(uint32_t slot, uint32_t c) const { return (Modifiers()[slot - 1] >> (4 + c)) & 1; }
  void SetModifiers(uint32_t slot, uint32_t c, bool negate, bool absolute) {
    const auto bits = static_cast<uint32_t>((negate ? 1u : 0u) << c | (absolute ? 1u : 0u) << (4 + c));
    uint8_t& m = Modifiers()[slot - 1];
    m = static_cast<uint8_t>((m & ~(0x11u << c)) | bits);
  }
  int32_t& SlotWord(uint32_t slot) { return SlotWords()[slot - 1]; }
  int32_t SlotWord(uint32_t slot) const { return SlotWords()[slot - 1]; }
};
inline constexpr std::size_t kVnKeyComparedStart = offsetof(VnKey, opcode);
// The fixed part's bytes (the arrays start here, word aligned).
inline constexpr std::size_t kVnKeyFixedBytes = offsetof(VnKey, values);
inline constexpr uint32_t kVnKeyPayloadWords = 12;
// Whether two keys' sampler records are the same bytes.
bool SamePayloadRecord(const VnKey* a, const VnKey* b);
// Whether two keys' per-opcode data words are the same.
bool SamePayload(const VnKey* a, const VnKey* b);
// A slot's modifiers are flags: a bit each keeps the key, which every
// instruction numbered gets, small. The arrays follow the fixed part in the
// order values, slot words, modifiers (the words stay aligned).
inline constexpr std::size_t kVnKeyBytesPerSlot = 4 * sizeof(int32_t) + sizeof(int32_t) + 1;
// A key of `slots` slots (slots 1 to slots - 1 stored).
constexpr std::size_t VnKeyBytes(uint32_t slots) { return kVnKeyFixedBytes + kVnKeyBytesPerSlot * (slots - 1); }

struct CurrentValue {
  ValueRecord result;     // what the instruction publishes
  ValueRecord evaluated;  // computed from the sources
  // The register before the instruction. Only writes that keep channels
  // read it after the step, so it is made in the pass arena when some step
  // sets it (until then the cleared record; after a full write, the shared
  // record of undefined values).
  const ValueRecord* previousRecord;
  IRInst* inst;
  Compiler* compiler;
  // The channels' constants, when known (set while the key is built or by
  // the rules, read by the evaluation and by the second run). Most records
  // know none, so the four live apart: null until one is set.
  ConstantVN** channelConsts;
  VnKey* key;  // null for a short record
  // The instruction's source count (`NumSources`, at least 0), asked many
  // times per instruction, and the opcode record and operand count it was
  // taken from: it is taken anew once either changed.
  mutable const OpcodeInfo* sourcesInfo;
  mutable int32_t sourcesOwn;
  mutable uint32_t sources;
  uint32_t slotCount;  // slots the key has room for
  // Per source position 1 to sourcePositions - 1 (none in a short record),
  // right after the record: the instruction that produced it
  // (`SourceLeader`), then the channels read (`SourceReadMask`, byte p
  // non-zero when position p is read).
  uint32_t sourcePositions;
  int32_t keyHash;  // -1 until computed
  // The key's bucket in the expression tables, cached like keyHash.
  uint32_t bucketHash;
  uint32_t readMask;  // write-mask form: the channels a consumer reads
  // Position in the session's order of inserted results (30 bits: that
  // many records would take over 150 GB of arena).
  uint32_t resultStamp : 30;
  bool bucketHashSet : 1;
  // A loop header phi read its back edge before that edge had a value.
  bool backEdgeUnknown : 1;

  ConstantVN* ChannelConst(uint32_t c) const { return channelConsts ? channelConsts[c] : nullptr; }
  void SetChannelConst(uint32_t c, ConstantVN* k);
  // Bytes of the key compared, from `opcode` on.
  uint32_t KeySize() const {
    return slotCount ? static_cast<uint32_t>(VnKeyBytes(slotCount) - kVnKeyComparedStart) : 0;
  }
  IRInst*& SourceLeader(uint32_t i) { return reinterpret_cast<IRInst**>(this + 1)[i - 1]; }
  IRInst* SourceLeader(uint32_t i) const { return reinterpret_cast<IRInst* const*>(this + 1)[i - 1]; }
  uint32_t& SourceReadMask(uint32_t i) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<IRInst**>(this + 1) + (sourcePositions - 1))[i - 1];
  }
  uint32_t SourceReadMask(uint32_t i) const {
    return reinterpret_cast<const uint32_t*>(reinterpret_cast<IRInst* const*>(this + 1) + (sourcePositions - 1))[i - 1];
  }
  bool IsFull() const { return key != nullptr; }
  uint32_t Sources() const {
    if (inst->info == sourcesInfo && inst->sourceCount == sourcesOwn) [[likely]]
      return sources;
    return TakeSources();
  }
  uint32_t TakeSources() const;
  // The pass arena the record's parts come from.
  Arena* RecordArena() const;

  const ValueRecord& Previous() const;
  // The record's own previous values, made on first use.
  ValueRecord& MutablePrevious();
  // Every channel of the previous values undefined (a full write).
  void SetPreviousUndefined();
  bool PreviousOwned() const;

  // ---- Records
  // A full record of inst: cleared records, a cleared key, read masks, and
  // the instruction's value list made.
  static CurrentValue* MakeFull(IRInst* inst, Compiler* compiler);
  static CurrentValue* MakeShort(IRInst* inst, uint32_t readMask, Compiler* compiler);
  // The key in `block`: zeroed, VnKeyBytes(slots) long.
  void PlaceKey(uint8_t* block, uint32_t slots);
  // Zeroes the key from `opcode` on; the cached hash goes with it.
  void ClearKey();
  void ComputeReadMasks();
  void CopyRecords(const CurrentValue& from);
  CurrentValue* CloneShort() const;
  CurrentValue* CloneFull() const;
  bool CanonicalizeSources();
  // After CanonicalizeSources exchanged them: the key's two source slots
  // exchanged in place when that is the key a rebuild would make (read
  // masks recomputed); false when the key must be rebuilt.
  bool SwapKeySources();
  bool IsNotShareable() const;
  bool ReadsIndexedOutput() const;
  bool IsExport() const;  // inline below

  // ---- Key, evaluation, publication
  void BuildKey();
  int32_t RefineConstantSource(uint32_t c, uint32_t s, int32_t h);
  void Evaluate();
  // `channelVN`: the channels' records as this evaluation finds them.
  int32_t FoldChannel(uint32_t s, uint32_t c, uint8_t clampChanged[4], ChannelVN** channelVN);
  bool SourcesUniform() const;
  // The same, given word 0 of the opcode's capability row.
  bool SourcesUniform(uint32_t caps) const;
  void DropRedundantClamp(const uint8_t clampChanged[4]);
  // `rewrite` off: the values only, the instruction left as it is.
  void MergePrevious(bool rewrite = true);
  bool PublishResult();
  void PublishCopyResult();
  void Reevaluate();

  // ---- The per-instruction step's parts
  CurrentValue* LookupEqual(CFG* cfg, bool evaluate);
  void PreRules(Block* block);
  bool ApplyRules();
  // The same once the caller knows option 7 is on.
  bool ApplyRulesWithOption();
  bool TryReuseEqual(CurrentValue* equal);
  bool TryDropRedundantWrite();
  bool DropDeadStore();
  bool SimplifySampleToLz();
  void RewriteGradientSample();
  // Becomes a move of `of` (identity swizzle, no modifiers, clamp or shift).
  void RewriteAsMoveOf(IRInst* of);
};

// Predicates the numbering code shares.
bool HasSwappableSources(const IRInst* inst, const Compiler* compiler);
bool DefinesTrackedValue(const IRInst* inst);
bool IsCndSelect(const IRInst* inst);
bool SourceIsPlain(const IRInst* inst, uint32_t i);
bool AllSourcesLinked(const IRInst* inst);
// Asked many times for every instruction numbered: kept inline.
inline bool OpFlag(const IRInst* inst, uint32_t byte, uint32_t bit) {
  return inst && inst->info && (inst->info->FlagByte(byte) & bit) != 0;
}
inline bool IsMoveOpcode(const IRInst* inst) { return OpFlag(inst, 19, 0x20); }
inline bool WritesAR(const IRInst* inst) { return OpFlag(inst, 19, 0x80) && inst->ops[0].kind == vnkind::kAr; }
inline bool IsMoveToIndexedOutput(const IRInst* inst) {
  return IsMoveOpcode(inst) && inst->ops[0].kind == vnkind::kOri;
}
inline bool CurrentValue::IsExport() const { return OpFlag(inst, 17, 0x20 | 0x40); }
// The write mask of the channels a swizzle names (`SwizzleReadMask`), all
// four bytes at once: asked for every register source numbered.
struct SelectorChannels {
  uint32_t of[256];
  constexpr SelectorChannels() : of() {
    for (uint32_t sel = 0; sel < 4; ++sel) of[sel] = 1u << (8 * sel);
  }
};
inline constexpr SelectorChannels kSelectorChannels{};
inline uint32_t SwizzleReads(uint32_t s) {
  const uint32_t* t = kSelectorChannels.of;
  const uint32_t named = t[s & 0xffu] | t[(s >> 8) & 0xffu] | t[(s >> 16) & 0xffu] | t[s >> 24];
  static_assert(kMaskWrite == 0 && kMaskKeep == 1);
  return named ^ 0x01010101u;  // write where named, keep elsewhere
}
// An unlinked operand's register's current definition (its value stack top).
CurrentValue* RegisterTop(const IRInst* inst, uint32_t i);

// The value number of channel c of entry i of the instruction's current list.
int32_t GetValueNumber(const IRInst* inst, uint32_t i, uint32_t c, const Compiler* compiler);

}  // namespace orv::sc

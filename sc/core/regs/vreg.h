// Virtual registers: one object per (kind, number, extra) of a shader, with
// its defining and using instructions, the channels read and the SSA stack
// of current definitions; the per-CFG table that finds and creates them.
#pragma once

#include <cstdint>

#include "sc/core/arena_bits.h"
#include "sc/core/arena_hash.h"
#include "sc/core/arena_vector.h"

namespace orv::sc {

class Block;
class CFG;
class Compiler;
struct CurrentValue;  // the optimiser's value record
class IRInst;

// VRegInfo flag bits.
inline constexpr uint16_t kVRegFixedLocation = 0x2;
inline constexpr uint16_t kVRegUsed = 0x4;
inline constexpr uint16_t kVRegUsesHashed = 0x8;
inline constexpr uint16_t kVRegDefsHashed = 0x10;

// Lists switch from a vector to a hash table beyond this many entries.
inline constexpr uint32_t kVRegListVectorLimit = 101;

// A definition or use list: a vector while short, then a hash table. The
// definition table's iteration order picks FirstLiveDefHashed; nothing walks
// the uses, so a long use list becomes an unordered set instead.
struct VRegList {
  ArenaVector* vector = nullptr;
  HashTable* table = nullptr;
  PointerMultiset* set = nullptr;
  // A definition table is filled on its first query: until then additions
  // and removals (tagged in bit 0) are logged here in order, so building a
  // long program does not rehash tables nothing reads. The replay makes the
  // table the eager inserts would have made.
  ArenaVector* pending = nullptr;
};

class VRegInfo {
 public:
  VRegInfo(int32_t number, uint32_t kind, uint32_t extra, Compiler* compiler);
  VRegInfo(const VRegInfo&) = delete;
  VRegInfo& operator=(const VRegInfo&) = delete;
  virtual ~VRegInfo() = default;
  // Storage goes back to the arena only when it was its last allocation.
  static void operator delete(void* p);

  virtual CurrentValue* CreateEntryDef(Block*, Compiler*) { return nullptr; }
  virtual int32_t Number() const { return number; }
  virtual bool FixedValueByte() const { return false; }
  virtual bool IsInterpolator() const { return false; }
  virtual bool IsExportValue() const { return false; }
  virtual bool IsVertexOrFixed() const { return false; }
  virtual bool IsTempValue() const { return false; }
  virtual bool IsAddrIndexedSet() const { return false; }
  virtual bool IsLoopIndexedSet() const { return false; }
  virtual bool IsResource() const { return false; }
  virtual VRegInfo* IndexedBase() const { return nullptr; }
  virtual VRegInfo* Resolve(uint32_t, CFG*) { return nullptr; }
  virtual IRInst* LinkedValue() const { return nullptr; }
  virtual IRInst* InterpolatorFor(uint32_t, int32_t, Compiler*) { return nullptr; }

  // A new register of the kind's class (the factory of its row); a kind
  // without a class ends the compile.
  static VRegInfo* CreateOfKind(int32_t number, uint32_t kind, uint32_t extra, Compiler* compiler);

  void AddDef(IRInst* inst, Compiler* compiler);
  void AddUse(uint32_t operand, IRInst* inst, Compiler* compiler);
  void RemoveDef(IRInst* inst);
  void RemoveUse(IRInst* inst);
  void ReplaceUse(IRInst* from, IRInst* to);
  IRInst* FirstLiveDefHashed() const;
  // The defining instruction: the hashed lookup once the definitions are
  // hashed, else the first entry of the definition vector; null without one.
  IRInst* GetDefInst() const;
  uint32_t NumDefs() const;
  // A pinned register gives the instruction its location; a temporary the
  // instruction's own id.
  void StampResultLocation(IRInst* inst) const;
  uint32_t NumUses() const;
  bool HasDef(const IRInst* inst) const;
  bool HasUse(const IRInst* inst) const;

  // SSA current-definition stack; answers the slot written.
  CurrentValue** PushCurrentDef(Block* block, CurrentValue* value);
  void PopCurrentDef();
  CurrentValue* TopCurrentDef() const;
  // True when every stack record above `stop` (the whole stack when null)
  // computes its value from an instruction whose source 1 is a constant
  // definition with a known channel x other than v.
  bool ConstDefsAbove(int32_t v, const CurrentValue* stop) const;
  uint32_t StackDepth() const { return defStack ? defStack->size : 0; }

  uint32_t kind;
  int32_t number;
  uint32_t extra;
  int32_t location = -1;
  VRegList uses;
  VRegList defs;
  int32_t secondNumber = -1;
  int32_t serial;
  uint16_t flags = 0;
  uint16_t readMask = 0;
  int32_t epochBlock = -1;
  int32_t epochRenaming = -1;
  ArenaVector* defStack = nullptr;
  Compiler* compiler;
};

// The classes of the register-type table, with the location rules of each.
class TempValue : public VRegInfo {
 public:
  TempValue(int32_t n, uint32_t k, uint32_t e, Compiler* c);
  bool IsTempValue() const override { return true; }
  int32_t word = 0;
};

class ThreadOrBlockInfo : public TempValue {
 public:
  // Builds the IR that computes the id.
  ThreadOrBlockInfo(int32_t n, uint32_t k, uint32_t e, Compiler* c);
  // The temporary the flattened ids' divides carry as their general expansion.
  int32_t tempNumber = 0;
};

// A system value copied from a hardware register at entry (vertex, primitive,
// instance and control-point indices, the domain location).
class SystemIndex : public TempValue {
 public:
  SystemIndex(int32_t n, uint32_t k, uint32_t e, Compiler* c);
};

// A memory or stream slot at a fixed location; geometry shaders export it.
class ExportSlot : public VRegInfo {
 public:
  ExportSlot(int32_t n, uint32_t k, uint32_t e, Compiler* c);
};

class VertexRegister : public VRegInfo {
 public:
  VertexRegister(int32_t n, uint32_t k, uint32_t e, Compiler* c) : VRegInfo(n, k, e, c) { location = n; }
  bool IsVertexOrFixed() const override { return true; }
};

class Resource : public VRegInfo {
 public:
  Resource(int32_t n, uint32_t k, uint32_t e, Compiler* c) : VRegInfo(n, k, e, c) {
    location = n + static_cast<int32_t>(k << 16);
  }
  bool IsResource() const override { return true; }
};

class AddrIndexedSet : public VRegInfo {
 public:
  AddrIndexedSet(int32_t n, uint32_t k, uint32_t e, Compiler* c) : VRegInfo(n, k, e, c) { location = n; }
  bool IsAddrIndexedSet() const override { return true; }
  VRegInfo* IndexedBase() const override { return indexBase; }
  VRegInfo* indexBase = nullptr;
};

class LoopIndexedSet : public VRegInfo {
 public:
  // `counter` is the per-family counter of the register table.
  LoopIndexedSet(int32_t n, uint32_t k, uint32_t e, Compiler* c, int32_t* counter) : VRegInfo(n, k, e, c) {
    location = (*counter)++;
  }
  bool IsLoopIndexedSet() const override { return true; }
  VRegInfo* IndexedBase() const override { return indexBase; }
  VRegInfo* indexBase = nullptr;
};

class FixedValue : public VRegInfo {
 public:
  FixedValue(int32_t n, uint32_t k, uint32_t e, Compiler* c);
  int32_t Number() const override { return constLocation; }
  bool FixedValueByte() const override { return remapped != 0; }
  // Literals the chip cannot encode are read from its literal buffer.
  VRegInfo* Resolve(uint32_t writeMask, CFG* cfg) override;
  bool IsVertexOrFixed() const override { return true; }
  int32_t constLocation;
  uint8_t remapped = 0;
  VRegInfo* linked = nullptr;
};

class ExportValue : public VRegInfo {
 public:
  // Places the export in the exit block with a fresh value register.
  ExportValue(int32_t n, uint32_t k, uint32_t e, Compiler* c);
  bool IsExportValue() const override { return true; }
  VRegInfo* Resolve(uint32_t writeMask, CFG* cfg) override;
  IRInst* LinkedValue() const override { return exportInst; }
  IRInst* exportInst = nullptr;
  VRegInfo* valueReg = nullptr;
};

class Interpolator : public VRegInfo {
 public:
  // Outputs of vertex-side stages get their export; pixel inputs their load.
  Interpolator(int32_t n, uint32_t k, uint32_t e, Compiler* c);
  bool IsInterpolator() const override { return true; }
  VRegInfo* Resolve(uint32_t writeMask, CFG* cfg) override;
  IRInst* InterpolatorFor(uint32_t kind, int32_t number, Compiler* c) override;
  IRInst* LinkedValue() const override { return linkedInst; }
  IRInst* linkedInst = nullptr;
  ArenaVector* perKind = nullptr;
  IRInst* inputLoad = nullptr;
  VRegInfo* valueReg = nullptr;
};

// The register set of one shader, keyed by (kind, number, extra).
class VRegTable {
 public:
  explicit VRegTable(Compiler* c) : compiler(c) {}
  void Init(uint8_t byte);
  VRegInfo* Find(uint32_t kind, int32_t number, uint32_t extra);
  // Inserts without a lookup: a second register with an existing key hides the first.
  VRegInfo* Create(uint32_t kind, int32_t number, uint32_t extra);
  void MapPositionKind(uint32_t* kind, int32_t* number) const;
  void AdjustNumber(uint32_t kind, int32_t* number) const;
  static bool IsMemoryExportKind(uint32_t kind);
  void DestroyAll();
  void Destroy();
  // Records a register's current key for lookups; a register whose key is
  // changed after it was made must be noted again.
  void NoteKey(const VRegInfo* reg);

  Compiler* compiler;
  HashTable registers = {};
  // Literal-defining instructions by channel count 1..4; entries are
  // LiteralEntry records that keep the hash they were inserted with.
  HashTable literalTables[4] = {};
  ArenaVector* floatLiterals = nullptr;     // four-channel float literals
  ArenaVector* floatLiteralCfgs = nullptr;  // the CFG each was made for
  // Constant-defining instructions seen by CheckConstDef.
  ArenaVector* constDefs = nullptr;
  VRegInfo* probe = nullptr;
  IRInst* probeConst = nullptr;
  uint8_t initByte = 0;
  int32_t literalCounter = -1;
  int32_t positionNumbers[2] = {-1, -1};
  int32_t positionWords[2] = {-1, -1};
  // Clip-distance output registers, the first two distinct ones (-1: none).
  int32_t distanceOutputs[2] = {-1, -1};
  // Remembers `number`; true only when it becomes the second distinct one.
  bool NoteDistanceOutput(int32_t number) {
    if (distanceOutputs[0] < 0) {
      distanceOutputs[0] = number;
      return false;
    }
    if (distanceOutputs[1] >= 0 || number == distanceOutputs[0]) return false;
    distanceOutputs[1] = number;
    return true;
  }
  // The chip model's limit word, as it stood when the table was set up.
  uint32_t chipLimit = 0;
  // Counters the register constructors draw from (reset by Init).
  int32_t serialCounter = 0;
  int32_t tempCounter = 1;
  int32_t fixedValueCount = 0;
  int32_t loopSetCounters[4] = {};  // const, temp, input, output sets

  int32_t DecCounter() { return literalCounter--; }

  // Recent lookups by key: translation asks for the same few registers for
  // every instruction. An entry counts only while its register still has
  // the key; a rehash reorders buckets (and so which of two registers with
  // one key the table answers), so it empties the cache.
  static constexpr uint32_t kLookupCacheSize = 64;
  VRegInfo* lookupCache[kLookupCacheSize] = {};
  uint32_t lookupCacheBuckets = 0;

  // Codes of every key a register was made or noted with, open-addressed
  // (0: empty slot). A key whose code is absent has no register, so making a
  // new register skips the bucket scan, which reads each register it passes;
  // a present code still asks the table.
  uint32_t* keyCodes = nullptr;
  uint32_t keyCodeSlots = 0;  // a power of two; 0 until the first key
  uint32_t keyCodeCount = 0;
  // Temporaries below zero (kind `R`, no extra) are numbered densely by the
  // fresh-number counter: their keys are bits here instead (bit n-1 for
  // number -n), so the test for a new one reads a small, hot array rather
  // than a random slot of the code table.
  uint64_t* negativeTempBits = nullptr;
  uint32_t negativeTempWords = 0;

 private:
  static uint32_t KeyCode(uint32_t kind, int32_t number, uint32_t extra);
  bool MayHaveKey(uint32_t code) const;
  void AddKeyCode(uint32_t code);
  // The dense form of a key: its bit index, or -1 when the key has none.
  static int64_t NegativeTempBit(uint32_t kind, int32_t number, uint32_t extra);
  bool MayHaveKey(uint32_t kind, int32_t number, uint32_t extra) const;
  void AddKey(uint32_t kind, int32_t number, uint32_t extra);
  static uint32_t LookupCacheSlot(uint32_t kind, int32_t number, uint32_t extra);
  // Empties the cache when the table's bucket count is not the one it was filled under.
  void SyncLookupCache();
  // Find's body, inlined where every operand binding looks a register up.
  [[gnu::always_inline]] inline VRegInfo* FindKey(uint32_t kind, int32_t number, uint32_t extra);
  friend VRegInfo* VregFindOrCreate(Compiler* compiler, uint32_t kind, int32_t number, uint32_t extra);
};

VRegInfo* VregFindOrCreate(Compiler* compiler, uint32_t kind, int32_t number, uint32_t extra);

// Makes a register of one class in the compiler's main arena.
using VRegFactory = VRegInfo* (*)(int32_t number, uint32_t kind, uint32_t extra, Compiler* compiler);
// The factory of the kind's register class; null for kinds without a class.
VRegFactory RegKindFactory(uint32_t kind);

// Operand i reads a constant kind: its defining instruction's result kind
// when a source is linked, else the operand's own kind.
bool IsSourceConstantKind(const IRInst* inst, uint32_t i);

// The first bit of a clear run of `length` bits (see the register allocator's
// placement rules), or -1.
int32_t BitVectorFindFreeRun(const BitVector* bits, uint32_t length, uint32_t alignment, uint32_t offset);
void BitVectorCopyWords(BitVector* to, const BitVector* from);

}  // namespace orv::sc

// Value-number tables: constants by number and by bits, channel values by
// number and by expression, and the scoped tables of earlier expressions,
// earlier results and source uses. `VnSession` owns them for one numbering
// of a CFG and is the value numbering the compiler core sees while it is
// installed (`ScopedValueNumbering`).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include <typeinfo>
#include <vector>

#include "sc/core/arena_hash.h"
#include "sc/core/compiler.h"
#include "sc/core/failure.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/value_numbering.h"
#include "sc/opt/vn/current_value.h"

namespace orv::sc {

inline Arena* CurrentValue::RecordArena() const {
  if (!compiler->arenas[2]) [[unlikely]]
    compiler->EnsureArena(2);
  return compiler->arenas[2];
}

// Where a constant's value can be had (`ConstantVN::defKind`, bits).
inline constexpr uint8_t kConstantUnplaced = 0;
inline constexpr uint8_t kConstantInline = 1;  // written as a literal wherever needed
inline constexpr uint8_t kConstantHeld = 2;    // defInst's channel defChannel holds it

struct ConstantVN {
  int32_t constant = static_cast<int32_t>(kUnknownConstant);
  int32_t vn = 0;
  uint8_t defKind = kConstantUnplaced;
  uint8_t defFlags = 0;
  VRegInfo* defReg = nullptr;
  IRInst* defInst = nullptr;
  int32_t defChannel = 4;
  uint32_t defValue = kUnknownConstant;
  uint8_t defByte = 0;
  int32_t defWord = 0;
};

// What the rule set knows of one channel value (sign and range classes and
// the other facts). Until some rule records facts a channel shares the one
// cleared set.
struct ChannelFacts {
  int32_t signClass = 0;
  int32_t rangeClass = 0;
  int32_t factA = 0;
  int32_t factB = 0;
  int32_t factC = 0;
  int32_t factD = 4;
  int32_t factE = 0;
  int32_t moreWordA = 0;
  float moreFloat = 0.0f;
  int32_t moreWordB = 0;
  int32_t moreWordC = 0;
  uint8_t factFlagA = 0;
  uint8_t factFlagB = 0;
  uint8_t moreByteA = 0;
  uint8_t moreByteB = 0;
  uint8_t moreByteC = 0;
};
inline constexpr ChannelFacts kNoChannelFacts{};

// One is made per channel value numbered: it stays small (the facts, seldom
// known, live apart), since a shader makes several per instruction. The
// fields a probe of the channel expressions compares before it knows it
// has the record come first.
struct ChannelVN {
  // The bucket hash of a record in the table of channel expressions: the
  // same source values as `hash`, mixed (`hash` lets many different
  // expressions collide), with the newest of them as the window.
  uint32_t spread = 0;
  int32_t hash = -1;
  // The successor's number in the chain of channel expressions, 0 for none.
  uint32_t next = 0;
  int32_t vn = 0;
  CurrentValue* owner = nullptr;
  const ChannelFacts* facts = &kNoChannelFacts;
  int16_t channel = -1;
  // The source slots an expression compares, taken when it is filed: a
  // later rewrite of the owner's instruction (into a move, say) leaves its
  // key, and so what the record stands for, as it was.
  uint16_t slots = kSlotsFromInstruction;

  static constexpr uint16_t kSlotsFromInstruction = 0xffff;

  const ChannelFacts& Facts() const { return *facts; }
  // The channel's own facts, made on the first write.
  ChannelFacts& MutableFacts(Arena* arena);
};

// Hashes and equalities of the tables.
uint32_t VnHash(int32_t v);
uint32_t ConstantBitsHash(int32_t bits);
uint32_t ChannelExprHash(ChannelVN* r);
uint32_t KeyHash(CurrentValue* v);
uint32_t ResultHash(const CurrentValue* v);
uint32_t ResultWordsHash(const int32_t w[4]);
bool ChannelExprEqual(ChannelVN* r, ChannelVN* s);
// The same once the hashes are known to agree.
bool ChannelExprFieldsEqual(const ChannelVN* r, const ChannelVN* s);
bool KeyEqual(CurrentValue* v, CurrentValue* w);
bool ResultEqual(const CurrentValue* v, const CurrentValue* w);
// Test hook: every hash answers one constant, so that equality can only come
// from the comparisons.
void SetConstantVnHashesForTesting(bool on);
bool ConstantHashesForTesting();

// What the two chained tables below share. A bucket keeps its chain head's
// number, with `kChainMore` set when a successor follows, and the head's
// hash: a probe of another hash into a bucket of one entry (most are) is
// answered without loading the entry, in no more room than a pointer.
inline constexpr uint32_t kChainMore = 1u << 31;
struct ChainBucket {
  uint32_t head;
  uint32_t hash;
};

// Entries numbered from 1 in the order they are made, 2^kShift to a chunk of
// the arena, found by number through a directory of chunks. Numbers leave
// the top bit to `kChainMore`: running out fails the compile as running out
// of memory does.
template <class T, uint32_t kShift>
class NumberedChunks {
 public:
  void Reset() {
    chunks_ = nullptr;
    count_ = room_ = made_ = 0;
  }
  // The entry of a number (its successor bit ignored); null for 0.
  T* At(uint32_t number) const {
    const uint32_t k = (number & ~kChainMore) - 1;
    return number & ~kChainMore ? &chunks_[k >> kShift][k & ((1u << kShift) - 1)] : nullptr;
  }
  // Room for the next entry (not initialised) and its number.
  T* Take(Arena* arena, uint32_t* number) {
    if (!(made_ & ((1u << kShift) - 1))) [[unlikely]]
      NewChunk(arena);
    *number = ++made_;
    return At(*number);
  }

 private:
  [[gnu::noinline, gnu::cold]] void NewChunk(Arena* arena) {
    if (made_ + (1u << kShift) >= kChainMore) RaiseOutOfMemory();
    if (count_ == room_) {
      room_ = room_ ? 2 * room_ : 16;
      auto** grown = static_cast<T**>(ArenaAlloc(arena, room_ * sizeof(T*)));
      if (count_) std::memcpy(grown, chunks_, count_ * sizeof(T*));
      chunks_ = grown;
    }
    chunks_[count_++] = static_cast<T*>(ArenaAlloc(arena, sizeof(T) << kShift));
  }
  T** chunks_ = nullptr;
  uint32_t count_ = 0;
  uint32_t room_ = 0;
  uint32_t made_ = 0;
};

// The bucket of a hash in a chained table of `mask` + 1 buckets: its low
// bits (a window's bucket, then the window) or, once the table spreads
// (`rotate` 8), the mixed bytes first (bits 24-31, then 0-7), so that a
// crowded window covers every bucket. No branch.
inline uint32_t ChainIndex(uint32_t h, uint32_t rotate, uint32_t mask) { return std::rotl(h, rotate) & mask; }

// The bucket array of the two chained tables below and how their chains
// move: made with the first entry, doubled as entries come, spread once
// they crowd. `Table` numbers its entries (`Entry`, each with a `next`
// number) and tells their bucket hash (`EntryHash`).
template <class Table>
class ChainedBuckets {
 public:
  uint32_t Size() const { return count_; }
  bool SpreadsForTesting() const { return spread_; }

 protected:
  using Bucket = ChainBucket;
  static constexpr uint32_t kMore = kChainMore;
  // Chain entries a lookup walked past before a windowed table is taken as
  // crowded.
  static constexpr uint32_t kCrowdedChain = 64;
  uint32_t Index(uint32_t h) const { return ChainIndex(h, rotate_, mask_); }
  // Empty, `buckets` to be made with the first entry.
  void ResetBuckets(Arena* arena, uint32_t buckets, bool windowed);
  // True when this made them.
  bool MakeFirstBuckets();
  // Many entries name numbers of one window (expressions of a few old
  // values, say): spread over the whole table they make short chains.
  void SpreadOut();
  // Twice the buckets, `perBucket` entries on average to each before the
  // next growth; past 2^27 buckets the table grows no more.
  void Double(uint32_t perBucket);

  ChainBucket* buckets_ = nullptr;
  uint32_t mask_ = 0;
  bool windowed_ = false;
  bool spread_ = false;           // the buckets come from the mixed bytes first
  mutable bool crowded_ = false;  // a lookup walked a crowded chain
  uint32_t rotate_ = 0;           // 8 once the table spreads
  uint32_t firstBuckets_ = 16;    // buckets made with the first entry
  uint32_t count_ = 0;
  uint32_t limit_ = 0;  // entries before the table grows
  Arena* arena_ = nullptr;

 private:
  void Rehash(uint32_t buckets);
  // The one empty bucket of every table nothing was filed in yet; never
  // written.
  static inline ChainBucket noBuckets_[1] = {};
};

// A chained hash set for the numbering's tables: each chain holds its
// newest entry first, so of several equal entries the newest is found, and
// a scope's entries, taken back newest first, sit at the heads of their
// chains. Nodes come from the arena in chunks; an entry's hash is kept with
// it, so only entries of equal hash are compared (equal entries always hash
// alike).
class VnTable : public ChainedBuckets<VnTable> {
 public:
  struct Node {
    uint32_t next;  // the successor's number, 0 for none
    uint32_t hash;
    Slot element;
    uint32_t table;  // the owner's index of the table, for scope removal
  };

  // `expected` entries at most `load` to a bucket on average before the
  // table grows. The hashes of a `windowed` table name windows of its
  // buckets, so that entries made close together share a few lines of them
  // (bits 8-23: the newest value number an entry names); should entries
  // crowd into a few windows, the table spreads them over all buckets.
  void Init(Arena* arena, HashCompareFn compare, HashFn hash, uint32_t expected, uint32_t index,
            uint32_t load = 1, bool windowed = false);
  Slot Lookup(Slot key) const;
  Node* Insert(Slot element);
  // The same with the hash the caller already has (the table's own hash of
  // the element).
  Slot Lookup(Slot key, uint32_t hash) const;
  Node* Insert(Slot element, uint32_t hash);
  // Takes this node out of its chain.
  void Unlink(Node* node);
  // The chain entries of a hash fall into, newest first.
  const Node* Chain(uint32_t h) const { return NodeAt(buckets_[Index(h)].head); }
  const Node* Next(const Node* n) const { return NodeAt(n->next); }
  // Starts loading the chain's head, for a lookup a little later.
  void PrefetchChain(uint32_t h) const { __builtin_prefetch(&buckets_[Index(h)]); }
  uint32_t Hash(Slot element) const { return hash_(element); }

 private:
  friend class ChainedBuckets<VnTable>;
  Node* NodeAt(uint32_t number) const { return nodes_.At(number); }
  Node* Entry(uint32_t number) const { return NodeAt(number); }
  static uint32_t EntryHash(const Node* n) { return n->hash; }
  void SetHead(Bucket& b, uint32_t number);
  uint32_t load_ = 1;
  uint32_t index_ = 0;
  HashCompareFn compare_ = nullptr;
  HashFn hash_ = nullptr;
  NumberedChunks<Node, 8> nodes_;  // 256 to a chunk
  uint32_t freeNodes_ = 0;         // taken back by Unlink, chained by number
};

// Channel expressions by hash. The chains run through the records
// themselves, which keep their hash: an entry costs no node, and a probe
// reaches a record without a node between. Records filed here are made by
// the table, numbered within chunks as the nodes of `VnTable` are, and
// filed by their mixed hash (`spread`). A bucket keeps its head's number,
// whether more follow, and the head's mixed hash, in the room of a pointer:
// a probe into an empty bucket, or of another hash into a bucket of one
// record (most are), reads the bucket's line alone, and any other probe that
// line and then the records.
class ChannelExprTable : public ChainedBuckets<ChannelExprTable> {
 public:
  // A `windowed` table takes bits 8-23 of the mixed hashes as windows of its
  // buckets (the newest value number a record names), as `VnTable` does,
  // and spreads its records over all buckets should they crowd.
  void Init(Arena* arena, uint32_t expected, bool windowed = false);
  // The equal entry, newest first; the probe's hash is cached in it.
  ChannelVN* Lookup(ChannelVN* probe) const;
  // A new record to be filed, and its number for `Insert`.
  ChannelVN* Make(uint32_t* number);
  void Insert(ChannelVN* r, uint32_t number);
  // Starts loading the bucket a record of this mixed hash falls into.
  void Prefetch(uint32_t spread) const { __builtin_prefetch(&buckets_[Index(spread)]); }

 private:
  friend class ChainedBuckets<ChannelExprTable>;
  ChannelVN* At(uint32_t number) const { return records_.At(number); }
  ChannelVN* Entry(uint32_t number) const { return At(number); }
  static uint32_t EntryHash(const ChannelVN* r) { return r->spread; }
  [[gnu::noinline, gnu::cold]] void Grow();
  NumberedChunks<ChannelVN, 5> records_;  // 32 to a chunk
};

enum class VnFamily : uint8_t { Expressions = 0, Results = 1, SourceUses = 2 };
inline constexpr uint32_t kVnFamilies = 3;

// Counters of the step, read by tests and statistics.
struct VnCounters {
  int32_t rewrites = 0;
  int32_t removedInstructions = 0;
  int32_t removedPhis = 0;
  int32_t reused = 0;
  int32_t redundantWrites = 0;
  int32_t classDecisions = 0;  // rules decided by a class a value (not a constant) had
};

class VnSession : public ValueNumbering {
 public:
  // Sets up the tables in arena 2 and resets the counters (unless `keepCounters`,
  // for a second run that reads the first run's constant numbers).
  VnSession(Compiler* compiler, CFG* cfg, bool keepCounters = false);
  ~VnSession() override;
  VnSession(const VnSession&) = delete;
  VnSession& operator=(const VnSession&) = delete;

  // Asked many times per instruction: the exact type is checked inline,
  // the cast through the hierarchy only for derived sessions.
  static VnSession& Of(const Compiler* compiler) {
    ValueNumbering* installed = compiler->valueNumbering;
    if (installed && typeid(*installed) == typeid(VnSession)) [[likely]]
      return *static_cast<VnSession*>(installed);
    return OfDerived(compiler);
  }

  Compiler* compiler;
  CFG* cfg;
  VnCounters counters;
  int32_t rewriteLimit = 0x7fffffff;
  // Set by a numbering that revisits loops until nothing changes: a loop
  // header phi may then assume its back edge agrees. A single walk never
  // does, or the phi would take the entry value.
  bool optimistic = false;
  // A scratch or constant-buffer load was read during this numbering.
  bool scratchLoadSeen = false;

  // ---- Counters of the compiler
  int32_t NewValueNumber();
  int32_t NewConstantNumber();
  int32_t ValueCounter() const;
  int32_t ConstantCounter() const;
  void SetValueCounter(int32_t v);
  void ResetCounters();

  // ---- Compiler tables
  ConstantVN* ConstantValueNumber(uint32_t bits);
  ConstantVN* FindConstant(int32_t vn) const;
  // The bits of a constant value number; false for numbers this session
  // never handed out (a stale number is then treated as a plain value).
  bool ConstantBits(int32_t vn, uint32_t* bits) const { return vn < 0 && NegativeConstantBits(vn, bits); }
  ChannelVN* FindChannelVN(int32_t vn) const;
  ChannelVN* GetChannelVN(int32_t vn);
  ChannelVN* ChannelVNFor(uint32_t c, CurrentValue* v);
  // A new value with a record of its own (owner and channel when given).
  ChannelVN* FreshChannelVN(CurrentValue* owner = nullptr, int32_t channel = -1);
  uint32_t ConstantCount() const { return constantList_ ? constantList_->size : 0; }

  // The opcode's capability row (`OpcodeCapRowOf`), asked several times per
  // instruction: the chip's table and its size are taken once, again only
  // when the compiler's chip or its table changed.
  const OpcodeCapRow* CapRow(uint32_t op) {
    const HwLimits* chip = compiler->chip;
    if (chip != capChip_ || (chip && chip->capTable != capTableSeen_)) [[unlikely]]
      TakeCapTable();
    return op < capCount_ ? &capTable_[op] : nullptr;
  }
  uint32_t CapWord0(uint32_t op) {
    const OpcodeCapRow* row = CapRow(op);
    return row ? row->words[0] : 0;
  }

  // ---- Scoped tables
  void PushScope();
  // The scope's entries leave the tables before the tables are next used
  // (in the order a pop at once would take them out); a session ending
  // right after drops them with its arena without unlinking a node.
  void PopScope();
  CurrentValue* Find(VnFamily family, CurrentValue* v);
  // The bucket of earlier expressions the record's key falls into starts
  // loading (its hash is kept), so that the lookup after the rounds of
  // simplification does not wait for it.
  void PrefetchExpression(CurrentValue* v);
  // The bucket of earlier results these values (a record's evaluated
  // values, which a whole write publishes) fall into starts loading.
  void PrefetchResult(const int32_t vn[4]);
  // The record's key changed: its channel hashes are taken anew.
  void ForgetChannelHashes(const CurrentValue* v) {
    if (hashes_.of == v) hashes_.of = nullptr;
  }
  void Insert(VnFamily family, CurrentValue* v);
  // Closed scopes not yet taken out only add entries: an empty table is
  // empty also then.
  bool NoSourceUses() const { return scoped_[static_cast<uint32_t>(VnFamily::SourceUses)].Size() == 0; }
  // Instructions whose value lists this session filled; cleared at the end.
  void NoteList(IRInst* inst);
  // Fixed-destination scratch stores met in the walk; once the walk is over
  // they go unless some instruction read a scratch or constant-buffer load.
  void NoteScratchStore(IRInst* inst);
  void FinishScratchStores(CFG* cfg);
  bool RewriteAllowed() const { return counters.rewrites < rewriteLimit; }

  // ---- ValueNumbering
  // Keyed, evaluated and published; looks nothing up and rewrites nothing.
  CurrentValue* MakeRecord(IRInst* inst, Compiler* compiler) override;
  CurrentValue* MakeShortRecord(IRInst* inst, uint32_t readMask, Compiler* compiler) override;
  void ListMadeWithoutRecord(IRInst* inst) override { NoteList(inst); }
  IRInst* Instruction(const CurrentValue& record) const override { return record.inst; }
  IRInst* SourceProducer(const CurrentValue& record, uint32_t i) const override;
  bool ResultsDiffer(const CurrentValue& a, const CurrentValue& b) const override;
  void SetPhiSourceValue(IRInst* phi, uint32_t i, CurrentValue* record) override;
  void SetPhiPreviousValue(IRInst* phi, CurrentValue* record) override;
  CurrentValue* PhiRecord(IRInst* phi, Compiler* compiler) override;
  void EnterScope() override;
  void LeaveScope() override;
  CurrentValue* NumberInScope(IRInst* inst, Compiler* compiler, CurrentValue** own) override;
  bool SameKnownResult(const CurrentValue& earlier, const CurrentValue& record) const override;
  CurrentValue* NewValueAtCall(IRInst* inst, Compiler* compiler) override;
  bool KnownChannelConstant(const CurrentValue& record, uint32_t c, uint32_t* bits,
                            IRInst** definition) const override;
  bool StepLimitReached(const CurrentValue& record) const override;
  void RecordBranchValues(Block* header) override;
  bool DecideBranchByClass(Block* header) override;
  void EnterBlockValues(Block* block) override;
  // A block whose pending list holds records of this session: emptied when
  // the session ends, since the records go with its arena.
  void NotePendingBlock(Block* block);
  // The rules (vn_algebraic.cpp, vn_divide.cpp); those answering false
  // outright are not built.
  bool SimplifyAddOfNegation(CurrentValue& v) override;
  bool AddOfNegationAt(CurrentValue&, uint32_t) override { return false; }
  bool SimplifyAddFloatZero(CurrentValue& v) override;
  bool SimplifyAddOfZero(CurrentValue&, uint32_t, bool) override { return false; }
  bool SimplifyAddOfSame(CurrentValue& v) override;
  bool AddOfSameAt(CurrentValue&, uint32_t) override { return false; }
  bool SimplifyAddZero(CurrentValue& v) override;
  bool SimplifyShiftByZero(CurrentValue& v) override;
  bool ShiftByZeroAt(CurrentValue&, uint32_t) override { return false; }
  bool SimplifyAndConst(CurrentValue& v) override;
  bool AndConstAt(CurrentValue&, uint32_t) override { return false; }
  bool SimplifyCompare(CurrentValue& v) override;
  bool SimplifyCompareOperands(CurrentValue& v) override;
  bool FoldCompareAt(CurrentValue&, uint32_t) override { return false; }
  bool CompareOfSameAt(CurrentValue&, uint32_t) override { return false; }
  bool DropZeroLod(CurrentValue& record) override { return record.SimplifySampleToLz(); }
  bool SimplifyMulByOneOrZero(CurrentValue& v) override;
  bool MulToShift(CurrentValue& v) override;
  bool TryMulToShift(CurrentValue&, uint32_t) override { return false; }
  bool UDivByZeroOrOne(CurrentValue& v) override;
  bool UDivByConstant(CurrentValue& v) override;
  bool UDivByZeroOrOneAt(CurrentValue&, uint32_t) override { return false; }
  bool UDivByConstantAt(CurrentValue&, uint32_t) override { return false; }
  bool UModByZeroOrOne(CurrentValue& v) override;
  bool UModByPowerOfTwo(CurrentValue& v) override;
  bool UModByConstant(CurrentValue& v) override;
  bool UModByZeroOrOneAt(CurrentValue&, uint32_t) override { return false; }
  bool UModByPowerOfTwoAt(CurrentValue&, uint32_t) override { return false; }
  bool UModByConstantAt(CurrentValue&, uint32_t) override { return false; }
  IRInst* ConvertToMove(CurrentValue& record, uint32_t i) override;
  void Reevaluate(CurrentValue& record) override { record.Reevaluate(); }

 private:
  static VnSession& OfDerived(const Compiler* compiler);
  bool NegativeConstantBits(int32_t vn, uint32_t* bits) const;
  void TakeCapTable();
  const HwLimits* capChip_ = nullptr;
  const OpcodeCapRow* capTableSeen_ = nullptr;  // the chip's table member
  const OpcodeCapRow* capTable_ = nullptr;      // the table it answers with
  uint32_t capCount_ = 0;
  // `ResultHash`, kept for the last values hashed.
  uint32_t ResultHashOf(const CurrentValue* v);
  uint32_t ResultHashOfValues(const int32_t vn[4]);
  int32_t hashedResult_[4] = {};
  uint32_t resultHash_ = 0;
  bool resultHashed_ = false;
  // An open scope is one entry of scopes_: where its nodes start in
  // scopeNodes_ (low half) and the size of the result order when it opened
  // (high half). Kept in the entry itself, a scope closing after a long
  // subtree reads no record of its own.
  static_assert(sizeof(Slot) >= 8, "a scope entry holds two 32-bit sizes");
  static Slot ScopeEntry(uint32_t firstNode, uint32_t resultOrderSize) {
    return Slot{firstNode} | Slot{resultOrderSize} << 32;
  }
  // Closed scopes whose entries are still in the tables: the nodes from
  // closedNodes_ up and the results from closedResults_ up go out before
  // any table is read or written. Scopes close innermost first, so the
  // last closed one reaches lowest.
  bool unsettled_ = false;
  std::vector<Block*> pendingBlocks_;
  uint32_t closedNodes_ = 0;
  uint32_t closedResults_ = UINT32_MAX;
  void SettleScopes() {
    if (unsettled_) [[unlikely]]
      TakeOutClosedScopes();
  }
  void TakeOutClosedScopes();
  // The scoped tables: the three families, then results by channel.
  static constexpr uint32_t kResultsByChannel = kVnFamilies;
  static constexpr uint32_t kScopedTables = kVnFamilies + 4;
  // Records by number: numbers the counters hand out during the session
  // index an array (values up from valueBase_, constants down from
  // constantBase_); any other number goes to the hash table.
  ConstantVN* ConstantByNumber(int32_t vn) const;
  void AddConstantByNumber(ConstantVN* r);
  ChannelVN* ValueByNumber(int32_t vn) const;
  void AddValueByNumber(ChannelVN* r);
  HashTable constantsByNumber_{};
  VnTable constantsByBits_{};
  HashTable valuesByNumber_{};
  ArenaVector* constantsDense_ = nullptr;
  ArenaVector* valuesDense_ = nullptr;
  int32_t constantBase_ = 0;
  int32_t valueBase_ = 0;
  ChannelExprTable channelExpressions_{};
  // The families by index, then the results by the value number of one
  // channel, for probes with don't-care channels (found through a channel
  // they do name).
  VnTable scoped_[kScopedTables]{};
  ArenaVector* constantList_ = nullptr;
  ArenaVector* scopes_ = nullptr;
  // The nodes every open scope inserted in the scoped tables, oldest first
  // (scopes nest, so each scope's nodes are the top of the stack).
  ArenaVector* scopeNodes_ = nullptr;
  ArenaVector* noted_ = nullptr;
  ArenaVector* scratchStores_ = nullptr;
  // Every result inserted, oldest first, and how many hold a don't-care
  // channel: such results cannot be found by hash (3 matches anything).
  ArenaVector* resultOrder_ = nullptr;
  uint32_t resultRoom_ = 0;  // room the order takes with its first result
  // Results are filed by a channel only once some probe with don't-care
  // channels needs that channel (such probes come from writes that leave
  // channels, and mostly name the same channel): until then a result costs
  // no entry there. Per indexed channel, each result's entry by its stamp
  // (0 when the channel holds no value of its own), taken out as the result
  // leaves the order.
  bool channelIndexed_[4] = {};
  ArenaVector* channelEntries_[4] = {};
  void IndexChannel(uint32_t c);
  uint32_t resultsWithDontCare_ = 0;
  Arena* arena_ = nullptr;
  // Whether channel expressions of an instruction are shared: asked for
  // each channel of every instruction, the opcode's capability (the chip's
  // table, fixed while numbering) is looked up once per opcode.
  bool ExpressionShared(const CurrentValue* v) {
    const uint32_t op = v->inst->Opcode();
    if (op < kOpcodeTableSize && sharedByOpcode_[op]) [[likely]]
      return sharedByOpcode_[op] == 2;
    return ExpressionSharedAsked(v->inst, op);
  }
  bool ExpressionSharedAsked(const IRInst* inst, uint32_t op);
  // The channel-expression hashes (`ChannelKeyHash`, cached form) of the
  // four channels of one record's key, taken in one pass over its slots
  // (evaluation asks for every channel) and kept until the key changes.
  struct ChannelHashes {
    const CurrentValue* of = nullptr;
    const VnKey* key = nullptr;  // a new key is never mistaken for the old
    uint32_t sources = 0;
    uint32_t slots = 0;
    uint16_t compared = 0;  // the source slots a channel expression compares
    bool constant = false;  // taken under the test hook's constant hashes
    bool known[4] = {};     // no source unknown (0): the channel is looked up
    int32_t hash[4] = {};
    uint32_t spread[4] = {};
  };
  const ChannelHashes& HashesOf(const CurrentValue* v) {
    if (hashes_.of == v && hashes_.key == v->key && hashes_.sources == v->Sources() &&
        hashes_.slots == v->slotCount && hashes_.constant == ConstantHashesForTesting()) [[likely]]
      return hashes_;
    return TakeHashes(v);
  }
  const ChannelHashes& TakeHashes(const CurrentValue* v);
  ChannelHashes hashes_{};
  // By opcode: 0 not asked yet, 1 not shared, 2 shared.
  uint8_t* sharedByOpcode_ = nullptr;
  // Scopes of a dominator-tree walk take their entries back also in linked
  // form (elsewhere linked numbering keeps global tables).
  bool walkScopes_ = false;
};

// The chip's constants in the installed session: the record of a constant
// (a new number the first time), and the same marked as one of the chip's
// inline constants (a literal wherever it is needed, never a register).
// Without an installed session the compile fails with the internal status.
ConstantVN* ChipConstantValue(uint32_t bits, Compiler* compiler);
ConstantVN* ChipInlineConstant(uint32_t bits, Compiler* compiler);

// Installs a session on the compiler (its CFG must be set) for drivers that
// bind passes as plain functions; the session lives in arena 2, so it must be
// removed before the driver releases that arena. Installing over a session
// fails the compile with the internal status. Once installed, the chip model
// registers its constants in it (a failure there removes it again).
VnSession* InstallValueNumbering(Compiler* compiler, bool keepCounters = false);
// Removes the installed session (nothing when none): value lists and value
// stacks it filled are cleared.
void RemoveValueNumbering(Compiler* compiler);

// Installs a value-numbering session on the compiler for the scope of the
// object, with the chip's constants registered as above; the former
// installation comes back afterwards.
class ScopedValueNumbering {
 public:
  explicit ScopedValueNumbering(Compiler* compiler, bool keepCounters = false);
  ~ScopedValueNumbering();
  VnSession& session() { return *session_; }

 private:
  VnSession* session_;
  ValueNumbering* previous_ = nullptr;
};

}  // namespace orv::sc

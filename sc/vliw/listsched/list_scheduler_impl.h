// The list scheduler's records and its one object per shader. The node
// derives from the SchedNode view the scheduling models read; everything
// else here is the scheduler's own. Nodes, edges and register groups live
// for one block; the register tables and the node vectors for the shader.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sc/core/ir_queries.h"
#include "sc/core/target/hw_chip.h"
#include "sc/core/target/sched_node.h"
#include "sc/vliw/listsched/list_scheduler.h"
#include "sc/vliw/sched/tovan_sched_model.h"

namespace orv::sc {

class Block;
class CFG;
class Compiler;
class IRInst;
struct ListNode;
struct RegGroup;

// Edge kinds.
enum class EdgeKind : uint8_t {
  Data = 0,       // a source operand, channel-exact
  Order = 1,      // program order, output dependence, size windows, flag-1 order
  Anti = 2,       // reader before the next writer; export allocation order
  PartialChain = 3,
  LongLatency = 4,
  IndexOrder = 5,
  SrOrder = 6,
};

// Half a cache line: a long block makes tens of thousands of edges, and the
// passes over them are bound by the lines they touch.
struct alignas(32) ListEdge {
  ListNode* from = nullptr;
  ListNode* to = nullptr;
  int32_t operand = 0;
  int32_t auxOperand = 0;
  uint8_t channels[4] = {1, 1, 1, 1};
  // Cycles from the producer's issue to the consumer's (a few at most).
  int16_t latency = 1;
  EdgeKind kind = EdgeKind::Data;
  bool lateProducer = false;
};
static_assert(sizeof(ListEdge) == 32);

// Room for the edge lists that outgrow their node: taken in chunks that stay
// from block to block and given back all at once when a block's records go,
// so that neither a list nor its node needs anything done when freed.
class EdgeSlots {
 public:
  EdgeSlots() = default;
  EdgeSlots(const EdgeSlots&) = delete;
  EdgeSlots& operator=(const EdgeSlots&) = delete;
  ListEdge** Take(uint32_t count) {
    for (; chunk < chunks.size(); ++chunk, used = 0)
      if (chunks[chunk].size - used >= count) break;
    // Not cleared: a list writes every slot before it reads it, and a
    // cleared chunk costs a small shader more than its whole graph.
    if (chunk == chunks.size())
      chunks.push_back(Chunk{std::make_unique_for_overwrite<ListEdge*[]>(std::max(count, kChunk)),
                             std::max(count, kChunk)});
    ListEdge** at = chunks[chunk].slots.get() + used;
    used += count;
    return at;
  }
  void Reset() { chunk = used = 0; }

 private:
  static constexpr uint32_t kChunk = 4096;
  struct Chunk {
    std::unique_ptr<ListEdge*[]> slots;
    uint32_t size;
  };
  std::vector<Chunk> chunks;
  size_t chunk = 0;
  uint32_t used = 0;
};

// A node's edges in the order they were added (the order feeds the
// schedule). Most nodes have a few: those stay inside the node, which the
// scheduler reads anyway, and only longer lists go to the block's EdgeSlots.
class EdgeList {
 public:
  EdgeList() = default;
  // The slots belong to the block: a copy would share them.
  EdgeList(const EdgeList&) = delete;
  EdgeList& operator=(const EdgeList&) = delete;

  ListEdge** begin() { return data(); }
  ListEdge** end() { return data() + count; }
  ListEdge* const* begin() const { return data(); }
  ListEdge* const* end() const { return data() + count; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  ListEdge* operator[](size_t i) const { return data()[i]; }
  ListEdge* back() const { return data()[count - 1]; }

  void push_back(ListEdge* e, EdgeSlots& slots) {
    if (count == capacity) Grow(slots);
    data()[count++] = e;
  }
  // Keeps the order of the rest.
  ListEdge** erase(ListEdge** at) {
    ListEdge** last = end();
    for (ListEdge** p = at; p + 1 < last; ++p) *p = p[1];
    --count;
    return at;
  }
  // Drops every edge `drop` accepts in one pass, keeping the order of the rest.
  template <class Drop>
  void EraseIf(Drop drop) {
    ListEdge** kept = begin();
    for (ListEdge** p = begin(); p != end(); ++p)
      if (!drop(*p)) *kept++ = *p;
    count = static_cast<uint32_t>(kept - begin());
  }
  void clear() { count = 0; }
  void Assign(ListEdge* const* first, ListEdge* const* last, EdgeSlots& slots) {
    clear();
    for (; first != last; ++first) push_back(*first, slots);
  }

 private:
  static constexpr uint32_t kInline = 3;
  ListEdge** data() { return capacity > kInline ? heap : local; }
  ListEdge* const* data() const { return capacity > kInline ? heap : local; }
  void Grow(EdgeSlots& slots) {
    const uint32_t grown = capacity * 2;
    ListEdge** bigger = slots.Take(grown);
    for (uint32_t i = 0; i < count; ++i) bigger[i] = data()[i];
    heap = bigger;
    capacity = grown;
  }

  union {
    ListEdge* local[kInline];
    ListEdge** heap;
  };
  uint32_t count = 0;
  uint32_t capacity = kInline;
};

// Records that live for one block, made in large chunks that stay from block
// to block (a long block needs thousands of them). A record never moves.
template <class T, size_t kChunk>
class RecordPool {
 public:
  RecordPool() = default;
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;
  ~RecordPool() {
    clear();
    for (T* c : chunks) ::operator delete(c, std::align_val_t{alignof(T)});
  }
  T& emplace_back() {
    if (used == chunks.size() * kChunk)
      chunks.push_back(static_cast<T*>(::operator new(sizeof(T) * kChunk, std::align_val_t{alignof(T)})));
    T* slot = chunks[used / kChunk] + used % kChunk;
    new (slot) T();
    ++used;
    return *slot;
  }
  void clear() {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (size_t i = used; i-- > 0;) chunks[i / kChunk][i % kChunk].~T();
    used = 0;
  }

 private:
  std::vector<T*> chunks;
  size_t used = 0;
};

// Which scheduler list a node is in (at most one).
enum class ListId : uint8_t {
  None,
  ReadyFetch,
  ReadyAlu,
  Waiting,
  Deferred,
  HeldBack,
  Dot1,
  Dot2,
  Dot3,
  CacheWriters,
};

// Fields ordered by size so the record packs: at 10k nodes a block's nodes
// already outgrow the caches, so the flags are bits and the first field
// fills the view's tail.
struct ListNode : SchedNode {
  int32_t index = 0;
  ListNode* prev = nullptr;
  ListNode* next = nullptr;
  RegGroup* regGroup = nullptr;
  ListNode* linkNext = nullptr;
  EdgeList outEdges;
  EdgeList inEdges;
  int32_t fetchLevel = 0;
  int32_t order = 0;
  int32_t height = 1;
  int32_t issueCycle = -1;
  int32_t readyCycle = 0;
  int32_t pendingPreds = 0;
  int32_t pendingUses[4] = {};
  int32_t pressure = 0;
  // Bit i: node index + i + 1 is a transitive successor.
  uint32_t successorMask = 0;
  ListId list = ListId::None;
  bool urgent : 1 = false;
  bool outside : 1 = false;
  // A size-window barrier: orders the graph, never emitted.
  bool barrier : 1 = false;
  bool isGroupCopy : 1 = false;
  bool heldBack : 1 = false;
  bool leadsToKind36 : 1 = false;
  // IsFetchClass, once asked.
  bool fetchClassKnown : 1 = false;
  bool fetchClass : 1 = false;
  // An edge from a long-latency producer may be in inEdges / outEdges. Set
  // when one is attached, never cleared: issue skips the edge walk without
  // it, and the edges of a long block lie far apart in memory.
  bool lateIn : 1 = false;
  bool lateOut : 1 = false;
  // May share a register with other nodes (a plain result that stays in the
  // block): noted while the graph is built, where the instruction is at hand.
  bool groupable : 1 = false;
  // HasPlainRegisterResult of the instruction, noted when the node is made:
  // the pressure estimate asks it of producers whose records are long out of
  // the caches. Kept in step where the model rewrites an instruction.
  bool plainResult : 1 = false;
  // Edges linked so far include one from an earlier node of the block:
  // noted by LinkEdge while both ends are at hand, so that the metrics need
  // not visit the (scattered) other ends. The graph build removes no edge
  // before they read it.
  bool earlierIn : 1 = false;
  // The channels the instruction writes (its writeChannels, which nothing
  // changes once the node is made), for the pressure estimate, which would
  // otherwise read the record of every node as it becomes ready.
  uint8_t writtenChannels : 3 = 0;
  // The edge views the thread model reads (SchedNode::predecessors and
  // successors) live in the scheduler's view arena, filled at issue.
};

// The index of every outside node (above any node of a block).
inline constexpr int32_t kOutsideIndex = INT_MAX;

// Blocks of at least kWindowThreshold nodes are cut into size windows of
// kWindowNodes nodes (by index), each closed by a barrier node.
inline constexpr int32_t kWindowNodes = 4096;
inline constexpr int32_t kWindowThreshold = 5120;

// The flags fill the record's last bytes.
static_assert(sizeof(ListNode) <= 216);

// Freed without a visit (FreeNodes).
static_assert(std::is_trivially_destructible_v<ListNode>);

struct RegGroup {
  uint8_t writtenChannels[4] = {};
  int32_t memberChannels[4] = {};
  int32_t reg = -1;
  ListNode* owner = nullptr;
  uint8_t writeMask[4] = {1, 1, 1, 1};
  int32_t members = 0;
  int32_t firstIssue = INT_MAX;
  // Members issued so far: the group's register is chosen once all did.
  int32_t issued = 0;
};

// A scheduler list in priority or arrival order (intrusive over ListNode).
struct NodeList {
  ListId id = ListId::None;
  ListNode* head = nullptr;
  ListNode* tail = nullptr;
  int32_t count = 0;
  // Where InsertSorted last put a node (it may have left the list since).
  ListNode* lastInserted = nullptr;

  bool Empty() const { return head == nullptr; }
  void PushBack(ListNode* n);
  void PushFront(ListNode* n);
  void InsertAfter(ListNode* position, ListNode* n);
  void Remove(ListNode* n);
};

// The open instruction group: x, y, z, w, trans and the members that take no
// slot. Its ReadyBucket is what ResourceModel::BucketReadyNode fills.
struct IssueGroup {
  ReadyBucket bucket;
  SchedNode* extraStore[64] = {};
  std::vector<ListNode*> extras;

  bool Empty() const;
  void Clear();
  bool Contains(const ListNode* n) const;
};

// A closed group with free slots (option 103).
struct HoleRecord {
  SchedHole hole;
  int32_t cycle = 0;
  IRInst* last = nullptr;
};

// An open constant-cache window.
struct CacheWindow {
  ListNode* node = nullptr;  // the IrMemInit's node; heads the readers' chain
  int32_t bank = -1;
  int32_t start = 0;
  int32_t size = 0;
  int32_t mode = 0;
  IRInst* indexSource = nullptr;
  int32_t openedCycle = 0;
};

// The constant-cache window slots a chip may have.
inline constexpr size_t kMaxWindows = 16;

// Register kind 1 "Rt": the registers a chip reserves past its GPRs.
inline constexpr uint32_t kRegKindRt = 1;

// Operand modifier bit 3: the read pops the LDS queue.
inline constexpr uint32_t kModPopsQueue = 0x8;

// The memory-sync bytes of fetches (byte 0) and buffer loads (byte 1).
inline constexpr uint32_t kWordMemorySync = 17;

// Word positions of a window-opening IrMemInit (kind 75).
inline constexpr uint32_t kWordWindowBank = kWordConstBuffer;
inline constexpr uint32_t kWordWindowStart = 10;
inline constexpr uint32_t kWordWindowSize = 11;
inline constexpr uint32_t kWordWindowMode = 12;

// A block the scheduler cannot complete (nodes that never issue) ends the
// attempt with the register-failure status, which the retry policy answers
// with relaxed settings; a shorter program is never produced.
inline constexpr int32_t kFailIncomplete = 3;

// The chip's limit words the scheduler reads.
struct SchedChipLimits {
  int32_t indexSlots = 4;
  int32_t fetchLevelLimit = INT_MAX;
  int32_t exportLimit = 9;
};

class IRListScheduler {
 public:
  IRListScheduler(Compiler* compiler, const ListSchedAttempt& attempt);
  IRListScheduler(const IRListScheduler&) = delete;
  IRListScheduler& operator=(const IRListScheduler&) = delete;

  // The per-shader driver.
  void Run(CFG* cfg);

  // ---- Frame (driver, nodes, edges) ----
  void ScheduleBlock(Block* block);
  // Gives the records back; the index of the first node never issued, or -1.
  int32_t FreeNodes();
  ListEdge* NewEdge(ListNode* from, ListNode* to, EdgeKind kind, int32_t latency);
  static void SetLateProducer(ListEdge* e, bool late);
  static void NoteLate(ListEdge* e);
  void LinkEdge(ListEdge* e);
  ListEdge* AddEdge(ListNode* from, ListNode* to, EdgeKind kind, int32_t latency);
  // With count, the producer's pending uses and the consumer's pending
  // predecessors grow (the graph build leaves that to the metrics).
  ListEdge* AddDataEdge(ListNode* producer, ListNode* consumer, int32_t operand, int32_t aux, const uint8_t ch[4],
                        bool count = true);
  void AddSourceEdge(ListNode* node, int32_t operand);
  void RemoveEdge(ListEdge* e);
  ListNode* GetOutsideNode(IRInst* inst);
  ListNode* NewNode(IRInst* inst, const ListNode* templ, int32_t ready);
  // Notes what the node keeps of its instruction's result (plainResult,
  // writtenChannels).
  static void NoteResult(ListNode* n);
  std::vector<ListNode*> MoveUnissuedReaders(ListNode* from, ListNode* to);
  ListNode* NodeOf(const IRInst* inst) const;

  // ---- Preparation and dependence graph ----
  // With the model, also the model's program preparation, in one walk.
  void PrepareProgram(bool withModel = false);
  void MarkWholeQuadSlice();
  void ComputeRegisterLiveness();
  // With `strip`, also takes the block's instructions out of the block except
  // the markers and the live kept-in-place ones (flag bit 2 chains those).
  void BuildDag(Block* block, bool strip = false);
  void AddOperandEdges(ListNode* node, IRInst* consumer, int32_t operand, int32_t aux);
  void BuildRegGroups();
  int32_t EdgeLatency(IRInst* producer, IRInst* consumer, int32_t operand, EdgeKind kind);
  void BreakCycles();

  // ---- Metrics, clause mode, holes ----
  // Also notes the nodes that wait for no predecessor (initialReady).
  void ComputeNodeMetrics(int32_t outsideValues);
  void MarkFlaggedNodes();
  void PrePairFlaggedNodes();
  void UpdateClauseMode(int32_t a, int32_t b, int32_t h);
  void FillHoles(int32_t limit);

  // ---- Cycle loop ----
  void OnNodeReady(ListNode* n);
  bool CanIssueNow(ListNode* n);
  int32_t PressureDelta(ListNode* n);
  void QueueReadyNode(ListNode* n);
  bool StepCycle();
  ListNode* PickNode(int32_t margin);
  ListNode* PickFromReadyList(int32_t margin);
  void IssueNode(ListNode* n);
  void DropDeadNode(ListNode* n);
  void ReleaseSuccessors(ListNode* n);
  IRInst* EmitGroup();
  void MarkMemorySync(bool clauseStart);
  int32_t AdvanceCycle();
  int32_t CompareNodes(ListNode* a, ListNode* b);
  void InsertSorted(NodeList& list, ListNode* n);
  bool IsFetchClass(ListNode* n);
  void PlaceInGroup(ListNode* n);
  // Takes the node out of whichever scheduler list holds it.
  void Unqueue(ListNode* n);

  // ---- Assignment with the switch off ----
  void RetireNode(ListNode* n);
  void AssignGroupRegisters();
  bool ConstantCacheFits(ListNode* n);
  bool LockConstantCache(ListNode* w);
  void ReleaseConstantCache(int32_t slot);
  bool AssignIndexRegister(ListNode* n, int32_t mode);
  void ReadIndexSlot(ListNode* n, int32_t slot);
  int32_t LatestUse(const ListNode* n, uint32_t channel) const;
  ListNode* PickIndexLoad();
  void ExpireClauseResources();
  void ExpireIndexSlot(ListNode* load, uint32_t channel);
  bool TryPairLdsRead(ListNode* n);
  void DrainLdsQueue();

  // ---- Rewrites ----
  ListNode* NewCopyNode(IRInst* source, uint32_t writeMask, int32_t ready, const ListNode* templ);
  ListNode* SplitChannels(ListNode* n, const uint8_t ch[4], int32_t slot);
  // Channel p of `from` goes to `to` (which writes only p): its readers,
  // pending uses and register group follow; `to` becomes the chained
  // predecessor of `from`, both writing disjoint channels of one register.
  void MoveChannelToNode(ListNode* from, ListNode* to, uint32_t p);
  // The resource model's view of the scheduler for PlaceNode.
  struct PlacementTables : ChannelTables {
    IRListScheduler* scheduler = nullptr;
    // The node occupying channel c of register r (null outside the tables).
    SchedNode* Holder(uint32_t c, int32_t r) override;
    SchedNode* TakeChannel(SchedNode* node, IRInst* copy, uint32_t c, int32_t value) override;
  };
  PlacementTables placementTables;
  void CountChainUses(ListNode* n, int32_t* counter, int32_t* stored);
  // A node that fits no empty group: a copy of its first source into a
  // kind-1 register, made at most once per operand and only where the chip
  // has kind-1 registers; null places the node alone.
  ListNode* CopySourceForGroup(ListNode* n);
  // Option 72: a move that pops the LDS queue for a single ALU reader is
  // not emitted; the reader pops the queue itself. Answers the node to
  // issue (the reader, placed in the open group, or n unchanged).
  ListNode* FoldCopyAtIssue(ListNode* n, int32_t at);
  bool FoldOnce(ListNode* n, int32_t at, ListNode** reader);
  // N may not write its group's register yet: N writes a fresh temporary
  // and a copy, ready a cycle later, takes the group and N's readers.
  void InsertResultCopy(ListNode* n);
  // A dot product or multiply-add gives one term to a free slot: answers the
  // node of that term (to issue now) or null, leaving N unchanged.
  ListNode* SplitIntoFreeSlot(ListNode* n, int32_t bucket);
  // The producers of the chosen node's operands that must share its register
  // leave its group or are copied (each node visited once).
  void SplitRegisterGroup(ListNode* n);

  // ---- Register assignment under the switch ----
  // Register classes of PickRegister and FindFreeRegister.
  enum class RegClass : uint8_t { General, Rt, ClauseTemp };
  // The register whose previous value died last before `firstIssue` in
  // every channel of m, or -1.
  int32_t PickRegister(const uint8_t m[4], int32_t firstIssue, RegClass cls);
  // The tightest register of the class none of whose needed channels is
  // held by a value still read, or -1.
  int32_t FindFreeRegister(RegClass cls, const uint8_t m[4]);
  // A block-local value's last use issued: its register for the whole
  // interval from its first issue.
  void AssignResultRegister(ListNode* n);
  void NewVirtualRegister(ListNode* n);
  bool CanKeepGroupRegister(ListNode* n);
  bool SiblingHasRegister(ListNode* n, ListNode* consumer);
  // The result register of the instruction and, for a group, of its chained
  // predecessors of the same group.
  void SetResultRegister(ListNode* n, int32_t r, bool physical);
  void ResetRegisterTables();
  void AssignGroupMemberRegister(ListNode* n);
  bool GroupStillRead(const RegGroup* g) const;
  void GrowRegisterTables(int32_t size);
  bool assigning = false;

  int32_t FreshRegister();
  bool IsOn(Option o) const;
  static constexpr uint32_t kCachedOptions = 256;
  mutable int8_t optionCache[kCachedOptions];

  // ---- State ----
  Compiler* compiler;
  ListSchedAttempt attempt;
  CFG* cfg = nullptr;
  ResourceModel* resources = nullptr;
  ThreadModel* threads = nullptr;
  SchedChipLimits limits;
  Block* block = nullptr;
  std::vector<ListNode*> outsideNodes;
  std::vector<ListNode*> nodes;
  // The nodes without pending predecessors once the metrics ran, last first.
  std::vector<ListNode*> initialReady;
  RecordPool<ListNode, 256> nodeStore;
  RecordPool<ListEdge, 1024> edgeStore;
  EdgeSlots edgeSlots;
  // Nodes of `nodes` that issued (or were dropped): a block is complete when
  // all did. Every issue goes through MarkIssued.
  size_t issuedNodes = 0;
  void MarkIssued(ListNode* n, int32_t at) {
    if (n->issueCycle < 0 && !n->outside) ++issuedNodes;
    n->issueCycle = at;
  }
  RecordPool<RegGroup, 256> groupStore;
  // Chunks holding the issued nodes' edge views; a view never moves while
  // its block is scheduled. Reused block after block.
  std::vector<std::vector<SchedEdge>> viewChunks;
  size_t viewChunk = 0;
  SchedEdge* NewViews(size_t count);
  // Gives back the tail of the latest NewViews.
  void ReturnViews(size_t count);
  // Some instruction writes the LDS queue (as preparation leaves the shader;
  // nothing later makes such a write). Without preparation: assumed.
  bool queueWrites = true;
  uint32_t QueueSource(const IRInst* inst) const { return queueWrites ? FindLdsQueueSource(inst) : 0; }
  // By node index: an edge from a node of the same size window (bit 0) or
  // to one (bit 1), noted by LinkEdge like earlierIn. Kept apart from the
  // nodes so that cutting a block into windows reads a byte per node
  // instead of a line of each record.
  static constexpr uint8_t kWindowIn = 1, kWindowOut = 2;
  std::vector<uint8_t> windowLinks;
  void NoteWindowLink(int32_t index, uint8_t bit) {
    const auto i = static_cast<size_t>(index);
    // A small block's first links take room for the whole block at once.
    if (i >= windowLinks.size()) windowLinks.resize(std::max({i + 1, 2 * windowLinks.size(), size_t{64}}), 0);
    windowLinks[i] |= bit;
  }
  uint8_t WindowLinks(int32_t index) const {
    const auto i = static_cast<size_t>(index);
    return i < windowLinks.size() ? windowLinks[i] : 0;
  }
  // The graph build gave some operand data edges from more than one producer.
  bool sharedOperands = false;
  bool tightMode = false;
  bool groupsCoverPath = false;
  int32_t gprBudget = 0;
  bool windowFits = false;
  int32_t minAluOrder = 0, minFetchOrder = 0;
  int32_t fetchClauseTarget = 0;
  int32_t tightFetchLimit = 0;
  int32_t previousCycle = 0, cycle = 1;
  IssueGroup group;
  NodeList readyFetch{ListId::ReadyFetch}, readyAlu{ListId::ReadyAlu}, waiting{ListId::Waiting},
      deferred{ListId::Deferred}, heldBackList{ListId::HeldBack}, cacheWriters{ListId::CacheWriters};
  NodeList dotBuckets[3] = {NodeList{ListId::Dot1}, NodeList{ListId::Dot2}, NodeList{ListId::Dot3}};
  std::vector<ListNode*> ldsReads;
  ListNode* ldsUserX = nullptr;
  ListNode* ldsUserOther = nullptr;
  ListNode* indexTarget = nullptr;
  ListNode* forcedNext = nullptr;
  int32_t heldBackCount = 0;
  int32_t longestPath = 0, estimatedGroups = 0;
  int32_t cyclesInMode = 0;
  bool fetchMode = false;
  int32_t maxAluLevel = -1, maxFetchLevel = -1, modeStartCycle = 0, fetchLevelMark = -1, levelIssued = 0,
          extraChannelOps = 0;
  std::vector<uint8_t> freeRegs;
  // The CFG's allocatable registers, read once per run.
  std::vector<uint8_t> allocatable;
  int32_t regCount = 0;
  int32_t gprCount = 0;
  int32_t indexSlotCount = -1;
  ListNode* indexSlots[4] = {};
  IRInst* pendingIndexLoad = nullptr;
  std::vector<CacheWindow> cacheWindows;
  // Scratch lists of AddOperandEdges (the writers of one operand's
  // channels) and EmitGroup (the group's members in order).
  struct OperandWriter {
    IRInst* inst;
    uint32_t written;
  };
  std::vector<OperandWriter> operandWriters;
  std::vector<ListNode*> emitOrder;
  // ConstantCacheFits' snapshots of the windows.
  ConstantSet fitSets[kMaxWindows];
  CacheWindow fitTrial[kMaxWindows];
  std::vector<HoleRecord> holes;  // most recent first
  int32_t bufferCount = 0;
  std::vector<int32_t> bufferUses;
  int32_t totalCycles = 0, totalFetchA = 0, totalFetchB = 0;
  int32_t maxGprGroup = -1, maxRtUsed = -1, maxGprUsed = -1, maxTempUsed = -1;
  int32_t splitCount = 0, fuseCount = 0;
  // Per channel: the occupant of each register (general, kind 1 and the
  // numbers AssignGroupRegisters adds past them), the cycle from which each
  // register channel is free (INT_MAX: an outside value holds it), and the
  // same for the clause temporaries.
  std::vector<ListNode*> regOwner[4];
  std::vector<int32_t> regFreeSince[4];
  std::vector<int32_t> altFreeSince[4];
  int32_t regSize = 0;
  // Clause temporaries (A) and previous-result registers (T) of the chip.
  int32_t clauseTemps = 0, previousResults = 0;
  bool deepFetches = false;
  // Per block (by position in the block list): the physical registers read
  // in or after it, and those live out of it.
  std::vector<Block*> blockList;
  std::vector<std::vector<uint8_t>> readSets, liveOut;
  // Preparation's live instructions the liveness walk may mark something for,
  // with their block positions (valid while no instruction was added).
  std::vector<std::pair<IRInst*, size_t>> liveInsts;
  bool liveInstsValid = false;
  int32_t BlockPosition(const Block* b) const;
  static constexpr size_t kScannedBlocks = 16;
  // Positions of the block list's blocks (the first of repeats), for the
  // list as long as it was when they were taken.
  mutable std::unordered_map<const Block*, int32_t> blockPositions;
  mutable size_t blockPositionsFor = 0;
  // Cycles in a row without an issue; bounds the loop on malformed graphs.
  int32_t idleCycles = 0;
  // Some ALU-class node other than the held-back ones waits to issue.
  bool aluPending = false;
  int32_t blockNodeCount = 0;
  int32_t issuedCount = 0;
};

// The instruction-level questions the scheduler shares between its files.
bool IsKeptInPlace(const IRInst* inst);
bool SchedIsMarker(const IRInst* inst);
bool SchedIsLive(const IRInst* inst);
bool SchedOpFlag(const IRInst* inst, uint32_t byte, uint32_t mask);
uint32_t ChannelBits(const uint8_t ch[4]);
uint32_t WriteChannelBits(const IRInst* inst);

}  // namespace orv::sc

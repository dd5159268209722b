// SCInstScheduler: reorders the instructions inside each block of the
// scalar/vector program (structured form, before register allocation) on a
// dependence graph of the block, under the register budgets.
//
// Contract:
// - Modes: chain (option 98 or client scheduling mode 2), height (option 99
//   or client mode 3), typed otherwise. Typed keeps the cheapest of the
//   index order, the height order and seven typed orders (a later order
//   replaces the best only when strictly cheaper); height makes one order;
//   chain renames register chains on the interference graph and keeps the
//   block's own order when that needs fewer registers.
// - Every order written back is a permutation of the block's instructions
//   that respects the graph (true, EXEC, anti, output and block-order
//   edges); an order that misses a node, or a graph with a cycle, leaves the
//   block as it was. Only the first two steps of Run (vertex stages) move
//   instructions across blocks.
// - Edges are deduplicated through a hash of (source, target, kind), so a
//   block's graph costs time linear in its edges. Chain mode keeps the
//   reachability of the block's nodes (n squared bits, blocks of at most
//   10,000 instructions) and never adds a chain edge that closes a cycle.
// - The scheduler object itself lives in the pass arena and holds no
//   owning container; the per-block records live in host memory for the
//   duration of Run only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

class Compiler;
class SCInstScheduler;
struct SCSchedBlock;

enum class SCSchedEdgeKind : int32_t {
  kTrue = 1,    // a definition before its reader
  kExec = 2,    // the last EXEC writer before a vector instruction
  kAnti = 3,    // a reader before the next writer; export/kill ordering
  kOutput = 4,  // a writer before the next writer
  kChain = 5,   // chain order (chain mode)
  kOrder = 6,   // before the terminator; leading phis before the rest
};

enum class SCSchedMode : int32_t { kTyped = 0, kHeight = 1, kChain = 2 };

// Client scheduling modes that select a mode.
inline constexpr uint32_t kSCClientChainMode = 2;
inline constexpr uint32_t kSCClientHeightMode = 3;

// Latencies of the cost model and of the edges.
inline constexpr int32_t kSCVectorMemoryLatency = 80;
inline constexpr int32_t kSCShortLatency = 5;
inline constexpr int32_t kSCExportGap = 4;

// Chain mode handles blocks of this many instructions.
inline constexpr int32_t kSCChainMinInstructions = 3;
inline constexpr int32_t kSCChainMaxInstructions = 10000;
// Colours per class when chains are renamed.
inline constexpr int32_t kSCChainColours = 1024;

// Ready lists of the typed and height modes.
enum class SCSchedList : int32_t {
  kExportKill = 1,     // kills, exports, vector memory stores and non-returning atomics
  kShareStore = 2,     // data-share stores and non-returning atomics
  kVectorMemory = 3,   // vector memory loads and returning atomics
  kShareLoad = 4,      // data-share loads and returning atomics
  kScalarMemory = 5,   // scalar loads
  kOther = 6,
};
inline constexpr int32_t kSCSchedListCount = 6;

struct SCSchedNode;

struct SCSchedEdge {
  SCSchedNode* node = nullptr;  // the other end
  SCSchedEdgeKind kind = SCSchedEdgeKind::kTrue;
  int32_t latency = 1;
};

// {uses, remaining} of a destination record.
struct SCSchedUseRecord {
  int32_t uses = 0;
  int32_t remaining = 0;
};
using SCSchedUses = std::unordered_map<const SCOperand*, SCSchedUseRecord>;

struct SCSchedNode {
  SCSchedBlock* owner = nullptr;
  SCInst* inst = nullptr;
  int32_t serial = 0;  // creation order: the edge hash's key
  std::vector<SCSchedEdge> succs;
  std::vector<SCSchedEdge> preds;
  int32_t chainHeight = -1;
  int32_t latencyHeight = -1;
  int32_t depth = 0;  // chain mode: the renaming's height
  int32_t level = 0;  // chain mode: the order number
  std::vector<int32_t> chainEnds;
  int32_t chain = -1;
  int32_t index = -1;
  bool scheduled = false;
  int32_t waiting = 0;  // predecessor edges not yet released
  bool visited = false;  // the graph walk reached it
  int32_t reg = -1;      // chain mode: register of the result
  SCSchedNode* prev = nullptr;  // chain mode ready list
  SCSchedNode* next = nullptr;
  SCOperand* firstDst = nullptr;
  int32_t dstDwords = 0;
  int32_t issueCycle = 0;
  SCSchedList list = SCSchedList::kOther;

  size_t PredCount() const { return preds.size(); }
  const SCSchedEdge* GetSuccessorEdge(size_t i) const { return i < succs.size() ? &succs[i] : nullptr; }
  const SCSchedEdge* GetPredecessorEdge(size_t i) const { return i < preds.size() ? &preds[i] : nullptr; }
  void RemoveSuccessorEdge(const SCSchedNode* node, SCSchedEdgeKind kind);
  void RemovePredecessorEdge(const SCSchedNode* node, SCSchedEdgeKind kind);
  bool WritesScalar() const;
  bool AllPredecessorsPlaced() const;
};

// Burst and live-dword state of the typed heuristics.
struct SCSchedWeights {
  int32_t remainingBurst[3] = {};  // lists 3, 4, 5
  int32_t liveDwords[3] = {};      // vector memory, data share, scalar memory
  int32_t sinceVectorLoad = 0;     // not cleared between trials
  int32_t burstSize[3] = {4, 4, 1};
  int32_t minimumGap = 4;
  int32_t liveLimit[3] = {16, 8, 48};
  void ClearCounters() {
    for (int k = 0; k < 3; ++k) remainingBurst[k] = liveDwords[k] = 0;
  }
};

// One weight row of the typed trials.
struct SCSchedWeightRow {
  int32_t vectorBurst, vectorLimit, scalarBurst, scalarLimit;
};
inline constexpr SCSchedWeightRow kSCSchedWeightRows[] = {
    {4, 16, 1, 48}, {4, 16, 4, 48}, {8, 32, 1, 48}, {8, 32, 4, 48}, {6, 24, 1, 48}, {4, 32, 1, 48}, {2, 8, 1, 24},
};

// Six ordered ready lists: typed mode by ascending index, height mode (all in
// list 6) by descending latency height, then ascending index. Heaps: a
// node's insertion costs log n, never a walk of the list.
class SCSchedReadyLists {
 public:
  explicit SCSchedReadyLists(SCSchedMode mode) : heightOrder_(mode == SCSchedMode::kHeight) {}
  void Insert(SCSchedNode* node, bool allToOther);
  SCSchedNode* Head(SCSchedList list) const;
  SCSchedNode* PopHead(SCSchedList list);
  bool IsEmpty(SCSchedList list) const { return Heap(list).empty(); }
  size_t Size(SCSchedList list) const { return Heap(list).size(); }
  void Clear();

 private:
  bool After(const SCSchedNode* a, const SCSchedNode* b) const;
  std::vector<SCSchedNode*>& Heap(SCSchedList list) { return heaps_[static_cast<int>(list) - 1]; }
  const std::vector<SCSchedNode*>& Heap(SCSchedList list) const { return heaps_[static_cast<int>(list) - 1]; }
  bool heightOrder_;
  std::vector<SCSchedNode*> heaps_[kSCSchedListCount];
};

// Last writer and readers of one tracked register.
struct SCSchedRegisterUse {
  SCSchedNode* writer = nullptr;
  std::vector<SCSchedNode*> readers;
};

// Tracked registers by (kind, number): physical VGPRs and SGPRs, EXEC, VCC,
// SCC, the memory states and the live mask. A hash keeps memory bounded
// whatever register numbers the program names.
class SCSchedRegisterTracker {
 public:
  static bool Tracked(SCOperandKind kind);
  // Single-record kinds answer one entry whatever the number.
  SCSchedRegisterUse& Use(SCOperandKind kind, int32_t number);
  void Reset() { uses_.clear(); }

 private:
  std::unordered_map<uint64_t, SCSchedRegisterUse> uses_;
};

struct SCSchedBlock {
  SCSchedBlock(Compiler* compiler, SCBlock* block, SCSchedMode mode, SCSchedUses* uses);

  // Graph.
  void BuildGraph();
  bool AddEdge(SCSchedNode* from, SCSchedNode* to, SCSchedEdgeKind kind);
  bool HasEdge(const SCSchedNode* from, const SCSchedNode* to, SCSchedEdgeKind kind) const;
  // Both records and the hash entry; reachability is left as it was.
  void RemoveEdge(SCSchedNode* from, SCSchedNode* to, SCSchedEdgeKind kind);
  // Nodes by index in an order where every edge goes forward; false when
  // the graph has a cycle.
  bool TopologicalOrder(std::vector<SCSchedNode*>* out) const;
  // Every node once and every edge but chain order respected.
  bool IsValidOrder(const std::vector<SCSchedNode*>& order) const;

  // Cost model.
  float EstimateCost(int32_t startCycle, bool commit);

  // Orders.
  void InitHeuristics();
  void ResetScheduled();
  void ApplyPressure(const SCInst* inst);
  void Place(SCSchedNode* node);
  void ReleaseSuccessors(SCSchedNode* node);
  void ScheduleTyped();
  SCSchedNode* PickTyped();
  SCSchedNode* PickEarliest();
  bool TypeHeadAhead(SCSchedList list) const;
  void ComputeHeights();
  void ScheduleByHeight();
  void ScheduleInIndexOrder();

  // Chain mode.
  bool ChainSchedule();
  void FormChains();
  void ComputeChainHeights();
  void RaiseChainHeights(const std::vector<SCSchedNode*>& sources);
  int32_t NewChain();
  void CollectChainCandidates(SCSchedNode* h, std::vector<SCSchedNode*>* out);
  static bool RegisterClassCompatible(const SCSchedNode* a, const SCSchedNode* b);
  void BuildReachability();
  void UpdateReachability(SCSchedNode* from, SCSchedNode* to);
  bool Reaches(const SCSchedNode* from, const SCSchedNode* to) const;
  void RenameRegisters();
  void PrepareOrder();
  void AssignFreshRegister(int32_t chain);
  bool ScheduleWithRegisters();
  bool CanIssue(const SCSchedNode* g) const;
  void FreeChainRegisters(const SCSchedNode* g);
  SCSchedNode* FirstAssignedInChain(int32_t chain) const;
  void InsertSorted(SCSchedNode* node);
  void KeepBetterOccupancy();
  static int32_t CountRegisters(const std::vector<SCSchedNode*>& order, bool vectorClass);

  SCSchedNode* NodeOf(const SCInst* inst) const;

  Compiler* compiler;
  SCBlock* block;
  SCSchedMode mode;
  SCSchedUses* uses;
  std::vector<SCSchedNode> storage;   // by serial
  std::vector<SCSchedNode*> nodes;    // by index
  std::vector<SCSchedNode*> roots;
  std::vector<SCSchedNode*> barriers;
  std::vector<SCSchedNode*> leadingPhis;
  SCSchedRegisterTracker tracker;
  std::unordered_set<uint64_t> edgeKeys;
  std::unordered_map<const SCInst*, SCSchedNode*> nodeOf;
  int32_t instructionCount = 0;
  SCSchedNode* terminator = nullptr;
  bool cyclic = false;

  int32_t scalarPressure = 0, vectorPressure = 0;
  int32_t scalarPeak = 0, vectorPeak = 0;
  int32_t scalarBudget = 0, vectorBudget = 0;
  std::vector<SCSchedNode*> schedule;
  std::unique_ptr<SCSchedReadyLists> ready;
  std::unique_ptr<SCSchedWeights> weights;

  // Chain mode.
  std::vector<std::vector<SCSchedNode*>> chains;
  int32_t vectorRegisters = 0, scalarRegisters = 0;
  std::vector<uint64_t> descendants;  // n x words, by index
  std::vector<uint64_t> ancestors;
  size_t words = 0;
  SCSchedNode* readyHead = nullptr;
  int32_t refusedChainEdges = 0;  // chain edges that would have closed a cycle
  std::vector<bool> vectorBits_, scalarBits_;
  std::vector<int32_t> candidateMark_;
  int32_t candidateEpoch_ = 0;
};

class SCInstScheduler {
 public:
  explicit SCInstScheduler(Compiler* compiler);
  void Run();
  void CountUses(SCSchedUses* uses);
  static void FinalOrder(const std::vector<SCSchedNode*>& schedule, std::vector<SCSchedNode*>* out);
  SCSchedMode Mode() const;

  Compiler* compiler;
  int32_t startCycle = 1;
  int32_t scalarBudget = 0;
  int32_t vectorBudget = 0;
  int32_t scalarPressure = 0;
  int32_t vectorPressure = 0;
  int32_t scalarPeak = 0;
  int32_t vectorPeak = 0;

 private:
  void MoveVertexStageInstructions();
  void ScheduleBlock(SCBlock* block, SCSchedMode mode, SCSchedUses* uses);
  void RunTrials(SCSchedBlock* b, SCSchedMode mode);
};

// The scheduler in the compiler's pass arena (arena 2).
SCInstScheduler* SCMakeInstScheduler(Compiler* compiler);

// The scheduler's budgets: the client's when both are non-zero (held to
// int32), else the target's scalar limit and its vector limit capped at 128.
void SCSchedulerBudgets(Compiler* compiler, int32_t* scalar, int32_t* vector);

}  // namespace orv::sc

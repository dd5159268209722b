// PeepholeOptimizer: the scalar/vector peephole pass. Every instruction is
// offered, as the root of a small def-use graph, to the patterns of its
// bucket in the compiler's table; the best rewrite is applied, then rounds
// work on what the rewrites touched, and scalar phis with vector inputs are
// repaired at the end.
//
// Contract:
// - Made in the pass arena (arena 2) with the compiler; everything it
//   allocates lives there. Run never fails the compile and always ends: the
//   rounds stop when no work is left or 3 x the program's instructions
//   rewrites were applied (checked between rounds).
// - Use lists: each register operand read in the program gets a use record
//   of this pass (operands no instruction defines included); each (reader,
//   source) pair is one entry, removed in constant time.
// - A match never follows a source to a missing, removed or operand-table
//   definer; removed instructions are never offered as roots.
// - Uniform marking sets instruction flag 0x200 on every instruction whose
//   value is the same in all lanes and makes uniform vector phis scalar
//   within half the target's scalar registers; phi repair reads vector
//   inputs of scalar phis through v_readfirstlane_b32 (one per dword) or
//   turns the phi back into a vector phi.
// - The observer (tests) runs after every applied rewrite.
#pragma once

#include <cstdint>

#include "sc/core/arena_bits.h"
#include "sc/core/arena_vector.h"
#include "sc/peephole/peephole_pattern.h"

namespace orv::sc {

class SCCFG;
class PeepholeOptimizer;
struct PeepholeFoldEvaluator;

inline constexpr uint32_t kSCInstUniform = 0x200;

struct PeepholeMatch {
  PeepholeOptimizer* optimizer = nullptr;
  const PeepholePattern* pattern = nullptr;
  int32_t benefit = 0;
  int32_t realisedBenefit = 0;
  int32_t alternative = -1;
  uint32_t order = 0;

  // What the pattern's operations read.
  SCInst* Matched(const SCInst* node) const;
  SCOperand* Bound(const SCOperand* patternOperand) const;
  uint16_t BoundOffset(const SCOperand* patternOperand) const;
  uint16_t BoundSize(const SCOperand* patternOperand) const;
  bool Commuted(const SCInst* node) const;
  Compiler* GetCompiler() const;
};

struct PeepholeUseRecord;

// One reader of an operand at one source position.
struct PeepholeUse {
  SCInst* user = nullptr;
  uint32_t src = 0;
  PeepholeUseRecord* owner = nullptr;
  PeepholeUse* prev = nullptr;
  PeepholeUse* next = nullptr;
};

// The pass's record on a register operand.
struct PeepholeUseRecord : SCOpndPhaseData {
  uint32_t count = 0;
  PeepholeUse* head = nullptr;
  PeepholeUse* tail = nullptr;
};

// Readers' entries by source position, on the reading instruction.
struct PeepholeInstUses : SCInstPhaseData {
  uint32_t capacity = 0;
  PeepholeUse** bySource = nullptr;
};

// Number of readers; 0 for null, immediates, labels and operands without a
// record of this pass.
uint32_t PeepholeUseCount(const SCOperand* operand);
// True without readers or when every reader is a data-share instruction
// reading the operand only as its source 0.
bool PeepholeIsOnlyDsAddress(const SCOperand* operand);

using PeepholeObserver = void (*)(void* user, PeepholeOptimizer* optimizer, const PeepholeMatch& applied);

class PeepholeOptimizer {
 public:
  explicit PeepholeOptimizer(Compiler* compiler);
  bool Run();

  int32_t NewVirtualRegister(SCOperandKind kind);
  uint32_t AppliedCount() const { return appliedCount; }
  uint32_t Budget() const { return budget; }
  Compiler* GetCompiler() const { return compiler; }
  void SetObserver(PeepholeObserver fn, void* user) {
    observer = fn;
    observerUser = user;
  }
  // Test view: how many times each root was tried, in order.
  void SetTryLog(ArenaVector* log) { tryLog = log; }
  // Test view: off, every pattern of a root's bucket is matched in full
  // (the reference the root filter must agree with).
  void SetRootFilter(bool on) { rootFilter = on; }

  // The constant evaluator of the patterns' float folds: one per run, made
  // in the pass arena on first need.
  PeepholeFoldEvaluator* foldEvaluator = nullptr;

  // Match state, read through PeepholeMatch.
  SCInst** matched = nullptr;
  SCOperand** bound = nullptr;
  uint16_t* boundOffsets = nullptr;
  uint16_t* boundSizes = nullptr;
  BitVector* commuted = nullptr;

  // Use lists (also used by uniform marking and phi repair).
  void AddUse(SCInst* user, uint32_t src, SCOperand* operand);
  void RemoveUse(SCInst* user, uint32_t src);
  PeepholeUseRecord* NewUseRecord(SCOperand* operand);

 private:
  friend struct PeepholeMatch;

  void InitUseRecords();
  void BuildUseLists();
  void RunRounds();
  void ProcessList(ArenaVector* list, uint32_t from, uint32_t to, uint32_t round);
  void TryRoot(SCInst* root, uint32_t round);
  // A root's opcode facts, read once for all patterns of its bucket.
  struct RootView {
    static constexpr uint32_t kSources = 4;
    bool commutative = false;
    uint32_t sources = 0;
    int32_t definers[kSources] = {};  // definer opcode per source, -1 without
  };
  RootView ViewOf(const SCInst* root) const;
  bool PassesRootFilter(const PeepholePattern* p, const SCInst* root, const RootView& v) const;
  bool TryMatch(PeepholeMatch& cur, SCInst* root);
  bool NodeMatches(PeepholeMatch& cur, const SCInst* examined, const SCInst* node);
  bool OperandMatches(const SCOperand* a, const SCOperand* d) const;
  bool MatchSources(PeepholeMatch& cur, SCInst* examined, const SCInst* node, bool swap);
  void Apply(PeepholeMatch& best, SCInst* root, uint32_t round);
  void FlushPending(SCInst* before, bool inherit);
  void PropagateResults(SCInst* inst, uint32_t round);
  void ReplaceResultlessRoot(const PeepholeMatch& best, SCInst* root);
  void RemoveDead(PeepholeMatch& best);
  bool HasUsedDestination(const SCInst* inst) const;
  bool IsShaderFloatStrict() const;
  bool IsInstFloatStrict(const SCInst* inst) const;
  void Bind(const SCOperand* patternOperand, SCOperand* operand, uint16_t offset, uint16_t size);

  // Uniform marking and phi repair (uniform_marking.cpp).
  void MarkUniform();
  void RepairPhis();
  static bool ProducesPerLaneValue(const SCInst* inst);
  static bool HasScalarUser(const SCInst* inst);
  void KeepPhiScalar(SCInst* phi);
  void MakePhiVector(SCInst* phi);

  Compiler* compiler;
  SCCFG* cfg;
  const PeepholePatternTable* table;
  Arena* arena;
  uint32_t nodeSlots = 0;
  BitVector* visited = nullptr;
  ArenaVector workStack{};
  ArenaVector dead{};
  ArenaVector revisit{};
  ArenaVector negativeQueue{};
  ArenaVector pending{};
  uint32_t instructionCount = 0;
  uint32_t appliedCount = 0;
  // Swap bits the last TryMatch read.
  uint32_t consulted = 0;
  uint32_t budget = 0;
  PeepholeObserver observer = nullptr;
  void* observerUser = nullptr;
  ArenaVector* tryLog = nullptr;
  bool rootFilter = true;
};

// The option-28 pass over compiler->scCfg: a no-op without a pattern table.
bool RunPeepholePass(Compiler* compiler);

// Tests and tools: every later RunPeepholePass reports each applied rewrite
// to `log` (null stops it). Process-wide and unsynchronised: set it only
// while no compile runs.
void SetPeepholeApplicationLog(PeepholeObserver log, void* user);

}  // namespace orv::sc

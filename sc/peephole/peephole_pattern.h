// Peephole patterns and the compiler's pattern table: match and replacement
// graphs of real SCInst nodes tied together by pattern variables, filed in
// 256 buckets by root opcode.
//
// Contract:
// - The table is built once per compiler object (Init) in the peephole arena
//   and never changes afterwards; patterns, nodes and records die with it.
// - Every operand of every node carries a PeepholeVarInfo in its phase data
//   (flag 0x2 there is the carried bit SCOpcodeMatches reads); every node
//   carries a PeepholeNodeInfo. Variable ids are contiguous per pattern
//   (first..end), node ids contiguous per pattern and below highestNodeId+1.
// - Register rejects a pattern that breaks what the driver relies on (root
//   last, producers before consumers, replacement alternatives no longer
//   than the match's, new destinations of kinds 7-10 only): it answers false
//   and files nothing.
// - A bucket holds each pattern at most once, in registration order.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"
#include "sc/core/compiler.h"
#include "sc/core/compiler_parts.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_operand.h"

namespace orv::sc {

class PeepholePattern;
struct PeepholeMatch;

// Variable flags.
inline constexpr uint32_t kVarInner = 0x1;     // match destination: a def-use edge
inline constexpr uint32_t kVarCarried = 0x2;   // match destination taken over
inline constexpr uint32_t kVarSameAs = 0x4;    // repeats (or, on a destination, writes) the linked binding
inline constexpr uint32_t kVarFixedImm = 0x8;  // a fixed immediate
inline constexpr uint32_t kVarCopyMods = 0x10; // replacement copies negate/absolute bits
inline constexpr uint32_t kVarOptional = 0x20; // the examined instruction may lack it
static_assert(kVarCarried == kSCOpndUsedMark);

struct PeepholeVarInfo : SCOpndPhaseData {
  int32_t id = 0;
  SCOperand* link = nullptr;
  uint32_t useLimit = 0;
  uint32_t extraKindCount = 0;
  int32_t* extraKinds = nullptr;
  int32_t requiredOffset = -1;
  int32_t requiredSize = -1;

  void InitExtraKinds(Compiler* compiler, uint32_t n);
};

inline PeepholeVarInfo* VarOf(const SCOperand* operand) {
  return operand ? static_cast<PeepholeVarInfo*>(operand->phaseData) : nullptr;
}

struct PeepholeNodeInfo : SCInstPhaseData {
  uint32_t alternativeCount = 0;
  int32_t* alternatives = nullptr;  // null: the node's own opcode
  SCInstIgnoreMask mask{};          // words: compare, byte, negate, absolute
  // Replacement nodes: per source, the match node (and its source) that
  // supplies the operand; null = the bound operand itself.
  ArenaVector modifierNodes{};
  ArenaVector modifierSources{};
  // The node's position in its pattern's list.
  uint32_t index = 0;
  bool isMatch = false;
};

inline PeepholeNodeInfo* NodeOf(const SCInst* node) { return static_cast<PeepholeNodeInfo*>(node->phaseData); }

using PeepholePredicate = bool (*)(PeepholeMatch& match);
using PeepholeHook = void (*)(PeepholeMatch& match);

inline constexpr int32_t kComputedBenefit = INT32_MIN;  // 0x80000000
inline constexpr uint32_t kPatternRelaxedFloat = 0x1;

// Opcodes an examined instruction may have to match a node: each
// alternative (or the node's own opcode) and its scalar twin.
struct PeepholeOpcodeSet {
  static constexpr uint32_t kWords = (kSCOpcodeCount + 63) / 64;
  uint64_t bits[kWords] = {};

  void Add(SCOpcode opcode) {
    if (OpNum(opcode) < kSCOpcodeCount) bits[OpNum(opcode) / 64] |= uint64_t{1} << (OpNum(opcode) % 64);
  }
  bool Has(SCOpcode opcode) const {
    return OpNum(opcode) < kSCOpcodeCount && ((bits[OpNum(opcode) / 64] >> (OpNum(opcode) % 64)) & 1u);
  }
};

// The root's inner source `source` must be defined by an instruction with
// one of `definers` opcodes.
struct PeepholeInnerSource {
  uint32_t source = 0;
  PeepholeOpcodeSet definers{};
};

// What a root must show before the matcher can succeed, read off the
// pattern at registration: a root failing it fails every order, so the
// driver skips the pattern without changing which rewrite it finds.
struct PeepholeRootFilter {
  PeepholeOpcodeSet root{};
  uint32_t rootSources = 0;
  uint32_t innerCount = 0;
  PeepholeInnerSource* inner = nullptr;
};

// Patterns are data: the two operations are plain function pointers (null =
// the defaults: accept, do nothing).
class PeepholePattern {
 public:
  PeepholePattern(Compiler* compiler, uint32_t matchCount, uint32_t replaceCount, int32_t benefit, uint32_t minRound);

  bool ExtraMatchPredicate(PeepholeMatch& match) const { return predicate ? predicate(match) : true; }
  void ReplaceHook(PeepholeMatch& match) const {
    if (hook) hook(match);
  }

  SCInst* AddMatchInst(Compiler* compiler, uint32_t i, SCOpcode opcode);
  SCInst* AddReplaceInst(Compiler* compiler, uint32_t i, SCOpcode opcode, uint32_t sourceCount);
  int32_t ComputeBenefit() const;

  uint32_t index = 0;
  int32_t firstVariable = 0;
  int32_t endVariable = 0;
  uint32_t matchCount = 0;
  SCInst** matchNodes = nullptr;
  uint32_t replaceCount = 0;
  SCInst** replaceNodes = nullptr;
  SCInst* root = nullptr;
  uint32_t commutativeCount = 0;
  int32_t benefit = 0;
  uint32_t minRound = 0;
  uint32_t flags = 0;
  PeepholePredicate predicate = nullptr;
  PeepholeHook hook = nullptr;
  // The class name the pattern was registered under.
  const char* name = "";
  // Node ids of this pattern: firstNodeId..highest node id at registration.
  int32_t firstNodeId = 0;
  PeepholeRootFilter filter{};
};

struct PeepholeBucket {
  uint32_t count = 0;
  uint32_t capacity = 0;
  PeepholePattern** items = nullptr;
};

// Builders on the compiler's table.
SCOperand* PeepholeDefineDstVar(Compiler* compiler, SCInst* node, uint32_t i, SCOperandKind kind, uint16_t size,
                                uint32_t useLimit);
SCOperand* PeepholeDefineSrcVar(Compiler* compiler, SCInst* node, uint32_t i, SCOperandKind kind);
PeepholeVarInfo* PeepholeGetSrcVarInfo(Compiler* compiler, SCInst* node, uint32_t i);
void PeepholeSetReplaceDstFromVar(Compiler* compiler, SCInst* replacement, uint32_t i, SCOperand* matched);
void PeepholeSetReplaceSrcFromVar(Compiler* compiler, SCInst* replacement, uint32_t i, SCOperand* operand,
                                  SCInst* matchNode, uint32_t matchSource);

// Table operations.
void PeepholeTableInit(PeepholePatternTable* table);
// Makes the table's operand table and buckets without registering anything
// (tests register their own rows).
void PeepholeTableInitEmpty(PeepholePatternTable* table);
bool PeepholeTableRegister(PeepholePatternTable* table, PeepholePattern* pattern);
void PeepholeTableAddToBucket(PeepholePatternTable* table, PeepholePattern* pattern, SCOpcode opcode);
const PeepholeBucket* PeepholeTableGetBucket(const PeepholePatternTable* table, const SCInst* inst);
// Why Register refused a pattern; null when it keeps the driver's rules.
const char* PeepholePatternFault(const PeepholePattern* pattern);

uint32_t PeepholePatternHash(const SCInst* inst, uint32_t opcode);
int32_t PeepholeInstCost(const SCInst* inst);

// The table's compiler-wide builder state comes from compiler->peepholeTable.
inline PeepholePatternTable* PeepholeTableOf(Compiler* compiler) { return compiler->peepholeTable; }

}  // namespace orv::sc

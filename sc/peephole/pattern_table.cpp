/*
 * Builds the peephole patterns and files them so that candidates for an instruction can be looked
 * up by hash. A pattern's match and replacement nodes are real instructions made in the peephole
 * arena, with the matcher's data hung on their phaseData and on that of their operands. Table
 * initialisation must come first, because nodes, variables and virtual registers draw on counters
 * kept in the table and the compiler. A pattern is then constructed, filled and registered, which
 * checks it, completes its derived fields and enters it in the buckets. Lookup hashes an
 * instruction with the same function that chose the bucket.
 */
#include <cstring>

#include "sc/peephole/pattern_registry.h"
#include "sc/peephole/peephole_pattern.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

Arena* PeepholeArena(Compiler* compiler) { return compiler->peepholeArena; }

// Slots come zeroed, so one that was never filled stays null; PeepholePatternFault and
// ComputeBenefit rely on that.
SCInst** NewNodeList(Compiler* compiler, uint32_t count) {
  const uint32_t capacity = count > 8 ? count : 8;
  return static_cast<SCInst**>(ArenaCalloc(PeepholeArena(compiler), capacity, sizeof(SCInst*)));
}

// Ids run on across patterns. A pattern owns the range from its firstVariable up to, not
// including, its endVariable, which holds only if it is registered before the next one is
// constructed.
PeepholeVarInfo* NewVar(Compiler* compiler, uint32_t useLimit) {
  PeepholePatternTable* table = PeepholeTableOf(compiler);
  auto* v = ArenaMake<PeepholeVarInfo>(PeepholeArena(compiler));
  v->id = static_cast<int32_t>(table->variableCount++);
  v->useLimit = useLimit;
  return v;
}

void NoteNodeId(Compiler* compiler, const SCInst* node) {
  PeepholePatternTable* table = PeepholeTableOf(compiler);
  if (node->id > table->highestNodeId) table->highestNodeId = node->id;
}

// The opcodes SCOpcodeMatches accepts for node: its alternatives, or its
// own opcode, each with its scalar twin.
PeepholeOpcodeSet OpcodesOf(const SCInst* node) {
  const PeepholeNodeInfo* info = NodeOf(node);
  const uint32_t n = info->alternatives ? info->alternativeCount : 1;
  PeepholeOpcodeSet set;
  for (uint32_t k = 0; k < n; ++k) {
    const auto o = info->alternatives ? static_cast<SCOpcode>(info->alternatives[k]) : node->opcode;
    set.Add(o);
    // The bound keeps SCRow from being indexed with an opcode number outside the opcode table.
    if (OpNum(o) < kSCOpcodeCount) set.Add(SCRow(o).scalarTwin);
  }
  return set;
}

// Records the opcodes the root and its inner sources may have, so a candidate can be judged
// without a full match. Each source operand present on the root must already have a variable,
// since its flags are read unconditionally.
void BuildRootFilter(Compiler* compiler, PeepholePattern* pattern) {
  const SCInst* root = pattern->root;
  PeepholeRootFilter& f = pattern->filter;
  f.root = OpcodesOf(root);
  f.rootSources = root->SrcCount();
  // The first pass only counts, to size the array; the second must apply the same test, or it
  // would write past the end.
  uint32_t inner = 0;
  for (uint32_t i = 0; i < root->SrcCount(); ++i) {
    const SCOperand* s = root->GetSrcOperand(i);
    if (s && (VarOf(s)->flags & kVarInner) && s->definer) ++inner;
  }
  if (!inner) return;
  f.inner = static_cast<PeepholeInnerSource*>(ArenaCalloc(PeepholeArena(compiler), inner, sizeof(PeepholeInnerSource)));
  for (uint32_t i = 0; i < root->SrcCount(); ++i) {
    const SCOperand* s = root->GetSrcOperand(i);
    if (!s || !(VarOf(s)->flags & kVarInner) || !s->definer) continue;
    f.inner[f.innerCount++] = PeepholeInnerSource{i, OpcodesOf(s->definer)};
  }
}

// k must lie in 1 to 31, since shifting a 32-bit value by 32 is undefined.
constexpr uint32_t Rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

}  // namespace

void PeepholeVarInfo::InitExtraKinds(Compiler* compiler, uint32_t n) {
  extraKindCount = n;
  extraKinds = static_cast<int32_t*>(ArenaCalloc(PeepholeArena(compiler), n > 8 ? n : 8, sizeof(int32_t)));
}

PeepholePattern::PeepholePattern(Compiler* compiler, uint32_t matchCountIn, uint32_t replaceCountIn,
                                 int32_t benefitIn, uint32_t minRoundIn)
    : benefit(benefitIn), minRound(minRoundIn) {
  // Both starting marks are taken before any node or variable of this pattern exists, so they
  // bound what it creates from below.
  PeepholePatternTable* table = PeepholeTableOf(compiler);
  firstVariable = static_cast<int32_t>(table->variableCount);
  firstNodeId = compiler->scNextInstId;
  matchCount = matchCountIn;
  matchNodes = NewNodeList(compiler, matchCountIn);
  replaceCount = replaceCountIn;
  replaceNodes = NewNodeList(compiler, replaceCountIn);
}

// Nodes are numbered children first, and the one at the last index becomes the root. Returns null
// when the instruction cannot be made or the index is outside the declared count.
SCInst* PeepholePattern::AddMatchInst(Compiler* compiler, uint32_t i, SCOpcode opcode) {
  SCInst* node = SCOpcodeTableOf(compiler)->MakeInst(PeepholeArena(compiler), compiler, opcode);
  if (!node || i >= matchCount) return nullptr;
  auto* info = ArenaMake<PeepholeNodeInfo>(PeepholeArena(compiler));
  info->index = i;
  info->isMatch = true;
  node->phaseData = info;
  matchNodes[i] = node;
  if (i + 1 == matchCount) root = node;
  NoteNodeId(compiler, node);
  return node;
}

SCInst* PeepholePattern::AddReplaceInst(Compiler* compiler, uint32_t i, SCOpcode opcode, uint32_t sourceCount) {
  SCInst* node = SCOpcodeTableOf(compiler)->MakeInst(PeepholeArena(compiler), compiler, opcode);
  if (!node || i >= replaceCount) return nullptr;
  auto* info = ArenaMake<PeepholeNodeInfo>(PeepholeArena(compiler));
  info->index = i;
  ArenaVectorInit(&info->modifierNodes, PeepholeArena(compiler));
  ArenaVectorInit(&info->modifierSources, PeepholeArena(compiler));
  // Grows to the last source index, slot 2 for three sources, then resets the size so the room is
  // reserved but no entry counts as set. The test for zero keeps sourceCount - 1 from wrapping.
  if (sourceCount > 0) {
    ArenaVectorGrow(&info->modifierNodes, sourceCount - 1);
    ArenaVectorGrow(&info->modifierSources, sourceCount - 1);
    info->modifierNodes.size = 0;
    info->modifierSources.size = 0;
  }
  node->phaseData = info;
  replaceNodes[i] = node;
  NoteNodeId(compiler, node);
  return node;
}

// Cost removed minus cost added, with empty slots counting as nothing. Two ordinary ALU
// instructions replaced by one give 2 - 1 = 1.
int32_t PeepholePattern::ComputeBenefit() const {
  int32_t sum = 0;
  for (uint32_t i = 0; i < matchCount; ++i) sum += matchNodes[i] ? PeepholeInstCost(matchNodes[i]) : 0;
  for (uint32_t i = 0; i < replaceCount; ++i) sum -= replaceNodes[i] ? PeepholeInstCost(replaceNodes[i]) : 0;
  return sum;
}

SCOperand* PeepholeDefineDstVar(Compiler* compiler, SCInst* node, uint32_t i, SCOperandKind kind, uint16_t size,
                                uint32_t useLimit) {
  PeepholePatternTable* table = PeepholeTableOf(compiler);
  // Register numbers count downwards and are not reused, so two variables never share an operand
  // by having the same number: from a counter of -5 the next is -6.
  const int32_t number = --table->nextVariableRegister;
  node->SetDstReg(compiler, i, kind, number, size);
  SCOperand* operand = node->GetDstOperand(i);
  operand->phaseData = NewVar(compiler, useLimit);
  return operand;
}

// An immediate takes no register number and lives in the node, so it is set first and then read
// back to attach the variable. A register source gets a fresh number, then an operand in the
// table's shared operand table.
SCOperand* PeepholeDefineSrcVar(Compiler* compiler, SCInst* node, uint32_t i, SCOperandKind kind) {
  PeepholePatternTable* table = PeepholeTableOf(compiler);
  SCOperand* operand = nullptr;
  if (kind == SCOperandKind::Immediate) {
    node->SetSrcImmed(i, 0, compiler);
    operand = node->GetSrcOperand(i);
  } else {
    const int32_t number = --table->nextVariableRegister;
    operand = table->operandTable->FindOrAdd(compiler, kind, number, SCKindSize(kind));
    node->SetSrcOperand(i, operand, compiler);
  }
  operand->phaseData = NewVar(compiler, 0);
  return operand;
}

// Creates the variable on first request and returns the same one afterwards, so an operand that a
// match node already described keeps its identity. Null means the node has no operand there.
PeepholeVarInfo* PeepholeGetSrcVarInfo(Compiler* compiler, SCInst* node, uint32_t i) {
  SCOperand* operand = node->GetSrcOperand(i);
  if (!operand) return nullptr;
  if (!operand->phaseData) operand->phaseData = NewVar(compiler, 0);
  return VarOf(operand);
}

// The new destination gets its own register and variable, linked to the matched operand whose kind
// and size it copies. The matched operand must already have a variable, as it is marked carried
// here.
void PeepholeSetReplaceDstFromVar(Compiler* compiler, SCInst* replacement, uint32_t i, SCOperand* matched) {
  SCOperand* dst = PeepholeDefineDstVar(compiler, replacement, i, matched->kind, matched->size, 0);
  PeepholeVarInfo* v = VarOf(dst);
  v->flags |= kVarSameAs;
  v->link = matched;
  VarOf(matched)->flags |= kVarCarried;
}

void PeepholeSetReplaceSrcFromVar(Compiler* compiler, SCInst* replacement, uint32_t i, SCOperand* operand,
                                  SCInst* matchNode, uint32_t matchSource) {
  replacement->SetSrcOperand(i, operand, compiler);
  // An immediate is copied into the node's own record, which needs a variable too.
  PeepholeGetSrcVarInfo(compiler, replacement, i);
  // The modifier lists exist only on nodes made by AddReplaceInst. A null matchNode leaves a plain
  // read, which PeepholePatternFault then holds to the node order.
  PeepholeNodeInfo* info = NodeOf(replacement);
  *VectorSlotAt(&info->modifierNodes, i) = reinterpret_cast<Slot>(matchNode);
  *VectorSlotAt(&info->modifierSources, i) = matchSource;
}

// The table's compiler must already be set. Instruction ids restart at 0 before anything is made,
// and the 256 buckets match the eight bits PeepholePatternHash keeps.
void PeepholeTableInitEmpty(PeepholePatternTable* table) {
  Compiler* compiler = table->compiler;
  compiler->scNextInstId = 0;
  // The registry's own operand table takes id 0, so nodes count from 1.
  table->operandTable =
      ArenaMake<SCInstOperandTable>(PeepholeArena(compiler), compiler, SCOpcode::v_nop, compiler->scNextInstId++);
  table->buckets = static_cast<PeepholeBucket**>(ArenaCalloc(PeepholeArena(compiler), 256, sizeof(PeepholeBucket*)));
}

void PeepholeTableInit(PeepholePatternTable* table) {
  PeepholeTableInitEmpty(table);
  RegisterPeepholePatterns(table);
}

// Returns null for a well-formed pattern, otherwise a text for the first broken rule. Match slots
// are checked for null before their node data is read.
const char* PeepholePatternFault(const PeepholePattern* p) {
  if (p->matchCount == 0 || !p->root || p->root != p->matchNodes[p->matchCount - 1]) return "root is not last";
  for (uint32_t i = 0; i < p->matchCount; ++i) {
    if (!p->matchNodes[i]) return "missing match node";
  }
  uint32_t matchAlternatives = 0;
  for (uint32_t i = 0; i < p->matchCount; ++i) {
    const uint32_t n = NodeOf(p->matchNodes[i])->alternativeCount;
    if (n > matchAlternatives) matchAlternatives = n;
  }
  for (uint32_t r = 0; r < p->replaceCount; ++r) {
    const SCInst* node = p->replaceNodes[r];
    if (!node) return "missing replacement node";
    const PeepholeNodeInfo* info = NodeOf(node);
    // Lists of zero or one entry are exempt. With a longest match list of two, a replacement list
    // of three is refused.
    if (info->alternativeCount >= 2 && info->alternativeCount > matchAlternatives) {
      return "replacement alternatives longer than the match's";
    }
    for (uint32_t i = 0; i < node->DstCount(); ++i) {
      const SCOperand* d = node->GetDstOperand(i);
      const PeepholeVarInfo* v = VarOf(d);
      if (!v) return "operand without variable";
      // A destination tied to a matched one needs no new register, so its kind is not restricted.
      if (v->flags & kVarSameAs) continue;
      if (!SCKindIsVirtual(d->kind)) return "new destination of a kind without a counter";
    }
    for (uint32_t j = 0; j < node->SrcCount(); ++j) {
      const SCOperand* s = node->GetSrcOperand(j);
      if (!s) continue;
      const PeepholeVarInfo* v = VarOf(s);
      if (!v) return "operand without variable";
      const auto* mod = reinterpret_cast<const SCInst*>(
          j < info->modifierNodes.size ? info->modifierNodes.data[j] : Slot{0});
      if (mod || (v->flags & kVarFixedImm)) continue;
      // A plain variable read: a new register must come from an earlier node.
      const SCInst* def = s->definer;
      // Replacements are taken in index order, so node 1 may read what node 0 defines, but not its
      // own result or that of node 2.
      if (def && def != p->root && NodeOf(def) && !NodeOf(def)->isMatch && NodeOf(def)->index >= r) {
        return "replacement reads a later replacement's register";
      }
    }
  }
  return nullptr;
}

// A malformed pattern is refused before the table changes, so it uses up no index. The index is
// the order of registration.
bool PeepholeTableRegister(PeepholePatternTable* table, PeepholePattern* pattern) {
  if (PeepholePatternFault(pattern)) return false;
  const SCOpcodeTable* opcodes = SCOpcodeTableOf(table->compiler);
  pattern->index = table->patternCount++;
  pattern->endVariable = static_cast<int32_t>(table->variableCount);
  pattern->commutativeCount = 0;
  for (uint32_t i = 0; i < pattern->matchCount; ++i) {
    if (opcodes->Entry(pattern->matchNodes[i]->opcode).commutative) ++pattern->commutativeCount;
  }
  // The sentinel asks for the benefit to be derived from instruction costs; another value given by
  // the pattern stands.
  if (pattern->benefit == kComputedBenefit) pattern->benefit = pattern->ComputeBenefit();
  BuildRootFilter(table->compiler, pattern);
  const PeepholeNodeInfo* info = NodeOf(pattern->root);
  const uint32_t n = info->alternatives ? info->alternativeCount : 1;
  for (uint32_t k = 0; k < n; ++k) {
    const auto o = info->alternatives ? static_cast<SCOpcode>(info->alternatives[k]) : pattern->root->opcode;
    // Files the pattern under each opcode its root accepts and under that opcode's scalar twin,
    // because lookup hashes only the instruction's actual opcode.
    PeepholeTableAddToBucket(table, pattern, o);
    PeepholeTableAddToBucket(table, pattern, opcodes->Entry(o).scalarTwin);
  }
  return true;
}

void PeepholeTableAddToBucket(PeepholePatternTable* table, PeepholePattern* pattern, SCOpcode opcode) {
  if (opcode == SCOpcode::sc_op_unknown) return;
  // The flags come from the root but the opcode from the caller, so alternatives hash as if the
  // root had that opcode.
  const uint32_t h = PeepholePatternHash(pattern->root, OpNum(opcode));
  PeepholeBucket*& bucket = table->buckets[h];
  Arena* arena = PeepholeArena(table->compiler);
  if (!bucket) {
    bucket = ArenaMake<PeepholeBucket>(arena);
    bucket->capacity = 8;
    bucket->items = static_cast<PeepholePattern**>(ArenaCalloc(arena, 8, sizeof(PeepholePattern*)));
  }
  // Different opcodes can fall into one bucket; without this test the pattern would be listed
  // there twice.
  for (uint32_t i = 0; i < bucket->count; ++i) {
    if (bucket->items[i] == pattern) return;
  }
  // Doubles the array, 8 to 16 and so on, keeping registration order. The old array is left to the
  // arena.
  if (bucket->count == bucket->capacity) {
    auto** grown = static_cast<PeepholePattern**>(ArenaCalloc(arena, bucket->capacity * 2, sizeof(PeepholePattern*)));
    std::memcpy(grown, bucket->items, bucket->count * sizeof(PeepholePattern*));
    bucket->items = grown;
    bucket->capacity *= 2;
  }
  bucket->items[bucket->count++] = pattern;
}

// Null when the table has no buckets or nothing was filed under this hash. A bucket may mix
// opcodes that collide, so the caller must still compare the instruction.
const PeepholeBucket* PeepholeTableGetBucket(const PeepholePatternTable* table, const SCInst* inst) {
  if (!table || !table->buckets) return nullptr;
  return table->buckets[PeepholePatternHash(inst, OpNum(inst->opcode))];
}

// Only the opcode and two flag bits take part. An instruction whose flags differ from the root's
// in either bit may therefore land in another bucket.
uint32_t PeepholePatternHash(const SCInst* inst, uint32_t opcode) {
  uint32_t a = opcode;
  uint32_t b = inst->flags & kSCInstIrFlag1;
  uint32_t c = inst->flags & kSCInstCopy;
  // The final mixing step of the lookup3 hash; unsigned wraparound is part of it.
  c ^= b, c -= Rot(b, 14);
  a ^= c, a -= Rot(c, 11);
  b ^= a, b -= Rot(a, 25);
  c ^= b, c -= Rot(b, 16);
  a ^= c, a -= Rot(c, 4);
  b ^= a, b -= Rot(a, 14);
  c ^= b, c -= Rot(b, 24);
  return c & 0xFF;
}

int32_t PeepholeInstCost(const SCInst* inst) {
  const SCOpcode o = inst->opcode;
  if (o == SCOpcode::s_mov_b32 || o == SCOpcode::s_mov_b64) return 0;
  if (o == SCOpcode::v_mov_b32 || o == SCOpcode::v_mov_b64) {
    const SCInstVectorAlu* v = inst->AsVectorAlu();
    // A vector move that also shifts or clamps its output does real work, so it falls through and
    // costs 1.
    if (!v || (v->outputShift == 0 && v->clamp == 0)) return 0;
  }
  // Tested before memory, so an instruction that answers to both costs 5 and not 100.
  if (inst->IsDataShare()) return 5;
  if (inst->IsMemory()) return 100;
  return 1;
}

}  // namespace orv::sc

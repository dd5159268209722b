/*
 * Replaces trees of instructions that match a table pattern with the pattern's replacement when
 * the estimated benefit is not negative. Run first builds a use list for register operands,
 * because use counts decide both a match's benefit and what may be deleted. It then sweeps the
 * program once and works through queued roots in further rounds. TryRoot picks the best pattern
 * for one root, TryMatch walks the pattern tree against the program, and Apply clones the
 * replacement, hands over results and removes what became unused. Matching, predicates, hooks and
 * Apply share the arrays matched, bound and commuted, indexed by pattern node or variable id, so
 * their contents mean something just for the match in hand.
 */
#include "sc/peephole/peephole_optimizer.h"

#include "sc/core/compiler.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

bool IsRegister(const SCOperand* o) {
  return o && o->kind != SCOperandKind::Immediate && o->kind != SCOperandKind::Label;
}

// phaseData holds the use record while this pass runs. Null comes back for immediates, labels,
// null operands and registers that have no record yet.
PeepholeUseRecord* UsesOf(const SCOperand* o) {
  return IsRegister(o) ? static_cast<PeepholeUseRecord*>(o->phaseData) : nullptr;
}

template <class T>
T* At(const ArenaVector& v, uint32_t i) {
  return reinterpret_cast<T*>(v.data[i]);
}

void Push(ArenaVector* v, const void* p) { ArenaVectorPush(v, reinterpret_cast<Slot>(p)); }

// The next instruction is read after fn returns, so fn must not unlink the one it is given.
template <class Fn>
void ForEachInst(SCCFG* cfg, Fn fn) {
  for (DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    auto* block = static_cast<SCBlock*>(b);
    for (SCInst* inst = block->FirstInst(); inst; inst = SCBlock::Next(inst)) fn(inst);
  }
}

}  // namespace

uint32_t PeepholeUseCount(const SCOperand* operand) {
  const PeepholeUseRecord* r = UsesOf(operand);
  return r ? r->count : 0;
}

// An operand without a record or without uses also passes. Otherwise each reader must be a
// data-share instruction that reads it as source 0; a single use elsewhere refuses it.
bool PeepholeIsOnlyDsAddress(const SCOperand* operand) {
  const PeepholeUseRecord* r = UsesOf(operand);
  if (!r) return true;
  for (const PeepholeUse* u = r->head; u; u = u->next) {
    if (!u->user->IsDataShare() || u->src != 0) return false;
  }
  return true;
}

// The slot of a replacement node is filled by Apply when it clones the node. Hooks can therefore
// ask for new instructions here, while predicates, which run earlier, can ask just for nodes of
// the match side.
SCInst* PeepholeMatch::Matched(const SCInst* node) const { return optimizer->matched[node->id]; }
SCOperand* PeepholeMatch::Bound(const SCOperand* o) const { return optimizer->bound[VarOf(o)->id]; }
uint16_t PeepholeMatch::BoundOffset(const SCOperand* o) const { return optimizer->boundOffsets[VarOf(o)->id]; }
uint16_t PeepholeMatch::BoundSize(const SCOperand* o) const { return optimizer->boundSizes[VarOf(o)->id]; }
bool PeepholeMatch::Commuted(const SCInst* node) const {
  return BitVectorTest(optimizer->commuted, static_cast<uint32_t>(node->id));
}
Compiler* PeepholeMatch::GetCompiler() const { return optimizer->compiler; }

PeepholeOptimizer::PeepholeOptimizer(Compiler* compilerIn)
    : compiler(compilerIn), cfg(compilerIn->scCfg), table(compilerIn->peepholeTable),
      arena(compilerIn->arenas[2]) {
  // Ids index the arrays directly, so a highest id of 9 needs 10 slots. Without a table one slot
  // is still allocated.
  nodeSlots = table && table->highestNodeId >= 0 ? static_cast<uint32_t>(table->highestNodeId) + 1 : 1;
  const uint32_t variables = table && table->variableCount ? table->variableCount : 1;
  matched = static_cast<SCInst**>(ArenaCalloc(arena, nodeSlots, sizeof(SCInst*)));
  bound = static_cast<SCOperand**>(ArenaCalloc(arena, variables, sizeof(SCOperand*)));
  boundOffsets = static_cast<uint16_t*>(ArenaCalloc(arena, variables, sizeof(uint16_t)));
  boundSizes = static_cast<uint16_t*>(ArenaCalloc(arena, variables, sizeof(uint16_t)));
  commuted = BitVector::Create(nodeSlots, arena);
  // Ids below this bound have a bit in visited; PropagateResults treats larger or negative ids as
  // outside the first sweep.
  instructionCount = compiler->scNextInstId > 0 ? static_cast<uint32_t>(compiler->scNextInstId) : 0;
  visited = BitVector::Create(instructionCount + 1, arena);
  ++compiler->scNextInstId;
  ArenaVectorInit(&workStack, arena);
  ArenaVectorInit(&dead, arena);
  ArenaVectorInit(&revisit, arena);
  ArenaVectorInit(&negativeQueue, arena);
  ArenaVectorInit(&pending, arena);
}

int32_t PeepholeOptimizer::NewVirtualRegister(SCOperandKind kind) { return NextVirtualRegister(compiler, kind); }

PeepholeUseRecord* PeepholeOptimizer::NewUseRecord(SCOperand* operand) {
  auto* r = ArenaMake<PeepholeUseRecord>(arena);
  operand->phaseData = r;
  return r;
}

// A non-register operand returns before the old entry is looked at. A caller that turns a register
// source into an immediate must therefore call RemoveUse itself, or the old register keeps a use
// that no longer exists.
void PeepholeOptimizer::AddUse(SCInst* user, uint32_t src, SCOperand* operand) {
  if (!IsRegister(operand)) return;
  PeepholeUseRecord* r = UsesOf(operand);
  if (!r) r = NewUseRecord(operand);
  auto* uses = static_cast<PeepholeInstUses*>(user->phaseData);
  if (!uses) {
    uses = ArenaMake<PeepholeInstUses>(arena);
    user->phaseData = uses;
  }
  if (src >= uses->capacity) {
    // Capacity starts at 4 and doubles until src fits: source 9 takes it through 8 to 16. Entries
    // already present are copied, so their positions stay equal to source numbers.
    uint32_t capacity = uses->capacity ? uses->capacity : 4;
    while (capacity <= src) capacity *= 2;
    auto** grown = static_cast<PeepholeUse**>(ArenaCalloc(arena, capacity, sizeof(PeepholeUse*)));
    for (uint32_t k = 0; k < uses->capacity; ++k) grown[k] = uses->bySource[k];
    uses->bySource = grown;
    uses->capacity = capacity;
  }
  // The source may still be listed under the operand it read before; dropping that entry keeps one
  // use per source and the old count right.
  if (uses->bySource[src]) RemoveUse(user, src);
  auto* u = ArenaMake<PeepholeUse>(arena);
  u->user = user;
  u->src = src;
  u->owner = r;
  u->prev = r->tail;
  if (r->tail) {
    r->tail->next = u;
  } else {
    r->head = u;
  }
  r->tail = u;
  ++r->count;
  uses->bySource[src] = u;
}

void PeepholeOptimizer::RemoveUse(SCInst* user, uint32_t src) {
  auto* uses = static_cast<PeepholeInstUses*>(user->phaseData);
  if (!uses || src >= uses->capacity || !uses->bySource[src]) return;
  PeepholeUse* u = uses->bySource[src];
  uses->bySource[src] = nullptr;
  // The record comes from the entry, not from the user's current source, because PropagateResults
  // calls this after the source has been rewritten and no longer names the old operand.
  PeepholeUseRecord* r = u->owner;
  if (u->prev) {
    u->prev->next = u->next;
  } else {
    r->head = u->next;
  }
  if (u->next) {
    u->next->prev = u->prev;
  } else {
    r->tail = u->prev;
  }
  --r->count;
}

void PeepholeOptimizer::InitUseRecords() {
  // Records of earlier passes may hang on any operand: start from none.
  ForEachInst(cfg, [](SCInst* inst) {
    inst->phaseData = nullptr;
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      if (SCOperand* s = inst->GetSrcOperand(i)) s->phaseData = nullptr;
    }
    for (uint32_t i = 0; i < inst->DstCount(); ++i) {
      if (SCOperand* d = inst->GetDstOperand(i)) d->phaseData = nullptr;
    }
  });
  // This needs its own sweep: an operand defined in one place is the same object in its readers,
  // so clearing later instructions would wipe records made for earlier ones.
  uint32_t count = 0;
  ForEachInst(cfg, [&](SCInst* inst) {
    ++count;
    for (uint32_t i = 0; i < inst->DstCount(); ++i) {
      if (SCOperand* d = inst->GetDstOperand(i); IsRegister(d)) NewUseRecord(d);
    }
  });
  // With 100 instructions this allows 300 applications. RunRounds checks it between rounds, so the
  // first sweep is not limited by it and a round already begun may go past it.
  budget = 3 * count;
}

void PeepholeOptimizer::BuildUseLists() {
  // An operand no instruction defines gets its own record here (AddUse).
  ForEachInst(cfg, [&](SCInst* inst) {
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) AddUse(inst, i, inst->GetSrcOperand(i));
  });
}

bool PeepholeOptimizer::Run() {
  if (!cfg) return false;
  InitUseRecords();
  BuildUseLists();
  MarkUniform();
  if (table && table->buckets) RunRounds();
  RepairPhis();
  // A non-empty list means that something was queued for another look. That includes a root merely
  // put off to a later round, so true does not prove that the program changed.
  return revisit.size != 0;
}

void PeepholeOptimizer::RunRounds() {
  ArenaVector order{};
  ArenaVectorInit(&order, arena);
  cfg->ComputeBlockOrder(false, &order);
  revisit.size = 0;
  // Blocks are taken from the end of the computed order to its start, while instructions inside a
  // block are taken forwards.
  for (uint32_t b = order.size; b-- > 0;) {
    auto* block = At<SCBlock>(order, b);
    for (SCInst* inst = block->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      if (inst->flags & kSCInstRemoved) continue;
      // Marked before the attempt, so that PropagateResults can tell users this sweep has passed
      // from those it will still reach.
      if (inst->id >= 0 && static_cast<uint32_t>(inst->id) < instructionCount) {
        BitVectorSet(visited, static_cast<uint32_t>(inst->id));
      }
      TryRoot(inst, 0);
    }
  }
  uint32_t start = 0;
  uint32_t round = 0;
  for (;;) {
    // The end is fixed before the round starts. If entries 0 to 4 are processed and three more are
    // appended meanwhile, the next round takes 5 to 7.
    const uint32_t end = revisit.size;
    if (start >= end || appliedCount >= budget) break;
    ++round;
    const uint32_t queued = negativeQueue.size;
    ProcessList(&negativeQueue, 0, queued, round);
    // A root that is still unprofitable on its retry pushes itself again behind the queued part;
    // clearing the list drops it. Roots found unprofitable while the revisit list is processed
    // below wait for the next round, which comes only if revisit has grown.
    negativeQueue.size = 0;
    ProcessList(&revisit, start, end, round);
    start = end;
  }
}

void PeepholeOptimizer::ProcessList(ArenaVector* list, uint32_t from, uint32_t to, uint32_t round) {
  for (uint32_t i = from; i < to; ++i) {
    // The entry is fetched by index each time because TryRoot can push onto this very list, and
    // growth may move its storage.
    SCInst* inst = At<SCInst>(*list, i);
    if (inst && !(inst->flags & kSCInstRemoved)) TryRoot(inst, round);
  }
}

void PeepholeOptimizer::TryRoot(SCInst* root, uint32_t round) {
  const PeepholeBucket* bucket = PeepholeTableGetBucket(table, root);
  if (!bucket) return;
  if (tryLog) Push(tryLog, root);
  // The lowest possible benefit lets a match with a negative benefit become the best one; a null
  // pattern means that nothing matched.
  PeepholeMatch best{this, nullptr, INT32_MIN, 0, -1, 0};
  const RootView view = ViewOf(root);
  for (uint32_t k = 0; k < bucket->count; ++k) {
    const PeepholePattern* p = bucket->items[k];
    // A pattern for a later round puts the root off again until that round: with minRound 2 the
    // root is queued in rounds 0 and 1 and tried in round 2. Several such patterns queue it
    // several times, which the removed flag makes harmless once the root is gone.
    if (p->minRound > round) {
      Push(&revisit, root);
      continue;
    }
    if (rootFilter && !PassesRootFilter(p, root, view)) continue;
    // A root the pattern's root refuses refuses every order.
    PeepholeMatch probe{this, p, p->benefit, 0, -1, 0};
    if (((p->flags & kPatternRelaxedFloat) && IsShaderFloatStrict()) || !NodeMatches(probe, root, p->root)) continue;
    // Orders are tried with the first-read swap bits varying slowest: a
    // match that failed after reading k bits fails for every order sharing
    // them, and those are skipped.
    const uint32_t n = p->commutativeCount < 30 ? p->commutativeCount : 30;
    const uint32_t orders = 1u << n;
    for (uint32_t i = 0; i < orders;) {
      // o is i with its n bits reversed.
      uint32_t o = 0;
      // With n = 3, i = 1 gives o = 4, which swaps just the third commutative node reached, while
      // i = 4 gives o = 1 and swaps the first.
      for (uint32_t b = 0; b < n; ++b) o = (o << 1) | ((i >> b) & 1u);
      // The probe already compared the root and fixed its alternative.
      PeepholeMatch cur{this, p, p->benefit, 0, probe.alternative, o};
      consulted = 0;
      const bool matched = TryMatch(cur, root);
      // On equal benefit the pattern that stands earlier in the bucket wins.
      if (matched && cur.benefit > best.benefit) {
        best = cur;
        // Stopping here also protects the bindings: another order of the same pattern would
        // overwrite the slots that Apply is going to read.
        break;
      }
      // With n = 3, a failure at i = 0 after one bit read gives k = 1 and moves i to 4, skipping
      // 1, 2 and 3, which share that bit. A failure before any bit was read ends the loop. A match
      // that was not good enough moves on by one.
      const uint32_t k = matched || consulted > n ? n : consulted;
      i = k == 0 ? orders : ((i >> (n - k)) + 1) << (n - k);
    }
  }
  if (!best.pattern) return;
  // Zero is enough to apply, so a rewrite that saves nothing by the cost estimate still happens.
  if (best.benefit >= 0) {
    // Patterns own disjoint node and variable ranges: best's bindings stand.
    Apply(best, root, round);
  } else {
    Push(&negativeQueue, root);
  }
}

// Collected once per root and reused for each pattern's filter. A source that is not a register,
// or has no definer, is stored as -1, which fits no inner source.
PeepholeOptimizer::RootView PeepholeOptimizer::ViewOf(const SCInst* root) const {
  RootView v;
  v.commutative = SCOpcodeTableOf(compiler)->Entry(root->opcode).commutative;
  v.sources = root->SrcCount() < RootView::kSources ? root->SrcCount() : RootView::kSources;
  for (uint32_t i = 0; i < v.sources; ++i) {
    const SCOperand* op = root->GetSrcOperand(i);
    const SCInst* def = IsRegister(op) ? op->definer : nullptr;
    v.definers[i] = def ? static_cast<int32_t>(OpNum(def->opcode)) : -1;
  }
  return v;
}

namespace {

// Every inner source of the filter has a definer of its opcodes, the first
// two sources read swapped or not.
bool InnerDefinersFit(const PeepholeRootFilter& f, const SCInst* root, const int32_t* definers, uint32_t known,
                      bool swap) {
  for (uint32_t k = 0; k < f.innerCount; ++k) {
    const uint32_t e = f.inner[k].source;
    const uint32_t i = (swap && e < 2) ? 1 - e : e;
    // MatchSources never reaches a pattern source whose examined position
    // lies past the node's sources.
    if (i >= f.rootSources) continue;
    int32_t def = -1;
    if (i < known) {
      def = definers[i];
    } else if (i < root->SrcCount()) {
      const SCOperand* op = root->GetSrcOperand(i);
      if (IsRegister(op) && op->definer) def = static_cast<int32_t>(OpNum(op->definer->opcode));
    }
    if (def < 0 || !f.inner[k].definers.Has(static_cast<SCOpcode>(def))) return false;
  }
  return true;
}

}  // namespace

// The root's opcode and the opcodes of the definers of its inner sources, in
// either order of a commutative root: what MatchSources would refuse first.
bool PeepholeOptimizer::PassesRootFilter(const PeepholePattern* p, const SCInst* root, const RootView& v) const {
  const PeepholeRootFilter& f = p->filter;
  if (!f.root.Has(root->opcode)) return false;
  if (!f.innerCount) return true;
  // The two orders are tested as wholes, so one source cannot pass unswapped while another passes
  // swapped. This can only reject; a pattern that passes still goes through the full match.
  return InnerDefinersFit(f, root, v.definers, v.sources, false) ||
         (v.commutative && InnerDefinersFit(f, root, v.definers, v.sources, true));
}

bool PeepholeOptimizer::IsShaderFloatStrict() const {
  return !compiler->scShaderInfo || compiler->scShaderInfo->IsIeeeMode();
}

// In a relaxed shader just the vector ALU instructions marked relaxedExempt stay strict; other
// instruction classes count as relaxed.
bool PeepholeOptimizer::IsInstFloatStrict(const SCInst* inst) const {
  if (IsShaderFloatStrict()) return true;
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  return v && v->relaxedExempt;
}

void PeepholeOptimizer::Bind(const SCOperand* patternOperand, SCOperand* operand, uint16_t offset, uint16_t size) {
  const int32_t id = VarOf(patternOperand)->id;
  bound[id] = operand;
  boundOffsets[id] = offset;
  boundSizes[id] = size;
}

// Inline: asked for every operand of every node tried.
inline bool PeepholeOptimizer::OperandMatches(const SCOperand* a, const SCOperand* d) const {
  const PeepholeVarInfo* v = VarOf(d);
  if (!a) return v->flags & kVarOptional;
  // A fixed immediate has to agree in both 32-bit halves, whatever other kinds the variable lists.
  if (v->flags & kVarFixedImm) {
    return a->kind == SCOperandKind::Immediate && d->kind == SCOperandKind::Immediate &&
           a->valueLow == d->valueLow && a->valueHigh == d->valueHigh;
  }
  // Kind None in the pattern accepts any operand, and so does a 0 among the extra kinds.
  if (d->kind == SCOperandKind::None || d->kind == a->kind) return true;
  for (uint32_t k = 0; k < v->extraKindCount; ++k) {
    if (v->extraKinds[k] == 0 || v->extraKinds[k] == static_cast<int32_t>(a->kind)) return true;
  }
  return false;
}

// The caller compared the root (relaxed-float gate, NodeMatches) and put
// its alternative in cur.
bool PeepholeOptimizer::TryMatch(PeepholeMatch& cur, SCInst* root) {
  const PeepholePattern* p = cur.pattern;
  matched[p->root->id] = root;
  // Bindings left by the previous order would look like repeated variables to MatchSources and
  // refuse operands that are merely different this time.
  for (int32_t v = p->firstVariable; v < p->endVariable; ++v) bound[v] = nullptr;
  workStack.size = 0;
  Push(&workStack, p->root);
  uint32_t k = 0;
  const SCOpcodeTable* opcodes = SCOpcodeTableOf(compiler);
  while (workStack.size) {
    auto* n = reinterpret_cast<const SCInst*>(ArenaVectorPop(&workStack));
    SCInst* a = matched[n->id];
    bool survives = false;
    for (uint32_t i = 0; i < n->DstCount(); ++i) {
      SCOperand* ad = i < a->DstCount() ? a->GetDstOperand(i) : nullptr;
      const SCOperand* d = n->GetDstOperand(i);
      if (!OperandMatches(ad, d)) return false;
      const PeepholeVarInfo* v = VarOf(d);
      // More readers than the pattern accounts for means the old instruction must stay beside the
      // replacement, so its cost is not saved. A benefit of 1 with one such instruction of cost 1
      // falls to 0 and is still applied; with two it is -1 and the root is queued instead.
      if (!(v->flags & kVarCarried) && PeepholeUseCount(ad) > v->useLimit) survives = true;
      Bind(d, ad, 0, ad ? ad->size : 0);
    }
    if (survives) cur.benefit -= PeepholeInstCost(a);
    bool swap = false;
    if (opcodes->Entry(a->opcode).commutative) {
      // Bits are handed out in the order nodes are popped. Two orders that agree in the first k
      // bits walk the tree identically up to that point, and TryRoot's skipping depends on this.
      swap = k < 32 && ((cur.order >> k) & 1u);
      ++k;
      consulted = k;
    }
    if (!MatchSources(cur, a, n, swap)) return false;
  }
  // The predicate comes last because it may read any node or variable of the match, and these are
  // complete only now.
  return p->ExtraMatchPredicate(cur);
}

bool PeepholeOptimizer::NodeMatches(PeepholeMatch& cur, const SCInst* a, const SCInst* n) {
  if ((cur.pattern->flags & kPatternRelaxedFloat) && IsInstFloatStrict(a)) return false;
  const PeepholeNodeInfo* info = NodeOf(n);
  if (!a->IsEquivalent(n, &info->mask, compiler)) return false;
  const uint32_t m = info->alternatives ? info->alternativeCount : 1;
  // The first node with several alternatives fixes the index, and later nodes must match their own
  // entry at that index. If the root took entry 1, an inner node is compared with its entry 1
  // alone, so such lists in one pattern must run parallel and have equal length.
  if (m >= 2 && cur.alternative >= 0) {
    const auto o = static_cast<SCOpcode>(info->alternatives[cur.alternative]);
    return a->opcode == o || SCOpcodeMatches(a->opcode, n, o, compiler);
  }
  for (uint32_t j = 0; j < m; ++j) {
    const SCOpcode o = info->alternatives ? static_cast<SCOpcode>(info->alternatives[j]) : n->opcode;
    // Equal opcodes need no call.
    if (a->opcode == o || SCOpcodeMatches(a->opcode, n, o, compiler)) {
      if (m > 1) cur.alternative = static_cast<int32_t>(j);
      return true;
    }
  }
  return false;
}

bool PeepholeOptimizer::MatchSources(PeepholeMatch& cur, SCInst* a, const SCInst* n, bool swap) {
  const auto nid = static_cast<uint32_t>(n->id);
  // The bit is written both ways because it survives from the previous order.
  if (swap) {
    BitVectorSet(commuted, nid);
  } else {
    BitVectorClear(commuted, nid);
  }
  for (uint32_t i = 0; i < n->SrcCount(); ++i) {
    SCOperand* op = i < a->SrcCount() ? a->GetSrcOperand(i) : nullptr;
    const uint16_t offset = op ? a->GetSrcOffset(i) : 0;
    const uint16_t size = op ? a->GetSrcSize(i) : 0;
    // The loop runs over program positions; a swap exchanges which pattern source is compared at 0
    // and 1, and a third source keeps its place.
    const uint32_t e = (i < 2 && swap) ? 1 - i : i;
    const SCOperand* s = n->GetSrcOperand(e);
    if (!s) continue;
    const PeepholeVarInfo* v = VarOf(s);
    if (!OperandMatches(op, s)) return false;
    if (op && ((v->requiredOffset != -1 && v->requiredOffset != offset) ||
               (v->requiredSize != -1 && v->requiredSize != size))) {
      return false;
    }
    if (!a->SameSrcModifiers(i, n, e, &NodeOf(n)->mask)) return false;
    // A repeated variable checks its first binding; the owner of a variable,
    // or an inner result, may be reached after a repeat of it (roots are
    // matched first).
    const bool repeat = v->flags & kVarSameAs;
    const bool inner = v->flags & kVarInner;
    if (repeat || bound[v->id]) {
      const SCOperand* x = repeat && v->link ? v->link : s;
      const int32_t xid = VarOf(x)->id;
      if (bound[xid]) {
        const SCOperand* b = bound[xid];
        const bool same = b == op || (op && b->kind == SCOperandKind::Immediate &&
                                      op->kind == SCOperandKind::Immediate && b->valueLow == op->valueLow &&
                                      b->valueHigh == op->valueHigh);
        // A repeat without its own requirement must read the same part of the register as the
        // first binding. One with a required offset, already checked above, may read another part,
        // such as the dword at offset 4 after a first read at offset 0.
        const int32_t wantOffset = v->requiredOffset != -1 ? v->requiredOffset : boundOffsets[xid];
        const int32_t wantSize = v->requiredSize != -1 ? v->requiredSize : boundSizes[xid];
        if (!same || wantOffset != offset || wantSize != size) return false;
        // An inner node repeated before its own place is still matched there.
        if (!inner) continue;
      } else {
        Bind(x, op, offset, size);
      }
    }
    Bind(s, op, offset, size);
    if (inner) {
      if (!IsRegister(op)) return false;
      // A source without a program definer ends the match.
      SCInst* def = op->definer;
      // The definer must still stand in a block: it supplies further sources to match, and Apply
      // may insert code in front of it.
      if (!def || def->Class() == SCClass::OperandTable || (def->flags & kSCInstRemoved) || !def->block) {
        return false;
      }
      const SCInst* m = s->definer;
      if (!m || !NodeMatches(cur, def, m)) return false;
      matched[m->id] = def;
      Push(&workStack, m);
    }
  }
  return true;
}

// An instruction without destinations also gives false, so RemoveDead can delete a branch once its
// pin has moved.
bool PeepholeOptimizer::HasUsedDestination(const SCInst* inst) const {
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    if (PeepholeUseCount(inst->GetDstOperand(i)) > 0) return true;
  }
  return false;
}

// Instructions go in by creation order, and the list is emptied so that a later flush inserts just
// the newer ones.
void PeepholeOptimizer::FlushPending(SCInst* before, bool inherit) {
  for (uint32_t i = 0; i < pending.size; ++i) {
    SCInst* x = At<SCInst>(pending, i);
    if (inherit) x->flags |= kSCInstIrFloatFlag;
    SCBlockInsertBefore(before->block, before, x);
  }
  pending.size = 0;
}

void PeepholeOptimizer::Apply(PeepholeMatch& best, SCInst* root, uint32_t round) {
  const PeepholePattern* p = best.pattern;
  best.realisedBenefit = 0;
  dead.size = 0;
  pending.size = 0;
  Arena* target = root->OwnArena();
  for (uint32_t r = 0; r < p->replaceCount; ++r) {
    const SCInst* node = p->replaceNodes[r];
    const PeepholeNodeInfo* info = NodeOf(node);
    SCInst* x = node->Clone(target, compiler);
    if (!x) continue;
    // The replacement uses the index settled during matching, so one pattern can rewrite several
    // opcodes, each to its own counterpart.
    if (info->alternatives && info->alternativeCount > 1 && best.alternative >= 0) {
      x->SetOpcode(static_cast<SCOpcode>(info->alternatives[best.alternative]));
    }
    Push(&pending, x);
    matched[node->id] = x;
    best.realisedBenefit -= PeepholeInstCost(x);
    for (uint32_t i = 0; i < node->DstCount(); ++i) {
      const SCOperand* d = node->GetDstOperand(i);
      const PeepholeVarInfo* v = VarOf(d);
      if (v->flags & kVarSameAs) {
        const PeepholeVarInfo* w = VarOf(v->link);
        SCOperand* b = bound[w->id];
        if (!b) {
          // The root lacks an optional destination (a branch): the
          // replacement has none either and takes the root's place.
          if (v->link->definer == p->root) {
            Push(&dead, root);
            if (cfg->IsPinned(root)) {
              cfg->Unpin(root);
              cfg->Pin(x);
            }
          }
          continue;
        }
        // The new instruction takes over the old operand object itself, so its readers and use
        // list stay as they are. The old definer is fetched first, before the operand is handed
        // over.
        SCInst* old = b->definer;
        Push(&dead, old);
        x->SetDstOperand(i, b);
        if (old && cfg->IsPinned(old)) {
          cfg->Unpin(old);
          cfg->Pin(x);
        }
        // New code goes where the old definer stood, not at the root, because readers of this
        // result may lie between the two.
        if (old && old->block) FlushPending(old, old->flags & kSCInstIrFloatFlag);
      } else {
        const uint16_t size = d->size ? d->size : static_cast<uint16_t>(x->Row().dstSize);
        x->SetDstReg(compiler, i, d->kind, NewVirtualRegister(d->kind), size);
        SCOperand* nd = x->GetDstOperand(i);
        NewUseRecord(nd);
        // Later replacement nodes find the new register through this binding, so a pattern must
        // list a defining node before the nodes that read it.
        Bind(d, nd, 0, size);
      }
    }
    bool allUniform = true;
    for (uint32_t j = 0; j < node->SrcCount(); ++j) {
      const SCOperand* s = node->GetSrcOperand(j);
      if (!s) continue;
      const PeepholeVarInfo* sv = VarOf(s);
      const auto* m0 = reinterpret_cast<const SCInst*>(
          j < info->modifierNodes.size ? info->modifierNodes.data[j] : Slot{0});
      if (sv->flags & kVarFixedImm) {
        x->CopySrcFrom(j, node, j, compiler);
      } else if (!m0) {
        SCOperand* b = bound[sv->id];
        if (!b) continue;
        x->SetSrcOperand(j, b, compiler);
        // Offset and size come from the replacement node, not from the matched source; a size of 0
        // there leaves the size unset by this step.
        x->SetSrcOffset(j, node->GetSrcOffset(j));
        if (node->GetSrcSize(j)) x->SetSrcSize(j, node->GetSrcSize(j));
        AddUse(x, j, x->GetSrcOperand(j));
      } else {
        const SCInst* e = matched[m0->id];
        const auto k = static_cast<uint32_t>(info->modifierSources.data[j]);
        // k counts sources in pattern order. If the node matched swapped, pattern source 0 is the
        // program's source 1.
        const uint32_t ei = (k < 2 && BitVectorTest(commuted, static_cast<uint32_t>(m0->id))) ? 1 - k : k;
        if (!e || ei >= e->SrcCount() || !e->GetSrcOperand(ei)) continue;
        x->CopySrcFrom(j, e, ei, compiler);
        AddUse(x, j, x->GetSrcOperand(j));
        const PeepholeVarInfo* mv = VarOf(m0->GetSrcOperand(k));
        if (mv && (mv->flags & kVarCopyMods)) {
          // Two negations cancel, while an absolute value on either side is kept.
          x->SetSrcNeg(j, e->GetSrcNeg(ei) != node->GetSrcNeg(j));
          x->SetSrcAbs(j, e->GetSrcAbs(ei) || node->GetSrcAbs(j));
          x->FoldSrcModifiersIntoImmed(j, compiler);
        }
      }
      const SCOperand* now = x->GetSrcOperand(j);
      // A register without a definer counts as varying between lanes; an instruction with
      // immediates alone stays uniform.
      if (IsRegister(now) && (!now->definer || !(now->definer->flags & kSCInstUniform))) allUniform = false;
    }
    if (allUniform || !ProducesPerLaneValue(x)) x->flags |= kSCInstUniform;
  }
  FlushPending(root, root->flags & kSCInstIrFloatFlag);
  ReplaceResultlessRoot(best, root);
  // The hook runs after the new instructions are in their blocks, since PhiPhiMergeHook unlinks
  // its phi and inserts it elsewhere. It runs before RemoveDead because hooks such as SbufLoadHook
  // still read fields of the matched root.
  p->ReplaceHook(best);
  ++appliedCount;
  for (uint32_t r = 0; r < p->replaceCount; ++r) {
    SCInst* x = matched[p->replaceNodes[r]->id];
    if (!x) continue;
    Push(&revisit, x);
    PropagateResults(x, round);
  }
  RemoveDead(best);
  // By now the realised benefit is final, but matched instructions may already be unlinked from
  // their blocks.
  if (observer) observer(observerUser, this, best);
}

// A root without a register result (a branch) has nothing a replacement can
// take over, so it would stay beside its replacement: the last new
// instruction stands in for it, taking its pin, and the root goes.
void PeepholeOptimizer::ReplaceResultlessRoot(const PeepholeMatch& best, SCInst* root) {
  for (uint32_t i = 0; i < root->DstCount(); ++i) {
    if (IsRegister(root->GetDstOperand(i))) return;
  }
  const PeepholePattern* p = best.pattern;
  SCInst* last = p->replaceCount ? matched[p->replaceNodes[p->replaceCount - 1]->id] : nullptr;
  if (!last) return;
  // The pin has to move before the root is queued as dead, because RemoveDead keeps a pinned
  // instruction.
  if (cfg->IsPinned(root)) {
    cfg->Unpin(root);
    cfg->Pin(last);
  }
  Push(&dead, root);
}

void PeepholeOptimizer::RemoveDead(PeepholeMatch& best) {
  while (dead.size) {
    auto* d = reinterpret_cast<SCInst*>(ArenaVectorPop(&dead));
    // An instruction can be queued more than once, for several results or by several readers; a
    // repeat after its removal ends here.
    if (!d || (d->flags & kSCInstRemoved) || !d->block || d->Class() == SCClass::OperandTable) continue;
    if (HasUsedDestination(d) || cfg->IsPinned(d)) continue;
    for (uint32_t i = 0; i < d->SrcCount(); ++i) {
      SCOperand* s = d->GetSrcOperand(i);
      if (!IsRegister(s)) continue;
      // The use is released before the definer is queued, so the definer's count is current when
      // it is popped. Whole chains of unused instructions go this way.
      RemoveUse(d, i);
      Push(&dead, s->definer);
    }
    SCBlockUnlink(d);
    // Apply subtracted the cost of the new instructions, so removing two of cost 1 in favour of
    // one of cost 1 ends at 1.
    best.realisedBenefit += PeepholeInstCost(d);
  }
}

void PeepholeOptimizer::PropagateResults(SCInst* inst, uint32_t round) {
  // Without this option the readers of a new result are neither rewritten nor queued again.
  if (!compiler->IsOption(Option::ConvertIfs)) return;
  workStack.size = 0;
  Push(&workStack, inst);
  while (workStack.size) {
    auto* n = reinterpret_cast<SCInst*>(ArenaVectorPop(&workStack));
    for (uint32_t di = 0; di < n->DstCount(); ++di) {
      SCOperand* o = n->GetDstOperand(di);
      PeepholeUseRecord* r = UsesOf(o);
      if (!r) continue;
      const int32_t u = n->opcode == SCOpcode::phi ? n->UniqueSrcIndex() : -1;
      // Walking from the tail towards the head means that uses appended by AddUse during the walk
      // are not visited.
      for (PeepholeUse* use = r->tail; use;) {
        PeepholeUse* prev = use->prev;
        SCInst* user = use->user;
        const uint32_t pos = use->src;
        if (user->GetSrcOperand(pos) == o && !(user->flags & kSCInstRemoved)) {
          bool rewritten = user->PropagateCopyToSrc(pos, compiler);
          if (!rewritten && u >= 0) {
            // A phi whose sources are all one value adds nothing, so its reader takes that source
            // directly; UniqueSrcIndex is negative when there is no such source.
            user->CopySrcFrom(pos, n, static_cast<uint32_t>(u), compiler);
            rewritten = true;
          }
          if (rewritten) {
            // The entry leaves o's list; the new source gets one.
            RemoveUse(user, pos);
            AddUse(user, pos, user->GetSrcOperand(pos));
            if (r->count == 0) Push(&dead, n);
            // The rewritten user may now pass a copy on itself, so its own readers are examined
            // too.
            Push(&workStack, user);
          }
          const bool seen = user->id >= 0 && static_cast<uint32_t>(user->id) < instructionCount &&
                            BitVectorTest(visited, static_cast<uint32_t>(user->id));
          const bool outside = user->id < 0 || static_cast<uint32_t>(user->id) >= instructionCount;
          // In round 0 a user the sweep has not reached yet is left to the sweep. Any other user
          // is queued, even if its source was not rewritten, since its definer has changed.
          if (round > 0 || outside || seen) Push(&revisit, user);
        }
        use = prev;
      }
    }
  }
}

namespace {
PeepholeObserver applicationLog = nullptr;
void* applicationLogUser = nullptr;
}  // namespace

// The setting holds for later runs of the pass until it is replaced; a null log turns it off.
void SetPeepholeApplicationLog(PeepholeObserver log, void* user) {
  applicationLog = log;
  applicationLogUser = user;
}

// False means there was no control flow graph or no pattern table to work with. True means the
// pass ran, whatever Run itself returned.
bool RunPeepholePass(Compiler* compiler) {
  if (!compiler->scCfg || !compiler->peepholeTable || !compiler->peepholeTable->buckets) return false;
  auto* optimizer = ArenaMake<PeepholeOptimizer>(compiler->arenas[2], compiler);
  if (applicationLog) optimizer->SetObserver(applicationLog, applicationLogUser);
  optimizer->Run();
  return true;
}

}  // namespace orv::sc

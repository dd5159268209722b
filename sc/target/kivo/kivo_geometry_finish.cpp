// Classifies a geometry shader before machine assembly: whether the
// hardware may run it in one of its fixed forms (a vertex per input, or a
// quad per input point) and, when not, why (the fallback reasons). The
// vertex groups are read back from the chain of emits and ring exports that
// ends in the memory export; two vertices are equivalent when their exports
// compute the same function of their own input vertex.
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindSmb = 63;
constexpr uint32_t kKindTpl = 71;
// The largest form accepted below has four vertices, so five groups are enough to prove a
// mismatch; a sixth emit ends the walk with kReasonPrimitive.
constexpr uint32_t kMaxGroups = 5;
// Pairs the equivalence test may compare before it gives up: shared
// subexpressions are walked once per path, which a DAG makes exponential.
constexpr uint32_t kChainWorkBudget = 1u << 14;

// Fallback reasons.
constexpr uint32_t kReasonBranches = 0x1;
// Reasons are independent bits and several may be set together. Any one of them leaves the mode at
// 0.
constexpr uint32_t kReasonChainShape = 0x2;
constexpr uint32_t kReasonPrimitive = 0x4;
constexpr uint32_t kReasonGroupsDiffer = 0x10;
constexpr uint32_t kReasonTooManyInputs = 0x20;
constexpr uint32_t kReasonEmitLimit = 0x40;
constexpr uint32_t kReasonStageFlag = 0x80;
constexpr uint32_t kReasonFlag25 = 0x100;
// Set when one fetch is used both as a vertex's own input and as a value common to several
// vertices (mark 3).
constexpr uint32_t kReasonSharedInput = 0x200;
constexpr uint32_t kReasonManyExports = 0x400;
constexpr uint32_t kReasonNoSingleStream = 0x80000;

bool IsInputFetch(const IRInst* inst) { return inst->info && inst->info->Has(OpProp::IsVertexFetch); }
bool HasSources(const IRInst* inst) { return inst->sourceCount > 0; }
// Ring exports keep the link to the previous chain element in their last source, and partial
// writes keep the value they build on there. Null when there are no sources.
IRInst* LastSourceDef(const IRInst* inst) {
  return inst->sourceCount > 0 ? inst->GetSourceInst(static_cast<uint32_t>(inst->sourceCount)) : nullptr;
}
uint32_t SourceLimit(const IRInst* inst) {
  const int32_t n = inst->NumSources();
  return static_cast<uint32_t>(n > 0 ? n : inst->sourceCount);
}

// Selectors of source i that channel c of the result depends on, by the
// opcode's class.
void SelectorsFor(const IRInst* inst, uint32_t i, uint32_t c, const CFG* cfg, std::vector<uint32_t>* out) {
  uint32_t sel[4];
  for (uint32_t k = 0; k < 4; ++k) sel[k] = inst->GetOperandSwizzleByte(i, k);
  int32_t k = inst->info->classCode;
  // Classes 25 and 26 are mixed: source 1 goes by the channels actually read, as in 23 and 24, and
  // the other sources go channel by channel, as in class 0.
  if (k == 25) k = i == 1 ? 23 : 0;
  if (k == 26) k = i == 1 ? 24 : 0;
  auto push = [&](std::initializer_list<uint32_t> positions) {
    for (uint32_t p : positions) out->push_back(sel[p]);
  };
  switch (k) {
    case 0: case 12: case 18: push({c}); break;
    case 1:
      if (i == 1) push({3});
      else if (i == 2) push({0});
      else if (i == 3) push({2});
      break;
    case 2: push({0, 1, 3}); break;
    case 3: if (i == 3) push({2}); else push({0, 1}); break;
    case 4: push({0, 1, 2}); break;
    // These classes add no selector, so the walk does not follow their sources here.
    case 6: case 10: case 11: break;
    case 7: if (i >= 3) push({3}); else push({0, 1, 2}); break;
    case 9: case 20: case 21: case 22: case 23: case 24: case 27: {
      // Asked with the whole write mask instead of channel c alone, so the answer covers what the
      // instruction reads for its full result.
      const uint32_t read = SourceChannelsRead(inst, i, cfg, inst->GetWriteMask());
      for (uint32_t p = 0; p < 4; ++p)
        if (ChannelByte(read, p)) push({p});
      break;
    }
    case 13: if (i == 2) push({0}); else push({c}); break;
    case 14: if (i == 1 || i == 3) push({c}); else if (i == 2) push({0}); break;
    case 17: if (i == 2) push({0, 1}); else push({c}); break;
    case 19: {
      const bool flagged = inst->info->Has(OpProp::HasGradients) && inst->Opcode() != 0;
      if (flagged && i == 1) push({0, 1, 2});
      else if (flagged && i == 2) push({0});
      else push({c});
      break;
    }
    // A class without a rule counts as depending on all four positions, which can only make the
    // comparison stricter.
    default: push({0, 1, 2, 3}); break;
  }
}

struct ChainWalk {
  CFG* cfg;
  Compiler* c;
  HwLimits* chip;
  GeometryInputMarks* marks;
};

}  // namespace

// An unmarked fetch answers 0. Mark 1 means it was matched as a vertex's own input, 2 that the
// same fetch serves several vertices, and 3 that both happened.
uint8_t GeometryInputMarks::Get(const IRInst* inst) const {
  const auto found = words.find(inst);
  return found == words.end() ? 0 : found->second;
}

void GeometryInputMarks::Set(const IRInst* inst, uint8_t v) { words[inst] = v; }

// Walks back through moves and partial writes to the instruction that computes the channel. For
// example, channel 0 of a move whose swizzle byte 0 is 2 continues as channel 2 of the move's
// source. Returns null, with outChannel untouched, when a selector is above 3 or the chain ends
// first.
IRInst* FindChannelDefinition(uint32_t channel, IRInst* inst, uint32_t* outChannel) {
  uint32_t c = channel;
  // Each step goes to an earlier definition; a damaged cycle ends at the
  // bound instead of looping.
  for (uint32_t steps = 0; inst && c < 4 && steps < (1u << 20); ++steps) {
    if (!WritesChannel(inst, c)) {
      // An instruction that leaves the channel unwritten passes it through from its last source
      // only if it carries this flag; otherwise the channel has no definition to find.
      if (!(inst->flags[0] & kInstPredicateLast)) return nullptr;
      inst = LastSourceDef(inst);
      continue;
    }
    if (!inst->info || !inst->info->Has(OpProp::IsMove)) {
      *outChannel = c;
      return inst;
    }
    // The swizzle has to be read before inst advances, because it belongs to the move and not to
    // its source.
    c = inst->GetOperandSwizzleByte(1, c);
    inst = inst->GetSourceInst(1);
  }
  return nullptr;
}

void PushSourceChannelDefinitions(IRInst* inst, std::vector<std::pair<IRInst*, uint32_t>>* list, uint32_t i,
                                  uint32_t c, CFG* cfg) {
  IRInst* def = inst->GetSourceInst(i);
  const uint32_t kind = OperandKind(inst, i);
  // Operands of these two kinds are not followed by channel: the defining instruction itself is
  // queued, under channel 0.
  if (kind == kKindSmb || kind == kKindTpl) {
    if (def) list->emplace_back(def, 0);
    return;
  }
  std::vector<uint32_t> selectors;
  SelectorsFor(inst, i, c, cfg, &selectors);
  for (uint32_t s : selectors) {
    uint32_t out = 0;
    if (IRInst* found = FindChannelDefinition(s, def, &out)) list->emplace_back(found, out);
  }
}

// Depth-first search from the exported value (source 1) only, so the chain link to earlier exports
// is not entered. The hit is a load of fixed register 0 that writes channel 2. The seen set ends
// cycles through phis.
bool SourceReachesFixedInput(Compiler*, IRInst* inst) {
  if (!inst || inst->sourceCount < 1) return false;
  std::unordered_set<const IRInst*> seen;
  std::vector<IRInst*> stack;
  if (IRInst* first = inst->GetSourceInst(1)) stack.push_back(first);
  while (!stack.empty()) {
    IRInst* d = stack.back();
    stack.pop_back();
    if (!seen.insert(d).second) continue;
    if (!HasSources(d)) {
      if (d->Opcode() == IrOp::IrLoadTemp && (d->flags[0] & kInstFixedDest) && d->ops[0].number == 0 &&
          WritesChannel(d, 2))
        return true;
      continue;
    }
    for (int32_t k = 1; k <= d->sourceCount; ++k)
      if (IRInst* s = d->GetSourceInst(static_cast<uint32_t>(k))) stack.push_back(s);
  }
  return false;
}

// Records that each fetch below inst feeds more than one vertex. The walk stops at a fetch, so the
// fetches behind its address are not marked.
void MarkInputUses(Compiler*, IRInst* inst, GeometryInputMarks* marks) {
  if (!inst) return;
  std::unordered_set<const IRInst*> seen;
  std::vector<IRInst*> stack{inst};
  while (!stack.empty()) {
    IRInst* d = stack.back();
    stack.pop_back();
    if (!seen.insert(d).second) continue;
    if (IsInputFetch(d) && HasSources(d)) {
      const uint8_t m = marks->Get(d);
      // An unmarked fetch becomes 2 and a 2 stays; a fetch already matched as a vertex's own input
      // (1) becomes 3, which ScanMarkedInputs rejects.
      marks->Set(d, m == 0 || m == 2 ? 2 : 3);
      continue;
    }
    for (int32_t k = 1; k <= d->sourceCount; ++k)
      if (IRInst* s = d->GetSourceInst(static_cast<uint32_t>(k))) stack.push_back(s);
  }
}

// Turns the marks into a bit per entry of cfg->inputInsts: an input at index 5 with mark 2 sets
// 0x20. Bits are only added to the queue, and those set before a reason is returned stay there.
uint32_t ScanMarkedInputs(uint32_t* queue, Compiler* c, const GeometryInputMarks& marks) {
  const ArenaVector* list = c && c->cfg ? c->cfg->inputInsts : nullptr;
  if (!list || list->size == 0) return 0;
  // The queue is one 32-bit word, so a 33rd input would have no bit and the shift would be out of
  // range.
  if (list->size > 32) return kReasonTooManyInputs;
  for (uint32_t i = 0; i < list->size; ++i) {
    const auto* input = reinterpret_cast<const IRInst*>(list->data[i]);
    if (!PlacedInBlock(input)) continue;
    const uint8_t m = marks.Get(input);
    if (m == 3) return kReasonSharedInput;
    if (m == 2) *queue |= 1u << i;
  }
  return 0;
}

namespace {

// An input fetch of the vertex `vertex`: its address reads the system
// register of that vertex with the chip's swizzle for it.
bool ReadsVertex(IRInst* fetch, int32_t vertex, HwLimits* chip) {
  uint32_t expected = 0;
  chip->GetSwizzleForIndex(&expected, vertex, 0);
  // Both the swizzle and the register must match, since vertices may share a register and differ
  // only in the channel that holds their index.
  if (!SwizzlesCompatible(fetch->GetOperandSwizzle(1), expected)) return false;
  const IRInst* address = fetch->GetSourceInst(1);
  return address && address->ops[0].number == chip->GetChannelDefault(vertex, fetch->block);
}

}  // namespace

// Compares the values exported by g (for vertex a) and o (for vertex b) by walking both expression
// trees in step. The two stacks are pushed in the same order, so the tops correspond. Marks are
// updated along the way, even if the answer turns out to be false.
bool ExportChainsEquivalent(IRInst* g, int32_t a, IRInst* o, int32_t b, HwLimits* chip, Compiler* c,
                            GeometryInputMarks* marks) {
  using Side = std::vector<std::pair<IRInst*, uint32_t>>;
  Side left, right;
  CFG* cfg = c->cfg;
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t out = 0;
    if (WritesChannel(g, k))
      if (IRInst* d = FindChannelDefinition(k, g->GetSourceInst(1), &out)) left.emplace_back(d, out);
    if (WritesChannel(o, k))
      if (IRInst* d = FindChannelDefinition(k, o->GetSourceInst(1), &out)) right.emplace_back(d, out);
  }
  uint32_t work = 0;
  while (!left.empty() && !right.empty()) {
    // Running out of budget answers "not equivalent", which costs the shader its fixed form but
    // never accepts an unproven pair.
    if (++work > kChainWorkBudget) return false;
    const auto [l, cl] = left.back();
    const auto [r, cr] = right.back();
    left.pop_back();
    right.pop_back();
    if (l->Opcode() != r->Opcode()) return false;
    if (IsInputFetch(l) && HasSources(l)) {
      if (cl != cr) return false;
      // Both vertices read the very same fetch, so its value does not depend on the vertex and it
      // is marked as common.
      if (l == r) {
        const uint8_t m = marks->Get(l);
        marks->Set(l, m == 0 || m == 2 ? 2 : 3);
        continue;
      }
      // Two different fetches agree only if each reads the vertex its own side stands for.
      if (!ReadsVertex(l, a, chip) || !ReadsVertex(r, b, chip)) return false;
      for (IRInst* side : {l, r}) {
        const uint8_t m = marks->Get(side);
        marks->Set(side, m == 0 ? 1 : m == 2 ? 3 : m);
      }
      continue;
    }
    // An identical subtree needs no comparison, but the fetches under it still have to be marked
    // as common to both vertices.
    if (l == r && cl == cr) {
      MarkInputUses(c, l, marks);
      continue;
    }
    if (HasSources(l)) {
      const uint32_t n = SourceLimit(l);
      for (uint32_t i = 1; i <= n && i < 6; ++i) {
        PushSourceChannelDefinitions(l, &left, i, cl, cfg);
        PushSourceChannelDefinitions(r, &right, i, cr, cfg);
      }
      continue;
    }
    // Leaves match only as constants with equal words for the channel: channel 2 compares words 17
    // and 18. The limit of 3 keeps the index within the four channels.
    if (!IsConstDef(l) || !IsConstDef(r) || cl > 3 || cr > 3) return false;
    if (l->OpWord(13 + 2 * cl) != r->OpWord(13 + 2 * cr) || l->OpWord(14 + 2 * cl) != r->OpWord(14 + 2 * cr))
      return false;
  }
  return true;
}

void Kivo::FinishGeometryShader(CFG* cfg, Compiler* c) {
  if (!cfg || !c || cfg->stage != 2) return;
  const GeometryClassification g =
      ClassifyGeometryShader(this, cfg, c, HasStageModeFlag(c), cfg->TestFlag(28) ? GetRingItemSize(c) : 0);
  geometryWord = static_cast<int32_t>(g.reasons);
  geometryFlags = static_cast<int32_t>(g.mode);
}

// Collects reasons first and settles a mode only if none was found. Both stay 0 when there is no
// memory export and nothing else objected.
GeometryClassification ClassifyGeometryShader(HwLimits* chip, CFG* cfg, Compiler* c, bool stageModeFlag,
                                              int32_t singleStream) {
  uint32_t reasons = 0;
  uint32_t mode = 0;
  auto finish = [&] { return GeometryClassification{reasons, mode}; };
  if (cfg->HasBranches() || cfg->TestFlag(24)) reasons |= kReasonBranches;
  if (cfg->TestFlag(22) && !stageModeFlag) reasons |= kReasonStageFlag;
  if (cfg->TestFlag(25)) reasons |= kReasonFlag25;
  int32_t exportTotal = chip->GetExportCount();
  if (cfg->TestFlag(28)) {
    const int32_t s = singleStream;
    if (s == -1) {
      reasons |= kReasonNoSingleStream;
      return finish();
    }
    exportTotal = chip->GetStreamExportCount(s, c);
  }
  if (exportTotal > 16) reasons |= kReasonManyExports;
  IRInst* m = cfg->FindMemoryExport();
  if (!m) return finish();

  // The vertex groups, the last emitted first.
  std::vector<std::vector<IRInst*>> groups;
  std::unordered_set<const IRInst*> seen;
  // Walks from the memory export towards the start of the program, so groups[0] is the last vertex
  // and the exports met after an emit belong to that emit. The seen set ends a cyclic chain.
  for (IRInst* at = m->GetSourceInst(1); at && HasSources(at) && seen.insert(at).second;) {
    const uint32_t op = at->Opcode();
    if (op == IrOp::IrEmit) {
      if (groups.size() == kMaxGroups) {
        reasons |= kReasonPrimitive;
        break;
      }
      groups.emplace_back();
      at = at->GetSourceInst(1);
    } else if (op == IrOp::IrExportRing) {
      // A vertex written with no emit after it sends nothing.
      if (groups.empty()) reasons |= kReasonChainShape;
      else groups.back().push_back(at);
      at = LastSourceDef(at);
    } else if (op == IrOp::IrPhi) {
      // A phi ends the walk without a reason of its own; the groups found so far are judged by
      // their count below.
      break;
    } else {
      reasons |= kReasonChainShape;
      // The shape is already refused, but the walk goes on so that the groups and the remaining
      // reasons are still worked out.
      at = op == IrOp::IrCut ? at->GetSourceInst(1) : LastSourceDef(at);
    }
  }

  const int32_t out = cfg->streamTopology[0];
  const size_t count = groups.size();
  bool single = false;
  bool flag = false;
  GeometryInputMarks marks;
  switch (cfg->inputPrimitive) {
    case 0:
      if (count == 1 && out == 0) {
        single = true;
      } else if (count == 4 && out == 2) {
        for (const auto& group : groups)
          for (IRInst* e : group) flag = flag || SourceReachesFixedInput(c, e);
        // With flag 19 set, the quad form is kept only if the loop count is at most 1, flag 18 is
        // clear and flag 26 is set.
        if (cfg->TestFlag(19) && (cfg->geometryLoopCount > 1 || cfg->TestFlag(18) || !cfg->TestFlag(26)))
          reasons |= kReasonEmitLimit;
        // Gives 0x18 when there are no output streams and no export reaches the fixed input,
        // otherwise 8. This path returns here, so the four groups are not compared with each
        // other.
        if (reasons == 0) mode = 8 | (!chip->UsesOutputStreams(c) && !flag ? 0x10 : 0);
        return finish();
      } else {
        reasons |= kReasonPrimitive;
      }
      break;
    case 1:
      if (out != 1 || count != 2) reasons |= kReasonPrimitive;
      break;
    case 2:
      if (out != 2 || count != 3) reasons |= kReasonPrimitive;
      break;
    default:
      reasons |= kReasonPrimitive;
      break;
  }
  // Only these two reasons stop the work; the others let the comparison run and add its findings.
  // Past this point there are one to three groups.
  if (reasons & (kReasonBranches | kReasonPrimitive)) return finish();

  // Groups run backwards, so group j stands for vertex last - j: with three vertices, group 0 is
  // vertex 2, group 1 is vertex 1 and group 2 is vertex 0.
  const auto last = static_cast<int32_t>(count) - 1;
  for (size_t x = 0; x < (count ? groups[0].size() : 0) && !(reasons & kReasonGroupsDiffer); ++x) {
    IRInst* h = groups[0][x];
    for (size_t j = 1; j < count && !(reasons & kReasonGroupsDiffer); ++j) {
      IRInst* t = nullptr;
      // Exports are paired by ring slot and write mask, not by position, so vertices may write
      // their outputs in a different order. Groups of unequal size leave t null and count as
      // different.
      if (groups[j].size() == groups[0].size() && !groups[j].empty())
        for (IRInst* e : groups[j])
          if (e->OpWord(kWordExportRingSlot) == h->OpWord(kWordExportRingSlot) &&
              e->GetWriteMask() == h->GetWriteMask()) {
            t = e;
            break;
          }
      if (!t) {
        reasons |= kReasonGroupsDiffer;
        break;
      }
      // Both vertices export the same value, so there is nothing to compare, but its fetches must
      // be marked as common.
      if (t->GetSourceInst(1) == h->GetSourceInst(1)) {
        MarkInputUses(c, h->GetSourceInst(1), &marks);
      } else if (!ExportChainsEquivalent(h, last, t, last - static_cast<int32_t>(j), chip, c, &marks)) {
        reasons |= kReasonGroupsDiffer;
      }
    }
    flag = flag || SourceReachesFixedInput(c, h);
  }
  // Must follow the loop above, which fills the marks. The bits land in the chip's deferredBits,
  // which choose the mode below.
  reasons |= ScanMarkedInputs(&chip->deferredBits, c, marks);
  if (cfg->TestFlag(19)) reasons |= kReasonEmitLimit;
  if (reasons) return finish();
  // A lone vertex has no other to share inputs with, so the bits are cleared and the mode is
  // always 2.
  if (single) chip->deferredBits = 0;
  // Mode 4 means at least one input is common to several vertices; mode 2 means none is.
  mode = chip->deferredBits ? 4 : 2;
  if (mode == 2 && !flag && !chip->UsesOutputStreams(c)) {
    bool special = false;
    // The scan stops at 48 entries even if exportCount is larger. One export of these kinds is
    // enough to withhold bit 0x10.
    for (int32_t i = 0; i < chip->exportCount && i < 48; ++i)
      special = special || chip->exports[i].kind == 1 || chip->exports[i].kind == 17 || chip->exports[i].kind == 18;
    if (!special) mode |= 0x10;
  }
  // Added to either mode, so a shader with mode 2 and both extra bits ends as 0x32. The quad form
  // returned earlier and does not get this bit.
  if (chip->GetOutputFlag()) mode |= 0x20;
  return finish();
}

}  // namespace orv::sc

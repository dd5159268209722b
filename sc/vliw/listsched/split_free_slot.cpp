// Filling a free slot with one term of a dot product: the model peels a
// product (or product plus addend) off the instruction into the open group,
// and the instruction is rebuilt as the shorter form that adds that term.
// Every rewrite completes or leaves the instruction as it was.
#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"

namespace orv::sc {

namespace {

// Each split makes the instruction shorter, so the splits of a shader end
// by themselves; the limit only bounds a pathological shader.
constexpr int32_t kSplitLimit = 1 << 20;

// What a dot product becomes once the term the model peeled off is read
// through its operand 3.
struct DotRebuild {
  uint32_t from;       // the instruction's opcode
  uint32_t term;       // the opcode of the peeled term
  uint32_t to;         // the rebuilt opcode
  bool perChannel;     // the rebuilt opcode reads its sources per channel
};

constexpr std::array<DotRebuild, 4> kDotRebuilds = {{
    {IrOp::IrDot3, IrOp::IrMulFloat, IrOp::IrDot2Add, false},
    {IrOp::IrDot4, IrOp::IrMulFloat, IrOp::IrDp3Add, false},
    {IrOp::IrDot2Add, IrOp::IrMulAddFloat, IrOp::IrMulAddFloat, true},
    {IrOp::IrDp3Add, IrOp::IrMulAddFloat, IrOp::IrDot2Add, false},
}};

// The highest product position of each rebuilt form's operands 1 and 2.
int32_t TopTerm(uint32_t op) {
  switch (op) {
    case IrOp::IrDot4: return 3;
    case IrOp::IrDot3:
    case IrOp::IrDp3Add: return 2;
    default: return 1;
  }
}

const DotRebuild* FindRebuild(uint32_t from, uint32_t term) {
  for (const DotRebuild& r : kDotRebuilds)
    if (r.from == from && r.term == term) return &r;
  return nullptr;
}

constexpr uint32_t kAddendOperand = 3;

}  // namespace

ListNode* IRListScheduler::SplitIntoFreeSlot(ListNode* n, int32_t) {
  if (!n || !n->inst || splitCount >= kSplitLimit) return nullptr;
  IRInst* inst = n->inst;
  bool readsCache = false;
  for (int32_t i = 1; i <= inst->sourceCount; ++i)
    if (WritesConstCacheReg(inst->GetSourceInst(static_cast<uint32_t>(i)))) readsCache = true;
  if (readsCache && !ConstantCacheFits(n)) return nullptr;
  // The eight-source forms (what the model's preparation leaves) and
  // anything else without a rebuild stay as they are.
  if (std::none_of(kDotRebuilds.begin(), kDotRebuilds.end(),
                   [&](const DotRebuild& r) { return r.from == inst->Opcode(); }))
    return nullptr;
  // The term reads the instruction's operands through their instructions.
  for (int32_t i = 1; i <= inst->NumSources(); ++i)
    if (!inst->GetSourceInst(static_cast<uint32_t>(i))) return nullptr;
  int32_t term = -1, q = -1;
  IRInst* x = resources->ExpandInstruction(inst, &term, &q);
  if (!x) return nullptr;
  const DotRebuild* rebuild = FindRebuild(inst->Opcode(), x->Opcode());
  const int32_t top = TopTerm(inst->Opcode());
  if (!rebuild || q < 0 || q > 3 || term < 0 || term > top) {
    x->DetachSources(compiler);
    return nullptr;
  }
  ++splitCount;
  const bool track = cfg->KeepsUseLists();
  // The term's sources are held like any instruction's.
  for (int32_t i = 1; i <= x->sourceCount; ++i) {
    IROperand* op = x->GetOperand(static_cast<uint32_t>(i));
    if (!op || !op->source) continue;
    IRInst* def = op->source;
    op->source = nullptr;
    x->SetSource(static_cast<uint32_t>(i), def, track, compiler);
    op = x->GetOperand(static_cast<uint32_t>(i));
    const IROperand* was = inst->GetOperand(static_cast<uint32_t>(i));
    op->number = was->number;
    op->kind = was->kind;
  }
  ListNode* xn = NewNode(x, n, n->readyCycle);
  xn->readyCycle = std::max(xn->readyCycle, cycle);

  resources->CountOut(n);
  // The highest term takes the place of the one peeled off.
  for (uint32_t s = 1; s <= 2; ++s) {
    const uint32_t swz = inst->GetOperandSwizzle(s);
    uint32_t moved = WithChannelByte(swz, static_cast<uint32_t>(term), ChannelByte(swz, static_cast<uint32_t>(top)));
    if (rebuild->perChannel) moved = ChannelByte(moved, 0) * 0x01010101u;
    inst->SetOperandSwizzle(s, moved);
  }
  // An addend the term now adds leaves the instruction with its edge.
  const bool hadAddend = inst->NumSources() >= static_cast<int32_t>(kAddendOperand);
  inst->ChangeOpcode(rebuild->to, compiler);
  if (hadAddend)
    for (ListEdge* e : std::vector<ListEdge*>(n->inEdges.begin(), n->inEdges.end()))
      if (e->kind == EdgeKind::Data && e->operand == static_cast<int32_t>(kAddendOperand)) {
        auto& in = n->inEdges;
        in.erase(std::find(in.begin(), in.end(), e));
        e->to = xn;
        xn->inEdges.push_back(e, edgeSlots);
        NoteLate(e);
        if (e->from->issueCycle < 0) {
          --n->pendingPreds;
          ++xn->pendingPreds;
        }
      }
  inst->SetSource(kAddendOperand, x, track, compiler);
  IROperand* read = inst->GetOperand(kAddendOperand);
  read->number = x->ops[0].number;
  read->kind = x->ops[0].kind;
  read->modifiers = 0;
  read->swizzle = static_cast<uint32_t>(q) * 0x01010101u;
  for (int32_t s = 1; s <= 2; ++s) AddSourceEdge(xn, s);
  NoteResult(n);

  uint8_t ch[4] = {};
  ch[q] = 1;
  const int32_t latency = EdgeLatency(x, inst, static_cast<int32_t>(kAddendOperand), EdgeKind::Data);
  AddDataEdge(xn, n, static_cast<int32_t>(kAddendOperand), 0, ch);
  xn->pendingUses[q] = 1;
  n->readyCycle = std::max(n->readyCycle, cycle + latency);
  n->unitGroup = resources->GetUnitGroup(inst);
  n->movableChannel = IsOn(Option::MovableChannels) && resources->NodeHasMovableChannel(n);
  resources->CountIn(n);
  return xn;
}

}  // namespace orv::sc

#include "sc/opt/peephole/chip_peepholes.h"

#include <bit>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/options.h"
#include "sc/core/simplify/output_shift_push.h"
#include "sc/core/use_list.h"
#include "sc/opt/peephole/add_mul_chains.h"
#include "sc/opt/peephole/commutative.h"
#include "sc/opt/peephole/copy_propagation.h"
#include "sc/opt/peephole/early_placement.h"
#include "sc/opt/peephole/merge_chains.h"
#include "sc/opt/peephole/move_peepholes.h"
#include "sc/opt/peephole/rewrite_services.h"

namespace orv::sc {

namespace {

// Register kinds of literal indices and of constant-cache results.
constexpr uint32_t kKindLiteral = 13;
constexpr uint32_t kKindEncodedLiteral = 55;
constexpr uint32_t kKindConstCache = 73;
constexpr uint32_t kKindCb = 65;
constexpr uint32_t kFloatOne = 0x3f800000u;
constexpr uint32_t kSignBit = 0x80000000u;

// The constant slot the index names; false when it is unknown or outside
// the buffer (negative, huge, or a float's bits).
bool ConstantSlot(const IRInst* load, const HwLimits* chip, int32_t* slot) {
  const IRInst* x = load->GetSourceInst(2);
  const int32_t s = ReplicatedSelector(load->GetOperandSwizzle(2));
  if (!x || s < 0 || s > 3 || !HasConstComponent(x, static_cast<uint32_t>(s))) return false;
  const uint32_t kind = ResultKind(x);
  if (kind != kKindLiteral && kind != kKindEncodedLiteral) return false;
  const uint32_t bits = GetConstComponent(x, static_cast<uint32_t>(s));
  int64_t c = 0;
  if (kind == kKindLiteral) {
    c = static_cast<int32_t>(bits);
  } else if (bits == kFloatOne) {
    c = 1;
  } else if ((bits & ~kSignBit) != 0) {
    c = bits;
  }
  const int32_t size = const_cast<HwLimits*>(chip)->GetConstBufferSize();
  if (c < 0 || c >= size) return false;
  *slot = static_cast<int32_t>(c);
  return true;
}

void MakeProjection(IRInst* p, IRInst* buffer, int32_t slot, uint32_t resource, CFG* cfg) {
  p->ops[0].number = p->id;
  p->ops[0].kind = kKindConstCache;
  p->regInfoWord = static_cast<uint32_t>(slot);
  p->OpWord(kWordConstBuffer) = resource;
  if (p->GetSourceInst(1) != buffer) p->LinkOperandTo(1, buffer, cfg);
}

bool Live(const IRInst* inst) { return inst && (inst->flags[0] & kInstInBlock); }

// The all-bits compares and the float compares they become.
struct CompareRow {
  IrOp allBits;
  IrOp floatForm;
};
constexpr CompareRow kFloatCompares[] = {
    {IrOp::IrSetE_Dx10, IrOp::IrSetEFloat},
    {IrOp::IrSetGTDx10, IrOp::IrSetGTFloat},
    {IrOp::IrSetGE_Dx10, IrOp::IrSetGEFloat},
    {IrOp::IrSetNE_Dx10, IrOp::IrSetNEFloat},
};
const CompareRow* FloatCompareOf(uint32_t opcode) {
  for (const CompareRow& row : kFloatCompares)
    if (row.allBits == opcode) return &row;
  return nullptr;
}

// The distinct users on inst's use list; false when one is not live.
bool LiveUsers(const IRInst* inst, std::vector<IRInst*>* out) {
  out->clear();
  if (!inst->useList) return true;
  for (IRInst* u : UsersOf(inst)) {
    if (!Live(u)) return false;
    bool seen = false;
    for (IRInst* v : *out) seen = seen || v == u;
    if (!seen) out->push_back(u);
  }
  return true;
}

// The and masks inst's value with 1 in every channel it writes: the
// constant source read through the and's own swizzle. A constant on the
// left is moved to the right first.
bool MasksToOne(IRInst* a, const IRInst* inst) {
  if (a->Opcode() != IrOp::IrAndInt || HasPredicateOperand(a) || a->clamp || a->outputShift) return false;
  if (!IsConstDef(a->GetSourceInst(2)) || a->GetSourceInst(2) == inst) {
    if (!IsConstDef(a->GetSourceInst(1))) return false;
    SwapOperandRecords(a, 1, 2);
  }
  if (a->GetSourceInst(1) != inst || a->HasOperandModifier(1) || a->HasOperandModifier(2)) return false;
  const IRInst* k = a->GetSourceInst(2);
  for (uint32_t c = 0; c < 4; ++c) {
    if (ChannelByte(a->GetWriteMask(), c) != kMaskWrite) continue;
    const uint32_t sel = a->GetOperandSwizzleByte(2, c);
    if (sel > 3 || !HasConstComponent(k, sel) || GetConstComponent(k, sel) != 1) return false;
  }
  return true;
}

bool IsPlainConversion(const IRInst* cv, const IRInst* a) {
  const uint32_t op = cv->Opcode();
  return (op == IrOp::IrInt2F || op == IrOp::IrUInt2F) && !HasPredicateOperand(cv) && !cv->outputShift &&
         cv->GetSourceInst(1) == a && !cv->HasOperandModifier(1);
}

// The first fixed source of u reading def; 0 when none does.
uint32_t FirstSourceReading(const IRInst* u, const IRInst* def) {
  const int32_t fixed = FixedSources(u);
  for (int32_t i = 1; i <= fixed; ++i)
    if (u->GetSourceInst(static_cast<uint32_t>(i)) == def) return static_cast<uint32_t>(i);
  return 0;
}

}  // namespace

bool FoldDx10CompareToFloat(IRInst* inst, CFG* cfg) {
  const CompareRow* row = FloatCompareOf(inst->Opcode());
  if (!row || !cfg->KeepsUseLists()) return false;
  Compiler* compiler = cfg->compiler;
  std::vector<IRInst*> ands;
  if (!LiveUsers(inst, &ands) || ands.empty()) return false;
  struct Conversion {
    IRInst* inst;
    IRInst* source;  // the and it converts
  };
  std::vector<Conversion> conversions;
  std::vector<IRInst*> users;
  for (IRInst* a : ands) {
    if (!MasksToOne(a, inst)) return false;
    std::vector<IRInst*> cvs;
    if (!LiveUsers(a, &cvs)) return false;
    for (IRInst* cv : cvs) {
      if (!IsPlainConversion(cv, a) || !LiveUsers(cv, &users)) return false;
      // A conversion read as a predicate operand only stays (its user would
      // need a move of its own).
      for (IRInst* u : users)
        if (!FirstSourceReading(u, cv)) return false;
      conversions.push_back({cv, a});
    }
  }
  inst->SetOpcodeInfo(row->floatForm, compiler);
  for (auto c = conversions.rbegin(); c != conversions.rend(); ++c) {
    const uint32_t and1 = c->source->GetOperandSwizzle(1);
    const uint32_t conv1 = c->inst->GetOperandSwizzle(1);
    const bool lastChannel = OpcodeCapBit2(compiler, c->inst->Opcode());
    LiveUsers(c->inst, &users);
    for (auto u = users.rbegin(); u != users.rend(); ++u) {
      for (uint32_t i = FirstSourceReading(*u, c->inst); i; i = FirstSourceReading(*u, c->inst)) {
        uint32_t z = (*u)->GetOperandSwizzle(i);
        for (uint32_t p = 0; p < 4; ++p) {
          const uint32_t v = ChannelByte(z, p);
          if (v > 3) continue;
          const uint32_t cc = ChannelByte(conv1, lastChannel ? 3 : v);
          z = WithChannelByte(z, p, cc > 3 ? kSelectorUnused : ChannelByte(and1, cc));
        }
        (*u)->SetSource(i, inst, true, compiler);
        (*u)->SetOperandSwizzle(i, z);
      }
    }
  }
  return true;
}

bool LowerCbLoadToConstCache(IRInst* user, IRInst* load, CFG* cfg, bool split) {
  Compiler* compiler = cfg->compiler;
  if (!load || load->Opcode() != IrOp::IrCbLoad || !(load->flags[0] & kInstInBlock) || !load->block ||
      HasPredicateOperand(load))
    return false;
  IRInst* buffer = load->GetSourceInst(1);
  int32_t slot = 0;
  if (!buffer || !compiler->chip || !ConstantSlot(load, compiler->chip, &slot)) return false;
  Block* block = load->block;
  // The read names its buffer in its constant-buffer word. A "cb" buffer
  // source is the buffer by its register number (the constant-file and
  // literal loads leave the load's fetch-resource word unset); a CF-index
  // load names its buffer in that word only.
  const uint32_t resource = ResultKind(buffer) == kKindCb ? static_cast<uint32_t>(buffer->ops[0].number)
                                                          : load->OpWord(kWordFetchResource);
  IRInst* projection = nullptr;
  if (buffer->Opcode() == IrOp::IrSetCFIndex) {
    projection = NewIRInst(IrOp::IrProjection, compiler);
    MakeProjection(projection, buffer, slot, resource, cfg);
    block->InsertBefore(load, projection);
    projection->flags[0] |= kInstInBlock;
    // The load reads the projection where it read the buffer; its index
    // is no longer read.
    ReleaseSource(load, 2, cfg);
    load->SetSource(1, nullptr, cfg->KeepsUseLists(), compiler);
    if (!cfg->KeepsUseLists()) --buffer->useCounter;
    load->ChangeOpcode(IrOp::IrMovFloat, compiler);
    IROperand* op = load->GetOperand(1);
    op->number = projection->id;
    op->kind = kKindConstCache;
    op->reg = nullptr;
    load->LinkOperandTo(1, projection, cfg);
    return true;
  }
  ReleaseSource(load, 2, cfg);
  load->ChangeOpcode(IrOp::IrProjection, compiler);
  load->sourceCount = 1;
  MakeProjection(load, buffer, slot, resource, cfg);
  projection = load;
  Block* userBlock = user ? user->block : nullptr;
  const bool stays = !userBlock || userBlock == block || (user && user->Opcode() == IrOp::IrPhi) ||
                     !load->HasSingleUse(cfg);
  if (!stays) {
    load->Unlink();
    userBlock->InsertAfterPhis(load);
    load->flags[0] |= kInstInBlock;
  }
  if (split && user) {
    for (int32_t j = 1; j <= user->sourceCount; ++j)
      if (user->GetSourceInst(static_cast<uint32_t>(j)) == projection) {
        SplitOffMove(user, static_cast<uint32_t>(j), projection, cfg);
        break;
      }
  }
  return true;
}

}  // namespace orv::sc

namespace orv::sc {

namespace {
constexpr uint32_t kKindKillResult = 36;
constexpr uint32_t kInstPinnedFlag = 0x8;
constexpr int32_t kKnHoistDepth = 2;
constexpr int32_t kKnMaxSources = 5;
}  // namespace

void HoistKnSources(IRInst* inst, CFG* cfg) {
  if (!inst || !(inst->flags[0] & kInstInBlock)) return;
  // A repeated test adds nothing to a kill; a channel someone reads stays.
  if (ResultKind(inst) == kKindKillResult && inst->HasNoUses(cfg)) MaskDuplicateChannels(inst);
  if (inst->sourceCount > kKnMaxSources) return;
  const int32_t mark = ++cfg->visitEpoch;
  // Sources first, then their users: each rises to just below its own
  // sources, so the kill ends as early as its inputs allow.
  std::vector<std::pair<IRInst*, int32_t>> stack{{inst, 0}};
  while (!stack.empty()) {
    auto [top, depth] = stack.back();
    bool pushed = false;
    if (depth < kKnHoistDepth) {
      for (int32_t k = 1; k <= top->sourceCount; ++k) {
        IRInst* h = top->GetSourceInst(static_cast<uint32_t>(k));
        if (!h || ResultKind(h) == kKindKillResult || WritesConstCacheReg(h) || h->visitMark == mark ||
            (h->flags[0] & kInstPinnedFlag) || h->sourceCount <= 0 || !(h->flags[0] & kInstInBlock))
          continue;
        h->visitMark = mark;
        stack.emplace_back(h, depth + 1);
        pushed = true;
      }
    }
    if (pushed) continue;
    top->visitMark = mark;
    HoistToEarliest(top, cfg);
    stack.pop_back();
  }
}

}  // namespace orv::sc

namespace orv::sc {

namespace {

constexpr uint32_t kKindCfIndex = 93;
constexpr uint32_t kRewriteAgain = 0x1, kRewriteChanged = 0x2, kRewriteMoveRequest = 0x4;
// The opcode rewrites settle within a few rounds; the bound guards a rule
// pair that would undo each other.
constexpr int kMaxRewriteRounds = 16;

bool IsMoveInst(const IRInst* i) { return i && i->info && i->info->Has(OpProp::IsMove); }

bool RewriteLoop(IRInst* user, uint32_t i, IRInst* inst, Compiler* compiler, bool* changed) {
  uint32_t r = 0;
  int rounds = 0;
  do {
    r = inst->info->Rewrite(user, static_cast<int32_t>(i), inst, compiler);
    *changed |= (r & kRewriteChanged) != 0;
  } while ((r & kRewriteAgain) && ++rounds < kMaxRewriteRounds && inst->info);
  return (r & kRewriteMoveRequest) != 0;
}

// A load from a buffer the constant cache serves; the lowering checks the
// index itself.
bool LowersToConstCache(const IRInst* inst, const HwLimits* chip) {
  const IRInst* b = inst->GetSourceInst(1);
  if (inst->Opcode() != IrOp::IrCbLoad || !b) return false;
  const uint32_t bk = ResultKind(b);
  return (bk == kKindCb && b->ops[0].number >= 0 &&
          b->ops[0].number < const_cast<HwLimits*>(chip)->GetConstBufferIdLimit()) ||
         bk == kKindCfIndex;
}

// A constant-cache value is read in its own block: a user elsewhere gets a
// copy of the read placed before it.
void CloneConstCacheReadForUser(IRInst* user, uint32_t i, IRInst* inst, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  IRInst* clone = CloneDetached(*inst, compiler, false);
  clone->flags[0] &= ~kInstTracked;
  clone->ops[0].number = clone->id;
  for (int32_t k = 1; k <= inst->sourceCount; ++k) {
    const auto at = static_cast<uint32_t>(k);
    IRInst* s = inst->GetSourceInst(at);
    clone->GetOperand(at)->source = nullptr;
    if (s) clone->LinkOperandTo(at, s, cfg);
  }
  user->block->InsertBefore(user, clone);
  clone->flags[0] |= kInstInBlock;
  RelinkSource(user, i, clone, cfg);
}

}  // namespace

void PeepholeAfterFold(IRInst* inst, CFG* cfg) {
  if (!inst || !(inst->flags[0] & kInstInBlock) || !inst->info) return;
  Compiler* compiler = cfg->compiler;
  inst->info->FoldWithKnown(inst, compiler);
  if (!(inst->flags[0] & kInstInBlock) || !inst->info) return;
  if (!compiler->UseHwDenormHandling() && compiler->IsOption(Option::FloatReassociation))
    ReassociateAddMulChains(inst, cfg);
  if (!(inst->flags[0] & kInstInBlock) || !inst->info) return;
  FindIdenticalCommutative(inst, cfg);
  if (!(inst->flags[0] & kInstInBlock)) return;
  FoldDx10CompareToFloat(inst, cfg);
}

bool FoldInstruction(IRInst* user, uint32_t i, IRInst* inst, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  HwLimits* chip = compiler->chip;
  bool changed = false;
  if (!inst || !inst->info || !chip) return false;
  if (inst->info->FoldAll(inst, compiler)) inst = InstAtUse(user, i, inst);
  if (!inst || !inst->info || !(inst->flags[0] & kInstInBlock)) return true;
  const bool moveRequest = RewriteLoop(user, i, inst, compiler, &changed);
  if (user) {
    // A rewrite may have relinked the operand.
    inst = InstAtUse(user, i, inst);
    if (!inst || !inst->info) return true;
  }
  if (user && !IsMoveInst(user) && FoldSwizzleIntoFetch(user, i, cfg)) changed = true;
  if (compiler->IsOption(Option::GenericPeepholes) && moveRequest) {
    if (IsMoveInst(inst)) {
      MergeWithPredicateSource(inst, cfg);
      changed = true;
    }
    const bool movesFolded = MovePeepholes(inst, cfg);
    if (movesFolded) {
      changed = true;
      inst = InstAtUse(user, i, inst);
      if (!inst || !inst->info) return true;
    }
    bool propagated = false;
    if (user && PropagateMoveIntoUse(user, i, inst, cfg, &propagated)) {
      changed = true;
      inst = InstAtUse(user, i, inst);
      if (!inst || !inst->info) return true;
    }
    // The move now computes: its opcode's rewrites get another look.
    if (movesFolded) {
      RewriteLoop(user, i, inst, compiler, &changed);
      if (user) inst = InstAtUse(user, i, inst);
      if (!inst || !inst->info) return true;
    }
  }
  if (compiler->IsOption(Option::FloatAddMulRewrites) && PushOutputShiftIntoSources(inst, compiler)) changed = true;
  if (compiler->IsOption(Option::MergeWithPredicateSource) && !compiler->IsOption(Option::SplitIntoScalar))
    changed |= MergeWithPredicateSource(inst, cfg);
  if (compiler->IsOption(Option::ConstantCache) && LowersToConstCache(inst, chip) &&
      chip->LowerCbLoadToConstCache(user, inst, cfg, false)) {
    changed = true;
    if (user) inst = InstAtUse(user, i, inst);
    if (!inst || !inst->info) return true;
  }
  if (user && user->Opcode() == IrOp::IrPhi && WritesConstCacheReg(inst)) SplitOffMove(user, i, inst, cfg);
  if (WritesConstCacheReg(inst)) {
    changed = true;
    if (user && user->block && inst->block && user->block != inst->block && user->Opcode() != IrOp::IrPhi &&
        user->GetSourceInst(i) == inst)
      CloneConstCacheReadForUser(user, i, inst, cfg);
  }
  if (inst->info && (inst->info->FlagByte(18) & 0x01) && ResultKind(inst) == kKindKillResult)
    HoistKnSources(inst, cfg);
  return changed;
}

}  // namespace orv::sc

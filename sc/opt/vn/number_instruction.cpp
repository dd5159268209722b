// The per-instruction value-numbering step: key, rules, lookup of equal
// expressions and equal results, evaluation, publication and the removal of
// instructions that an earlier one makes redundant.
#include "sc/opt/vn/number_instruction.h"

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/vn/record_folding.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/opt/vn/vn_operand_rewrites.h"
#include "sc/opt/vnfold/rewrite_primitives.h"
#include "sc/ilreader/il_sample_routines.h"

namespace orv::sc {

namespace {

constexpr uint32_t kInstKeepMask = 0x08 | 0x10;  // instruction flags that forbid removal
constexpr uint32_t kInstFixedDestination = 0x02;
constexpr uint32_t kInstKillKept = 0x08;
constexpr uint32_t kSecondFlagLoadReused = 0x80;
constexpr uint32_t kChannelW = 3;

bool PlainFullMove(const IRInst* inst) {
  return IsMoveOpcode(inst) && SourceIsPlain(inst, 1) && !(inst->flags[0] & kInstPredicateLast) &&
         IsIdentitySwizzle(inst->GetOperandSwizzle(1)) && inst->GetOperandReg(1) && !inst->GetSourceInst(1);
}

}  // namespace

// ---- the parts of the step

CurrentValue* CurrentValue::LookupEqual(CFG*, bool evaluate) {
  VnSession& s = VnSession::Of(compiler);
  const bool tracked = DefinesTrackedValue(inst) || inst->Opcode() == IrOp::IrUavStore;
  CurrentValue* found = nullptr;
  if (!IsNotShareable() && tracked && !(inst->Opcode() == IrOp::IrPhi && !AllSourcesLinked(inst))) {
    found = s.Find(VnFamily::Expressions, this);
    if (found && found->inst->Opcode() == IrOp::IrPhi && found->inst->block != inst->block) found = nullptr;
  }
  if (!found) {
    if (evaluate) {
      Evaluate();
      if (tracked) s.Insert(VnFamily::Expressions, this);
    }
    return nullptr;
  }
  evaluated.Assign(found->evaluated);
  return found;
}

void CurrentValue::PreRules(Block*) {
  // Channel w written with others gets an instruction of its own, so that
  // its value numbers apart (options 7 and 83); dot products become chains
  // of scalar multiplies the rules fold one by one (option 8, or a chip
  // with a scalar back end).
  if (compiler->IsOption(Option::ValueSimplification) && compiler->IsOption(Option::ScalarizeW) &&
      VnSession::Of(compiler).RewriteAllowed() && ShouldSplitOffW(inst, compiler) &&
      SplitChannelOff(inst, kChannelW, compiler))
    ++VnSession::Of(compiler).counters.rewrites;
  if (compiler->IsOption(Option::ExpandDotProducts) || (compiler->chip && compiler->chip->SupportsScalarBackEnd()))
    ExpandDotProduct(inst, compiler);
}

bool CurrentValue::ApplyRules() {
  if (!compiler->IsOption(Option::ValueSimplification)) return false;
  return ApplyRulesWithOption();
}

bool CurrentValue::ApplyRulesWithOption() {
  // Rules A to G answer "not applied" until the rule set is bound; the
  // rounds fold constants and run the opcode's own body. Then what the
  // sources' classes say of the operands.
  SimplifyRecordWithOption(this);
  DropRedundantMoveClamp(*this);
  DropRedundantAbsolute(*this);
  inst->GetOrCreateValueList(compiler);
  return true;
}

void CurrentValue::RewriteAsMoveOf(IRInst* of) {
  CFG* cfg = compiler->cfg;
  ConvertToMoveOfSource(inst, 1, compiler);
  if (cfg && cfg->LinkedMode()) {
    inst->SetSource(1, of, true, compiler);
  } else {
    inst->ReleaseOperandUse(1, cfg);
    inst->SetOperandReg(1, of->GetOperandReg(0), compiler);
    inst->GetOperand(1)->source = nullptr;
    if (VRegInfo* reg = of->GetOperandReg(0)) reg->AddUse(1, inst, compiler);
  }
  inst->SetOperandSwizzle(1, kIdentitySwizzle);
  inst->SetOperandNeg(1, false);
  inst->SetOperandAbs(1, false);
  inst->clamp = 0;
  inst->outputShift = 0;
  if (sourcePositions > 1) SourceLeader(1) = of;
}

bool CurrentValue::TryReuseEqual(CurrentValue* e) {
  VnSession& s = VnSession::Of(compiler);
  if (!compiler->IsOption(Option::ValueSimplification) || !s.RewriteAllowed() || !e || !e->inst ||
      !(e->inst->flags[0] & kInstInBlock) || (inst->flags[0] & kInstPredicateLast))
    return false;
  for (uint32_t c = 0; c < 4; ++c)
    if (inst->GetWriteMaskByte(c) != 1 && e->inst->GetWriteMaskByte(c) == 1) return false;
  ++s.counters.rewrites;
  ++s.counters.reused;
  RewriteAsMoveOf(e->inst);
  return true;
}

bool CurrentValue::TryDropRedundantWrite() {
  VnSession& s = VnSession::Of(compiler);
  if (!compiler->IsOption(Option::ValueSimplification) || !s.RewriteAllowed() || inst->GetWriteMask() == kWriteNone ||
      (inst->flags[0] & kInstPredicateLast))
    return false;
  // A probe on the stack: results are found by the published values and
  // the result's identity only, and the probe is never inserted.
  VnKey probeKey{};
  probeKey.resultKind = key->resultKind;
  probeKey.resultNumber = key->resultNumber;
  probeKey.discriminator = key->discriminator;
  CurrentValue probe{};
  probe.inst = inst;
  probe.readMask = readMask;
  probe.compiler = compiler;
  probe.key = &probeKey;
  probe.keyHash = -1;
  probe.result.Assign(result);
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (inst->GetWriteMaskByte(ch) == 1) probe.result.vn[ch] = kVnDontCare;
  CurrentValue* f = s.Find(VnFamily::Results, &probe);
  if (!f) return false;
  IRInst* of = f->inst;
  if (!(of->flags[0] & kInstInBlock)) {
    // The writer went; the register's current definition holds the values.
    VRegInfo* reg = of->GetOperandReg(0);
    CurrentValue* top = reg && reg->defStack ? reg->TopCurrentDef() : nullptr;
    if (!top) return false;  // nothing on the stack: nothing to reuse
    of = top->inst;
  }
  if (!of || of == inst) return false;
  ++s.counters.rewrites;
  ++s.counters.redundantWrites;
  RewriteAsMoveOf(of);
  return true;
}

bool CurrentValue::DropDeadStore() {
  if (inst->Opcode() == IrOp::IrFetchTextureMapKill && inst->GetWriteMask() == kWriteNone) {
    inst->flags[0] &= ~kInstKillKept;
    inst->RemoveWithUses(compiler);
    return true;
  }
  if ((inst->flags[0] & kInstFixedDestination) && ResultKind(inst) == vnkind::kSmb) {
    // A load later in the walk may still read the buffer: decide at the end.
    VnSession::Of(compiler).NoteScratchStore(inst);
  }
  return false;
}

bool CurrentValue::SimplifySampleToLz() {
  switch (inst->Opcode()) {
    case IrOp::IrFetchTextureLOD:
    case IrOp::IrSampleL:
    case IrOp::IrSample_L_CA:
    case IrOp::IrSample_L_EXT:
    case IrOp::IrSampleCL:
    case IrOp::IrSampleCL_CA:
    case IrOp::IrSampleCL_EXT: break;
    default: return false;
  }
  const uint32_t l = SampleLzOpcode(inst->Opcode());
  if (!l || !compiler->chip || !compiler->chip->IsKnownOpcodeKind(l, compiler) || !key || slotCount < 2) return false;
  uint32_t bits = 0;
  if (!VnSession::Of(compiler).ConstantBits(key->Value(1, 3), &bits) || (bits != 0 && bits != 0x80000000u))
    return false;
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrSampleCL || op == IrOp::IrSampleCL_CA || op == IrOp::IrSampleCL_EXT) {
    inst->SetOperandSwizzleByte(1, 3, inst->GetOperandSwizzleByte(1, 2));
    inst->SetOperandSwizzleByte(1, 2, 4);
  } else {
    inst->SetOperandSwizzleByte(1, 3, 4);
  }
  inst->ChangeOpcode(l, compiler);
  return true;
}

namespace {

// Follows a channel through plain copies to the instruction that makes it.
IRInst* TraceChannel(IRInst* inst, uint32_t c, uint32_t* out) {
  for (int guard = 0; inst && guard < 64; ++guard) {
    uint32_t at = c;
    IRInst* def = FindChannelDef(inst, c, &at);
    if (!def) return nullptr;
    if (IsMoveOpcode(def) && !def->clamp && !def->outputShift && !def->sideLinks[0] && !def->sideLinks[1] &&
        !def->HasOperandModifier(1) && def->GetSourceInst(1)) {
      const uint32_t sel = def->GetOperandSwizzleByte(1, at);
      if (sel >= 4) return nullptr;
      inst = def->GetSourceInst(1);
      c = sel;
      continue;
    }
    *out = at;
    return def;
  }
  return nullptr;
}

// The instruction and channel operand i of inst reads at position p.
IRInst* OperandChannel(IRInst* inst, uint32_t i, uint32_t p, uint32_t* out) {
  const uint32_t sel = inst->GetOperandSwizzleByte(i, p);
  IRInst* src = inst->GetSourceInst(i);
  if (sel >= 4 || !src) return nullptr;
  return TraceChannel(src, sel, out);
}

uint32_t CheckedCoordinates(int32_t code) {
  switch (code) {
    case 1:
    case 8: return 0x1;
    case 3: return 0x7;
    case 6:
    case 7: return 0xf;
    default: return code >= 2 && code <= 13 ? 0x3 : 0xf;
  }
}

// Where the walk behind a gradient stops.
enum class GradientSource { kContinue, kUniform, kNeedsLod };

GradientSource ClassifyGradientSource(const IRInst* d) {
  const uint32_t op = d->Opcode();
  if (op == IrOp::IrCbLoad) {
    // Constant-buffer data addressed by a literal is the same in every pixel.
    const IRInst* address = d->GetSourceInst(1);
    if (address && IsConstDef(address) && ResultKind(address) != vnkind::kSmi) return GradientSource::kUniform;
  }
  if (op == IrOp::IrDsx || op == IrOp::IrDsy) return GradientSource::kUniform;
  if (IsConstDef(d) && ResultKind(d) != vnkind::kSmi) return GradientSource::kUniform;
  if (d->info && (d->info->FlagByte(17) & 0x80)) return GradientSource::kUniform;
  if (op == IrOp::IrPhi || (d->info && ((d->info->FlagByte(16) & 0x20) || (d->info->FlagByte(18) & 0x50))))
    return GradientSource::kNeedsLod;
  return GradientSource::kContinue;
}

// Channel-wise opcodes read at each position the selector of that position;
// the others may read every selector of their operands.
uint32_t ComposedSwizzle(const IRInst* d, uint32_t i, uint32_t channels, const Compiler* compiler) {
  const uint32_t swizzle = d->GetOperandSwizzle(i);
  if (GetClassCode(compiler, d) != 0) return swizzle;
  uint32_t out = kSwizzleNone;
  for (uint32_t c = 0; c < 4; ++c)
    if ((channels >> c) & 1) out = WithChannelByte(out, c, ChannelByte(swizzle, c));
  return out;
}

// Whether the values behind the two gradients reach a phi, a memory read or
// an input before anything uniform ends every path (each definition is
// visited once per walk).
bool GradientsNeedExplicitLod(IRInst* sample, const CurrentValue& record, CFG* cfg) {
  const int32_t epoch = ++cfg->visitEpoch;
  struct Item {
    IRInst* inst;
    uint32_t swizzle;
  };
  std::vector<Item> work;
  for (uint32_t k : {2u, 3u}) {
    IRInst* leader = k < record.sourcePositions && record.SourceLeader(k) ? record.SourceLeader(k)
                                                                          : sample->GetSourceInst(k);
    if (leader) work.push_back({leader, sample->GetOperandSwizzle(k)});
  }
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t sel = ChannelByte(item.swizzle, c);
      if (sel >= 4) continue;
      uint32_t channel = sel;
      IRInst* d = FindChannelDef(item.inst, sel, &channel);
      if (!d || d->visitMark == epoch) continue;
      if (!(d->flags[0] & kInstPredicateLast)) d->visitMark = epoch;
      const GradientSource kind = ClassifyGradientSource(d);
      if (kind == GradientSource::kNeedsLod) return true;
      if (kind == GradientSource::kUniform) continue;
      const uint32_t reads = 1u << channel;
      const int32_t sources = d->sourceCount - ((d->flags[0] & kInstPredicateLast) ? 1 : 0);
      for (int32_t i = 1; i <= sources; ++i) {
        IRInst* s = d->GetSourceInst(static_cast<uint32_t>(i));
        if (s && s->visitMark != epoch)
          work.push_back({s, ComposedSwizzle(d, static_cast<uint32_t>(i), reads, cfg->compiler)});
      }
    }
  }
  return false;
}

}  // namespace

void CurrentValue::RewriteGradientSample() {
  IRInst* I = inst;
  if (I->HasOperandModifier(2) || I->HasOperandModifier(3)) return;
  const CFG* cfg = compiler->cfg;
  const int32_t id = GetResourceId(I);
  const CfgResourceRecord* rec = cfg && id >= 0 ? cfg->ResourceRecord(id) : nullptr;
  const int32_t code = rec ? rec->type : 0;
  const uint32_t checked = CheckedCoordinates(code);
  const bool sameBlock = I->block && I->block->vector0.size != 0;
  bool any = false;
  for (uint32_t p = 0; p < 4; ++p) {
    if (!((checked >> p) & 1) || I->GetOperandSwizzleByte(1, p) >= 4) continue;
    uint32_t cc = 0;
    uint32_t hc = 0;
    uint32_t vc = 0;
    IRInst* coord = OperandChannel(I, 1, p, &cc);
    IRInst* h = OperandChannel(I, 2, p, &hc);
    IRInst* v = OperandChannel(I, 3, p, &vc);
    bool matches = coord && h && v && h->Opcode() == IrOp::IrDsx && v->Opcode() == IrOp::IrDsy;
    matches = matches && !(sameBlock && (h->block != I->block || v->block != I->block));
    for (IRInst* d : {h, v}) {
      if (!matches) break;
      if (d->GetOperandNeg(1) != I->GetOperandNeg(1) || d->GetOperandAbs(1) != I->GetOperandAbs(1)) matches = false;
      uint32_t dc = 0;
      IRInst* of = matches ? OperandChannel(d, 1, d == h ? hc : vc, &dc) : nullptr;
      if (of != coord || dc != cc) matches = false;
    }
    if (!matches) {
      any = false;
      break;
    }
    any = true;
  }
  if (!any) {
    // Gradients of values that differ per pixel in ways the derivative
    // unit cannot follow: the level comes from the gradients themselves.
    // The explicit-level form is built from the operands' registers, so
    // only a sample still in register form is handed over.
    CFG* graph = compiler->cfg;
    if (graph && I->block && !graph->LinkedMode() && compiler->IsOption(Option::SampleGExpand) && code != 7 &&
        GradientsNeedExplicitLod(I, *this, graph))
      GradientSampleToLod(graph, I, static_cast<uint32_t>(std::max(code, 0)));
    return;
  }
  // The gradients go: later operands move down by two.
  const int32_t fixed = I->NumSources();
  for (uint32_t k : {2u, 3u}) I->SetSource(k, nullptr, true, compiler);
  for (int32_t k = 4; k <= I->sourceCount; ++k) {
    *I->GetOperand(static_cast<uint32_t>(k - 2)) = *I->GetOperand(static_cast<uint32_t>(k));
    I->GetOperand(static_cast<uint32_t>(k))->source = nullptr;
  }
  (void)fixed;
  uint32_t to = IrOp::IrFetchTextureMap;
  switch (I->Opcode()) {
    case IrOp::IrSampleCG: to = IrOp::IrSampleC; break;
    case IrOp::IrSample_G_CA: to = IrOp::IrFetchTextureMapCA; break;
    case IrOp::IrSampleCG_CA: to = IrOp::IrSampleC_CA; break;
    default: break;
  }
  I->sourceCount -= 2;
  I->info = const_cast<OpcodeInfo*>(compiler->GetOpcodeInfo(to));
}

// ---- the step

bool ReplaceInstruction(CFG* cfg, CurrentValue* kept, IRInst* inst, Block* block) {
  VnSession& s = VnSession::Of(cfg->compiler);
  // Linked users would keep pointing at the removed instruction.
  if (cfg->LinkedMode() && !inst->HasNoUses(cfg)) return false;
  VRegInfo* reg = inst->GetOperandReg(0);
  if (inst->Opcode() == IrOp::IrPhi) {
    if (reg && block) block->RecordDef(reg, kept);
    ++s.counters.removedPhis;
  } else {
    if (inst->flags[0] & kInstKeepMask) return false;
    if (DefinesTrackedValue(inst) && reg && block) block->RecordDef(reg, kept);
    if (OpFlag(inst, 19, 0x02)) kept->inst->flags[1] |= kSecondFlagLoadReused;
    ++s.counters.removedInstructions;
  }
  inst->RemoveWithUses(cfg->compiler);
  return true;
}

bool CanReuseForOri(CFG*, CurrentValue* v, CurrentValue* other) {
  VRegInfo* reg = v->inst->GetOperandReg(0);
  if (!reg || !reg->defStack) return false;
  if (reg->TopCurrentDef() == other) return true;
  const IRInst* index = v->sourcePositions > 2 && v->SourceLeader(2) ? v->SourceLeader(2)->GetSourceInst(1) : nullptr;
  if (!index || !IsConstDef(index) || !HasConstComponent(index, 0)) return false;
  for (uint32_t k = reg->defStack->size; k-- > 0;) {
    auto* r = reinterpret_cast<CurrentValue*>(reg->defStack->data[k]);
    if (r == other) return true;
    const IRInst* x = r && r->sourcePositions > 2 && r->SourceLeader(2) ? r->SourceLeader(2)->GetSourceInst(1) : nullptr;
    if (!x || !IsConstDef(x) || !(x->opWords[0] & 1u) || x->opWords[4] == index->opWords[4]) return false;
  }
  return false;
}

bool PropagateCopy(CFG* cfg, CurrentValue*& v) {
  IRInst* inst = v->inst;
  // Masked channels without a previous value are undefined: the source's
  // record may stand for them too.
  if (cfg->LinkedMode() || !PlainFullMove(inst) || (inst->flags[0] & kInstKeepMask))
    return false;
  CurrentValue* top = RegisterTop(inst, 1);
  VRegInfo* result = inst->GetOperandReg(0);
  if (!top || !top->inst || !result || !HasPlainRegisterResult(inst)) return false;
  Block* block = inst->block;
  block->RecordDef(result, top);
  ++VnSession::Of(cfg->compiler).counters.removedInstructions;
  inst->RemoveWithUses(cfg->compiler);
  v = top;
  return true;
}

bool NumberInstructionPlain(CFG* cfg, CurrentValue*& v) {
  v->PreRules(v->inst->block);
  v->BuildKey();
  v->inst->GetOrCreateValueList(cfg->compiler);
  v->LookupEqual(cfg, true);
  v->MergePrevious();
  v->PublishResult();
  return false;
}

bool NumberInstruction(CFG* cfg, CurrentValue*& v) {
  Compiler* compiler = cfg->compiler;
  if (!compiler->IsOption(Option::ValueSimplification)) return NumberInstructionPlain(cfg, v);
  IRInst* I = v->inst;
  Block* B = I->block;
  v->PreRules(B);
  v->BuildKey();
  if (v->CanonicalizeSources() && !v->SwapKeySources()) {
    v->ClearKey();
    v->ComputeReadMasks();
    v->BuildKey();
  }
  VnSession::Of(compiler).PrefetchExpression(v);
  if (I->Opcode() != IrOp::IrPhi) {
    const bool wasMove = IsMoveOpcode(I);
    v->ApplyRulesWithOption();  // the option was asked above
    if (!wasMove && IsMoveOpcode(I) && PropagateCopy(cfg, v)) return true;
  }
  if (v->DropDeadStore()) return true;
  if (v->CanonicalizeSources()) v->Reevaluate();
  CurrentValue* e = v->LookupEqual(cfg, true);
  VnSession::Of(compiler).PrefetchResult(v->evaluated.vn);
  v->MergePrevious();
  v->PublishResult();
  // Tracked values other than plain registers, indexed outputs and tables:
  // the address and loop-index registers.
  if (const uint32_t kind = ResultKind(I);
      (kind == vnkind::kCfIndex || kind == vnkind::kAr) && !HasPlainRegisterResult(I)) {
    VRegInfo* reg = I->GetOperandReg(0);
    CurrentValue* t = reg && reg->defStack ? reg->TopCurrentDef() : nullptr;
    if (!t) return false;
    if (t->IsFull() && ResultEqual(t, v) && ReplaceInstruction(cfg, t, I, B)) {
      v = t;
      return true;
    }
    return false;
  }
  VnSession& s = VnSession::Of(compiler);
  CurrentValue* r = s.Find(VnFamily::Results, v);
  if (!r) {
    if (!IsMoveOpcode(I) && !v->IsExport() && !v->ReadsIndexedOutput()) {
      // The probe for a redundant write names the record's own values
      // unless some channel is left unwritten: when none is, it was just
      // looked up above.
      bool leavesChannels = false;
      for (uint32_t c = 0; c < 4; ++c) leavesChannels |= I->GetWriteMaskByte(c) == 1;
      if ((e && v->TryReuseEqual(e)) || (leavesChannels && v->TryDropRedundantWrite())) {
        // The move's source register must still hold the value it copies.
        CurrentValue* top = RegisterTop(I, 1);
        if (top && top->inst == v->SourceLeader(1) && PropagateCopy(cfg, v)) return true;
        // Otherwise the move stays with the values it was numbered with.
      }
    }
    if (!v->IsExport()) s.Insert(VnFamily::Results, v);
    return false;
  }
  if (IsMoveToIndexedOutput(I) && !CanReuseForOri(cfg, v, r)) return false;
  if (!ReplaceInstruction(cfg, r, I, B)) return false;
  v = r;
  if (!IsMoveOpcode(r->inst)) r->inst->IncUseCount(cfg->useCountBase);
  return true;
}

void DropDeadScratchStores(CFG* cfg) {
  VnSession& s = VnSession::Of(cfg->compiler);
  s.FinishScratchStores(cfg);
}

}  // namespace orv::sc

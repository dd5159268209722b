// Folds driven by value numbers and the SCC value-numbering run.
#include "sc/opt/vn/value_folds.h"

#include <bit>
#include <cmath>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/opt/vn/current_value.h"
#include "sc/opt/vn/pass_utilities.h"
#include "sc/opt/vn/value_tables.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindCbi = 43;
constexpr uint32_t kInstFixedDestination = 0x02;
constexpr uint32_t kTableOutOfRangeBit = 0x20000000u;

// The channels of source i's definition that inst reads, in write-mask form
// (byte 0 read, 1 not).
uint32_t ChannelsReadOf(const IRInst* inst, uint32_t i, const CFG* cfg) {
  // The positions come back in the reader's terms, so each is mapped through the swizzle to a
  // channel of the definition. If position 0 is read with selector 2, byte 2 of the mask becomes
  // 0. Selectors of 4 and above name no channel and add nothing.
  const uint32_t positions = SourceChannelsRead(inst, i, cfg, inst->GetWriteMask());
  uint32_t mask = kWriteNone;
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t sel = inst->GetOperandSwizzleByte(i, p);
    if (ChannelByte(positions, p) && sel < 4) mask = WithChannelByte(mask, sel, 0);
  }
  return mask;
}

// The one constant source i holds in the channels inst reads.
bool SourceConstant(const IRInst* inst, uint32_t i, CFG* cfg, uint32_t* bits) {
  const IRInst* d = inst->GetSourceInst(i);
  // An empty mask is refused because no channel would be left to supply the constant.
  const uint32_t mask = ChannelsReadOf(inst, i, cfg);
  return d && mask != kWriteNone && passutil::UniformConstantValue(d, mask, bits, cfg->compiler);
}

// The SCC run in progress on this thread, if any.
thread_local const SccGcmParts* t_runningScc = nullptr;

}  // namespace

void RunSccGcm(CFG* cfg, const SccGcmParts& parts) {
  Compiler* c = cfg->compiler;
  if (!c->IsOption(Option::CodeMotion) || !cfg->exit || cfg->exit->HasSuccessors()) return;
  c->EnsureTempArena();
  // Saves the outer run's parts and puts them back on scope exit, so a nested run does not leave
  // the thread pointing at its own finished parts.
  struct Running {
    const SccGcmParts* outer;
    explicit Running(const SccGcmParts* p) : outer(t_runningScc) { t_runningScc = p; }
    ~Running() { t_runningScc = outer; }
  } running(&parts);
  // Numbering runs before code motion. Either callback may be null, and its step is then skipped.
  if (parts.sccBlk) parts.sccBlk(cfg, false);
  if (parts.gcm) parts.gcm(cfg);
  c->ResetArenaTemp();
}

// Scans the whole graph before changing anything, since a load in a late block must still keep an
// opening found in an early one.
void DropUnusedScratchInit(CFG* cfg) {
  bool loads = false;
  IRInst* opening = nullptr;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      if (!(i->flags[0] & kInstInBlock)) continue;
      if (OpFlag(i, 19, 0x02) && i->Opcode() != IrOp::IrCbLoad) {
        loads = true;
      } else if ((i->flags[0] & kInstFixedDestination) && ResultKind(i) == vnkind::kSmb) {
        opening = i;
      }
    }
  }
  if (loads || !opening) return;
  // Tracking is taken off before the removal; in stage 2 only the flag is cleared.
  opening->flags[0] &= ~kInstTracked;
  if (cfg->stage != 2) cfg->UntrackInstruction(opening);
  opening->RemoveWithUses(cfg->compiler);
}

// With base 4 and the float 2.5, rounding gives floor(3.0) = 3 and register 7, while no rounding
// gives register 6. Without rounding a negative float goes down, not toward zero: -0.5 becomes -1.
int32_t ConstantIndexRegister(uint32_t base, uint32_t bits, bool integer, bool round, int64_t limit) {
  int64_t v;
  if (integer) {
    v = static_cast<int32_t>(bits);
  } else {
    const double f = std::bit_cast<float>(bits);
    const double r = round ? std::floor(f + 0.5) : std::floor(f);
    // Not a number or beyond any register: out of range.
    if (!std::isfinite(r) || std::fabs(r) > 1e12) return 0;
    // The magnitude test above has to come first, because converting a double that does not fit
    // int64_t is undefined.
    v = static_cast<int64_t>(r);
  }
  // The sum is formed in 64 bits, so base 2 with index -3 gives -1 and falls back to 0 instead of
  // wrapping to a huge register number.
  const int64_t index = static_cast<int64_t>(base) + v;
  return index < 0 || index >= limit ? 0 : static_cast<int32_t>(index);
}

uint32_t ImmediateTableWord(const uint32_t* words, uint32_t n, uint32_t i, uint32_t k) {
  if (!words || (i & kTableOutOfRangeBit)) return 0;
  // The product is 64 bits wide: entry 0x40000000 would wrap to word 0 in 32 bits and read the
  // first entry. Entry 2, word 1 is at position 9.
  const uint64_t at = 4ull * i + k;
  return at < n ? words[at] : 0;
}

// Replaces an operand defined by a constant-indexed register read with a direct reference to the
// register. The index must be one constant in the channels the indexing instruction reads;
// otherwise that operand is left alone and the loop goes on.
void FoldConstantIndexSources(CFG* cfg, IRInst* q) {
  Compiler* c = cfg->compiler;
  const int32_t n = q->NumSources();
  for (int32_t b = 1; b <= n; ++b) {
    const auto slot = static_cast<uint32_t>(b);
    IRInst* x = q->GetSourceInst(slot);
    IRInst* y = x ? x->GetSourceInst(1) : nullptr;
    if (!x || !y || !OpFlag(x, 19, 0x80) || (y->flags[0] & kInstPredicateLast) || ResultKind(x) != kKindCbi) continue;
    uint32_t bits = 0;
    if (!SourceConstant(x, 1, cfg, &bits)) continue;
    // Byte 1 of the word selects an integer index and byte 0 asks for rounding, which matters only
    // for float indexes.
    const bool integer = ((x->opWords[0] >> 8) & 0xff) != 0;
    const bool round = (x->opWords[0] & 0xff) != 0;
    const int32_t index = ConstantIndexRegister(GetOperandRegInfoWord(x, 0), bits, integer, round, kConstRegisterLimit);
    // Channels of the register q reads through the operand.
    const uint32_t positions = SourceChannelsRead(q, slot, cfg, 0);
    IRInst* w = nullptr;
    Block* entry = cfg->entry;
    for (IRInst* i = entry->FirstInst(); i; i = entry->NextInst(i)) {
      if (ResultKind(i) != vnkind::kC || i->ops[0].number != index) continue;
      // A definition qualifies only if it writes every channel q reads through its swizzle; a
      // partial one would leave a read channel undefined by it.
      bool covers = true;
      for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t sel = q->GetOperandSwizzleByte(slot, p);
        if (ChannelByte(positions, p) && sel < 4 && i->GetWriteMaskByte(sel) != 0) covers = false;
      }
      if (covers) w = i;  // the last one in the block wins
    }
    if (!w) {
      w = NewIRInst(IrOp::IrLoadConst, c);
      w->ops[0].number = index;
      w->ops[0].kind = vnkind::kC;
      entry->Append(w);
      if (t_runningScc && t_runningScc->newInstruction) t_runningScc->newInstruction(cfg, w);
    }
    if (cfg->KeepsUseLists()) {
      q->UnlinkOperand(slot, c);
      q->SetSource(slot, w, true, c);
    } else {
      // The link is cleared before the use is dropped, since that call may remove x. Nothing may
      // read x after it; the index was computed beforehand.
      q->GetOperand(slot)->source = nullptr;
      x->DropUseAndRemoveIfDead(c);
      q->SetSource(slot, w, false, c);
      // Without use lists the new use has to be counted by hand, to balance the one dropped from
      // x.
      ++w->useCounter;
    }
    q->GetOperand(slot)->number = index;
    q->GetOperand(slot)->kind = vnkind::kC;
    // Unread positions get selector 4, so they no longer name a channel of the register.
    for (uint32_t p = 0; p < 4; ++p)
      if (!ChannelByte(positions, p)) q->SetOperandSwizzleByte(slot, p, 4);
  }
}

bool FoldConstantSelect(CFG* cfg, IRInst* q) {
  uint32_t bits = 0;
  if (!SourceConstant(q, 1, cfg, &bits)) return false;
  // The comparisons are signed: bits 0xffffffff are -1, so the greater-than and greater-or-equal
  // forms both take source 3.
  const auto value = static_cast<int32_t>(bits);
  bool chosen = false;
  switch (q->Opcode()) {
    case IrOp::IrCndGTInt: chosen = value > 0; break;
    case IrOp::IrCndGEInt: chosen = value >= 0; break;
    case IrOp::IrCndEInt: chosen = value == 0; break;
    default: return false;
  }
  ConvertToMoveOfSource(q, chosen ? 2 : 3, cfg->compiler);
  return true;
}

bool FoldImmediateConstLoad(CFG* cfg, IRInst* q) {
  uint32_t i = 0;
  if (!SourceConstant(q, 1, cfg, &i)) return false;
  TypedValue values[4];
  for (uint32_t k = 0; k < 4; ++k) values[k] = {kValueInt, ImmediateTableWord(cfg->icbWords, cfg->icbCount, i, k)};
  // Read before the instruction is converted, because the unwritten channels are still needed at
  // the end.
  const uint32_t writeMask = q->GetWriteMask();
  ConvertToMoveOfSource(q, 1, cfg->compiler);
  // The old index operand is detached and its swizzle reset, so that word k of the table entry
  // lands in channel k of the literal.
  q->SetSource(1, nullptr, cfg->KeepsUseLists(), cfg->compiler);
  q->SetOperandSwizzle(1, kIdentitySwizzle);
  SetSourceLiteral(q, cfg, 1, values);
  // The literal may have no record yet, so it is numbered here for later readers. Key, evaluation
  // and publishing must run in this order, as each uses the result of the one before.
  if (IRInst* literal = q->GetSourceInst(1); literal && cfg->compiler->valueNumbering) {
    CurrentValue* v = CurrentValue::MakeFull(literal, cfg->compiler);
    v->BuildKey();
    v->Evaluate();
    v->PublishResult();
  }
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(writeMask, c) != 0) q->SetOperandSwizzleByte(1, c, 4);
  return true;
}

namespace {

// The constant the defining instruction of source i holds in its first
// written channel, as a signed value.
bool FirstChannelConstant(const IRInst* inst, uint32_t i, Compiler* c, int64_t* out) {
  const IRInst* d = inst->GetSourceInst(i);
  if (!d) return false;
  const CurrentValue* v = d->GetCurrentValue(0, c);
  if (!v) return false;
  // A definition that writes no channel gives a negative result, and channel 0 is used instead.
  const int32_t first = WriteMaskFirstChannel(d->GetWriteMask());
  uint32_t bits = 0;
  if (!VnSession::Of(c).ConstantBits(v->result.vn[first < 0 ? 0 : first], &bits)) return false;
  *out = static_cast<int32_t>(bits);
  return true;
}

}  // namespace

// Operands are found from the end: a sample has the resource index second to last and the sampler
// index last, a load has the resource index last. Every check precedes the first write, so a false
// return leaves the instruction as it was.
bool FoldConstantResourceIndex(CFG* cfg, IRInst* q) {
  Compiler* c = cfg->compiler;
  const int32_t n = q->NumSources();
  if ((q->flags[0] & kInstPredicateLast) || q->sourceCount > n || n < 1) return false;
  const bool texture = OpFlag(q, 16, 0x01);
  auto markSet = [&] { return texture ? q->opWords[6] != 0 : ((q->opWords[8] >> 8) & 0xff) != 0; };
  if (passutil::IsGetResource(q) && markSet()) return false;
  const bool sample = IsSampleExtOpcode(q->Opcode());
  if (!sample && !IsResourceLoadExtOpcode(q->Opcode())) return false;
  int64_t b = 0;
  int64_t s = 0;
  if (sample) {
    if (n < 2 || !FirstChannelConstant(q, static_cast<uint32_t>(n), c, &s) ||
        !FirstChannelConstant(q, static_cast<uint32_t>(n - 1), c, &b) || s < 0)
      return false;
  } else if (!FirstChannelConstant(q, static_cast<uint32_t>(n), c, &b)) {
    return false;
  }
  if (b < 0) return false;
  const uint32_t plain = ExtendedSampleToPlainOpcode(q->Opcode());
  uint32_t& idWord = q->opWords[texture ? 0 : 1];
  const int64_t id = static_cast<int64_t>(idWord & 0xffffu) + b;
  // An id past the resource table (or an opcode without a plain form) stays.
  if (!plain || !cfg->resources || id > cfg->resourceCount) return false;
  if (sample && s != 0 && q->sampler) {
    // The descriptor is copied before its id changes, so other holders of the old pointer keep
    // their sampler.
    auto* copy = static_cast<SamplerDescriptor*>(ArenaAlloc(c->arenas[1], sizeof(SamplerDescriptor)));
    *copy = *q->sampler;
    copy->samplerId += static_cast<uint32_t>(s);
    q->sampler = copy;
  }
  // Only the low 16 bits hold the id: 0x00030005 with index 2 becomes 0x00030007.
  idWord = (idWord & ~0xffffu) | static_cast<uint32_t>(id);
  if (texture) {
    q->opWords[6] = 0;
  } else {
    q->opWords[8] &= ~0xff00u;
  }
  q->ChangeOpcode(plain, c);
  return true;
}

void FoldWithValueNumbers(CFG* cfg, IRInst* inst) {
  // An earlier fold may already have taken the instruction out of its block.
  if (!(inst->flags[0] & kInstInBlock)) return;
  FoldConstantIndexSources(cfg, inst);
  switch (inst->Opcode()) {
    case IrOp::IrCndEInt:
    case IrOp::IrCndGTInt:
    case IrOp::IrCndGEInt: FoldConstantSelect(cfg, inst); return;
    case IrOp::IrImmedConstLoad:
      // The table index is taken straight from the definition's constant, without operand
      // modifiers, so a modified source must not reach the fold.
      if (!(inst->flags[0] & kInstPredicateLast) && HasNoSourceModifiers(inst)) FoldImmediateConstLoad(cfg, inst);
      return;
    case IrOp::IrEvalCentroid:
    case IrOp::IrEvalSnapped:
      if (cfg->compiler->chip) cfg->compiler->chip->PushOutputRecord(inst->id);
      return;
    default:
      if (IsResourceLoadExtOpcode(inst->Opcode()) || IsSampleExtOpcode(inst->Opcode()))
        FoldConstantResourceIndex(cfg, inst);
      return;
  }
}

}  // namespace orv::sc

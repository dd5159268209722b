// Ondrel's pixel inputs arrive uninterpolated: every reader of an input gets
// the value interpolated from the barycentric coordinates (one channel per
// instruction, chained into one destination), deferred evaluations are
// interpolated at their coordinates, and the evaluations left at the end of
// the optimiser become moves or interpolations at their offset.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/input_layout.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/remove_unused.h"
#include "sc/target/kivo/interpolation_support.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

using enum IrOp;

// Turns reads of raw pixel inputs into explicit interpolation, in two phases. PrepareOutputs first
// gives the readers of each declared input an interpolated temporary, then works through the
// evaluations named by deferredEvaluations; both steps build their instructions with
// EmitInterpolation, and an evaluation whose input is not held in an input register is fed from
// parameters read out of LDS. FinalizeOutputs comes later, settles the evaluations the list names
// by then and releases interpolation results from their fixed registers. That id list is the state
// the phases share, and ids whose instruction is no longer placed drop out when it is resolved.
constexpr uint32_t kKindR = 0;
constexpr uint32_t kKindBary = 104;
// Interpolation flags of an input declaration (its aux word).
constexpr uint32_t kInterpCentroid = 0x1;
constexpr uint32_t kInterpSample = 0x2;
constexpr uint32_t kInterpFlat = 0x4;
constexpr uint32_t kInterpLinear = 0x8;
// The lowest byte belongs to x, so the first channel reads coordinate x and the other three read
// y.
constexpr uint32_t kBarySwizzle = 0x01010100;
constexpr uint32_t kKindLds = 90;
// Counted in units of four bytes: ReadParametersFromLds multiplies it by 4 before adding byte
// offsets.
constexpr uint32_t kKindLdsParamBase = 115;
constexpr uint32_t kKindNewPrimMask = 116;  // `NEW_PRIM_MASK_PIXQUAD`
// Bytes of one primitive's parameters in LDS: three rows of four channels.
constexpr int32_t kLdsPrimitiveBytes = 48;
constexpr uint32_t kOffsetSwizzle = 0x04040100;
// Barycentric sets of the offset evaluation: linear centre, perspective
// centre with its third coordinate.
constexpr int32_t kBaryLinearCentre = 4;
constexpr int32_t kBaryPerspectiveCentre = 6;

bool IsInterpolation(uint32_t op) { return op == IrInterpXY || op == IrInterpZW || op == IrInterpLoadP0; }
bool IsEvaluation(uint32_t op) { return op == IrEvalSnapped || op == IrEvalCentroid; }
bool IsDeclaration(const IRInst* inst) { return PlacedInBlock(inst) && inst->info->Has(OpProp::IsLoadInterp); }
// A missing declaration counts as not flat, so such an input is interpolated with coordinates.
bool Flat(const IRInst* decl) { return decl && (decl->OpWord(kWordAux) & kInterpFlat); }

int32_t BarycentricIndexOf(uint32_t flags) {
  return GetOndrelBarycentricIndex(flags & kInterpLinear, flags & kInterpSample, flags & kInterpCentroid);
}

// An interpolator's own input load wins over the register's first definition. The result can be
// null, at least for a null register, so test it before reading flags from it.
IRInst* DeclarationOf(VRegInfo* reg) {
  if (!reg) return nullptr;
  if (reg->IsInterpolator())
    if (IRInst* load = static_cast<Interpolator*>(reg)->inputLoad) return load;
  return reg->GetDefInst();
}

// The write mask of the channels a swizzle reads.
uint32_t ChannelsRead(uint32_t swizzle) { return FlagsToWriteMask(SwizzleChannelsRead(swizzle)); }

// The evaluations the vector names, in its order; ids of instructions no
// longer placed are dropped.
std::vector<IRInst*> ResolveDeferred(const std::vector<int32_t>& ids, CFG* cfg) {
  return ResolvePlacedEvaluations(cfg, ids.size(), [&](size_t k) { return ids[k]; });
}

}  // namespace

// Sample takes precedence over centroid, and linear shifts the same order up by 3: sample alone
// gives 0, centroid alone 1, neither 2, and linear with neither gives 3 + 2 = 5.
int32_t GetOndrelBarycentricIndex(bool linear, bool sample, bool centroid) {
  return 3 * (linear ? 1 : 0) + (sample ? 0 : centroid ? 1 : 2);
}

// Emits one instruction per channel written in the mask, in the order x to w, and returns the last
// one, or null when the mask writes nothing. When `before` is given it fixes the place and `block`
// is ignored. A mask that writes x and z gives an IrInterpXY for x and then an IrInterpZW for z
// that keeps the x already in dst.
IRInst* Ondrel::EmitInterpolation(VRegInfo* dst, VRegInfo* in, VRegInfo* bary, uint32_t mask, bool flat, bool track,
                                  Block* block, IRInst* before) {
  Compiler* c = compiler;
  IrBuilder build(c);
  if (before) build.SetInsertBefore(before);
  else build.SetInsertPoint(block);
  IRInst* last = nullptr;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (ChannelByte(mask, ch) != kMaskWrite) continue;
    const uint32_t single = WithChannelByte(kWriteNone, ch, kMaskWrite);
    // Each channel reads the same channel of the input, so a reader moved from `in` to `dst` can
    // keep its swizzle. Flat inputs and calls without coordinates load a single value and take no
    // barycentric source.
    IRInst* inst = flat || !bary
                       ? build.Create(IrInterpLoadP0, dst, single, {{in, ch * 0x01010101u}})
                       : build.Create(ch < 2 ? IrInterpXY : IrInterpZW, dst, single,
                                      {{in, ch * 0x01010101u}, {bary, kBarySwizzle}});
    // The channels the earlier ones wrote stay in the destination.
    if (last) inst->AppendSourceKeepResult(dst, c);
    if (track) {
      inst->flags[0] |= kInstTracked;
      if (c->cfg) c->cfg->TrackInstruction(inst);
    }
    last = inst;
  }
  return last;
}

// Redirects each operand of `user` that reads `in`, either to `ready` or to a fresh temporary
// interpolated for that operand alone, with just the channels its swizzle reads. Two operands
// reading the same input therefore get two temporaries.
void Ondrel::ReplaceInterpolatedUses(IRInst* user, IRInst* decl, VRegInfo* ready, VRegInfo* bary, VRegInfo* in,
                                     int32_t mode) {
  Compiler* c = compiler;
  const uint32_t op = user->Opcode();
  // Interpolations need the raw input as their source, and evaluations pick their own coordinates
  // in EvaluateDeferred, so both keep reading `in`.
  if (IsInterpolation(op) || IsEvaluation(op)) return;
  bool reads = false;
  for (int32_t i = 1; i <= user->sourceCount; ++i) {
    const auto u = static_cast<uint32_t>(i);
    if (user->GetOperandReg(u) != in) continue;
    VRegInfo* v = ready;
    if (!v) {
      Block* block = user->block;
      IRInst* before = user;
      // Outside a simple or entry block the value cannot be built next to its reader. It goes into
      // the first simple or entry predecessor instead, and `before` is cleared because the reader
      // is not in that block.
      if (block && !block->IsSimple() && !block->IsEntry()) {
        block = block->FirstSimpleOrEntryPredecessor();
        before = nullptr;
      }
      // A reader with no plain block before it has no place for the value.
      if (!block) NotBuilt(OndrelStep::Interpolation, c);
      v = FreshTemporary(c);
      VRegInfo* b = Flat(decl) ? nullptr : bary ? bary : VregFindOrCreate(c, kKindBary, mode, 0);
      EmitInterpolation(v, in, b, ChannelsRead(user->GetOperandSwizzle(u)), Flat(decl), false, block, before);
    }
    user->SetOperandReg(u, v, c);
    v->AddUse(u, user, c);
    reads = true;
  }
  // Dropped once, after the loop, because several operands of one instruction may have read the
  // input.
  if (reads) in->RemoveUse(user);
}

// Collects declarations and existing interpolations from the entry block before changing anything.
// The reader lists are also complete before the first replacement, so interpolations added for one
// declaration never enter the list of another.
void Ondrel::InterpolateInputs(CFG* cfg) {
  Compiler* c = cfg->compiler;
  const InputLayoutState& layout = cfg->inputLayout;
  std::unordered_map<int32_t, VRegInfo*> ready;  // pixel-input slot -> interpolated value (the first)
  std::vector<IRInst*> decls;
  const bool pinned = (layout.flags & kInputPixelDeclared) != 0;
  for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i)) {
    if (!PlacedInBlock(i)) continue;
    if (pinned && IsInterpolation(i->Opcode())) {
      VRegInfo* input = i->GetOperandReg(1);
      IRInst* def = input ? DeclarationOf(input) : nullptr;
      const int32_t slot = def ? def->ops[0].number : -1;
      // Only slots inside the first declared range count, and try_emplace keeps the earliest
      // interpolation of a slot when there are several.
      if (def && slot >= layout.declared[0].low && slot <= layout.declared[0].high) ready.try_emplace(slot, i->ops[0].reg);
    } else if (IsDeclaration(i) && i->ops[0].reg && HasSpecialFormat(i, c)) {
      decls.push_back(i);
    }
  }
  if (decls.empty()) return;
  // The readers of every declared register in one walk, in program order.
  std::unordered_map<VRegInfo*, std::vector<IRInst*>> users = ReadersOfDeclared(cfg, decls);
  for (IRInst* decl : decls) {
    VRegInfo* in = decl->ops[0].reg;
    VRegInfo* value = nullptr;
    // Slot numbers are comparable only within the declared kind; a register of another kind may
    // share a number with an unrelated input, so it gets no ready value.
    if (in->kind == layout.declaredKind)
      if (auto it = ready.find(decl->ops[0].number); it != ready.end()) value = it->second;
    const int32_t mode = BarycentricIndexOf(decl->OpWord(kWordAux));
    const std::vector<IRInst*>& readers = users[in];
    for (auto u = readers.rbegin(); u != readers.rend(); ++u)
      if (*u != decl) ReplaceInterpolatedUses(*u, decl, value, nullptr, in, mode);
  }
}

// Moves the barycentric coordinates by the offset in source 2 of the evaluation, using their
// screen derivatives: d = bary + dx * offset.first + dy * offset.second. With bary.x 0.4,
// derivatives 0.1 and 0.2 and offset (0.25, -0.5), d.x is 0.4 + 0.025 - 0.1 = 0.325.
VRegInfo* Ondrel::BarycentricAtOffset(IRInst* e, bool linear) {
  Compiler* c = compiler;
  VRegInfo* bary = VregFindOrCreate(c, kKindBary, linear ? kBaryLinearCentre : kBaryPerspectiveCentre, 0);
  const uint32_t mask = linear ? 0x01010000u : 0x01000000u;
  // Multiplying a selector by 0x01010101 copies it to all four bytes, so one offset component
  // scales every coordinate: selector 1 becomes 0x01010101.
  const uint32_t first = e->GetOperandSwizzleByte(2, 0) * 0x01010101u;
  const uint32_t second = e->GetOperandSwizzleByte(2, 1) * 0x01010101u;
  VRegInfo* offset = e->GetOperandReg(2);
  if (!offset) NotBuilt(OndrelStep::Interpolation, c);
  IrBuilder build(c);
  build.SetInsertBefore(e);
  VRegInfo* dx = FreshTemporary(c);
  VRegInfo* dy = FreshTemporary(c);
  build.Create(IrDsx, dx, mask, {{bary, kIdentitySwizzle}});
  build.Create(IrDsy, dy, mask, {{bary, kIdentitySwizzle}});
  VRegInfo* d = FreshTemporary(c);
  build.Create(IrMulAddIEEE, d, mask, {{dx, kIdentitySwizzle}, {offset, first}, {bary, kIdentitySwizzle}});
  build.Create(IrMulAddIEEE, d, mask, {{dy, kIdentitySwizzle}, {offset, second}, {d, kIdentitySwizzle}});
  // The perspective set carries a third coordinate that is shifted along with the other two and
  // must be divided out afterwards. A shifted (0.2, 0.1, 0.5) has reciprocal 2 and becomes (0.4,
  // 0.2, 1).
  if (!linear) {
    VRegInfo* r = FreshTemporary(c);
    build.Create(IrRecipIEEE, r, kWriteX, {{d, 0x02020202}});
    build.Create(IrMulIEEE, d, mask, {{d, kIdentitySwizzle}, {r, 0}});
  }
  return d;
}

// Settles the evaluations in reverse list order. One whose input sits in an input register becomes
// a move of a value interpolated just before it; any other stays an evaluation and gains its LDS
// value as an extra source.
void Ondrel::EvaluateDeferred(CFG* cfg) {
  Compiler* c = cfg->compiler;
  const std::vector<IRInst*> deferred = ResolveDeferred(deferredEvaluations, cfg);
  std::vector<int32_t> kept;
  for (auto it = deferred.rbegin(); it != deferred.rend(); ++it) {
    IRInst* e = *it;
    VRegInfo* in = e->GetOperandReg(1);
    if (!in) NotBuilt(OndrelStep::Interpolation, c);
    const bool inRegister = RegKindFlagBit8(in->kind) != 0;
    const InputLayoutState& layout = cfg->inputLayout;
    // An input outside the input registers has no declaration of its own to consult, so the flat
    // and linear flags come from the lowest declared slot and apply whichever input the index
    // selects.
    IRInst* decl = inRegister ? DeclarationOf(in)
                              : DeclarationOf(cfg->regTable ? cfg->regTable->Find(layout.declaredKind,
                                                                                  layout.declared[0].low, 0)
                                                            : nullptr);
    if (!inRegister) {
      const bool flat = Flat(decl);
      const bool linear = decl && (decl->OpWord(kWordAux) & kInterpLinear);
      VRegInfo* coord = flat ? nullptr
                             : e->Opcode() == IrEvalSnapped
                                   ? BarycentricAtOffset(e, linear)
                                   : VregFindOrCreate(c, kKindBary, GetOndrelBarycentricIndex(linear, false, false), 0);
      ReadParametersFromLds(e, in, coord, flat);
      continue;
    }
    VRegInfo* coord = nullptr;
    if (!Flat(decl)) {
      const bool linear = decl && (decl->OpWord(kWordAux) & kInterpLinear);
      coord = e->Opcode() == IrEvalSnapped ? BarycentricAtOffset(e, linear)
                                           : VregFindOrCreate(c, kKindBary, GetOndrelBarycentricIndex(linear, false, false), 0);
    }
    VRegInfo* v = FreshTemporary(c);
    // Only the channels read through source 1 are interpolated; since they keep their positions,
    // the same swizzle is put back on the new source.
    EmitInterpolation(v, in, coord, ChannelsRead(e->GetOperandSwizzle(1)), Flat(decl), false, e->block, e);
    const uint32_t swizzle = e->GetOperandSwizzle(1);
    IrBuilder build(c);
    build.SetSourceReg(e, 1, {v, swizzle});
    ConvertToMoveOfSource(e, 1, c);
  }
  // Every entry was interpolated in place or reads its parameters.
  deferredEvaluations = kept;
}

// Returns 4 * (bits set in the mask below this lane's quad) + (lane within the quad if the quad's
// own bit is set, else 0). For lane 9 and mask 0b101, the quad is 2 and the lane within it 1; bit
// 2 is set, one lower bit is set, and the result is 4 + 1 = 5. With mask 0b001 it would be 4.
VRegInfo* Ondrel::EmitNewPrimitiveCount(IRInst* before) {
  Compiler* c = compiler;
  CFG* cfg = c->cfg;
  VRegInfo* mask = VregFindOrCreate(c, kKindNewPrimMask, 0, 0);
  IrBuilder build(c);
  build.SetInsertBefore(before);
  VRegInfo* l = FreshTemporary(c);
  VRegInfo* q = FreshTemporary(c);
  VRegInfo* b = FreshTemporary(c);
  // Counting the bits of an all-ones mask below the current lane yields the lane's own index.
  IRInst* lanes = build.Create(IrMbcnt64, l, kWriteX, {});
  SetSourceLiteralBits(lanes, cfg, 1, 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu);
  SetSourceLiteralInt(build.Create(IrAndInt, q, kWriteX, {{l, 0}}), cfg, 2, 3, 3, 3, 3);
  SetSourceLiteralInt(build.Create(IrLshrInt, l, kWriteX, {{l, 0}}), cfg, 2, 2, 2, 2, 2);
  build.Create(IrLshrInt, b, kWriteX, {{mask, 0}, {l, 0}});
  SetSourceLiteralInt(build.Create(IrAndInt, b, kWriteX, {{b, 0}}), cfg, 2, 1, 1, 1, 1);
  // IrCndEInt takes source 2 when source 1 is zero and source 3 otherwise, so the position in the
  // quad survives only if the quad's bit is set.
  IRInst* select = build.Create(IrCndEInt, q, kWriteX, {{b, 0}});
  SetSourceLiteralInt(select, cfg, 2, 0, 0, 0, 0);
  build.SetSourceReg(select, 3, {q, 0});
  // (1 << quad) - 1 covers the bits below the quad: for quad 2 that is 0b11. The quad number in l
  // is overwritten here, so its bit must have been tested already.
  IRInst* shift = build.Create(IrLshlInt, l, kWriteX, {});
  SetSourceLiteralInt(shift, cfg, 1, 1, 1, 1, 1);
  build.SetSourceReg(shift, 2, {l, 0});
  SetSourceLiteralInt(build.Create(IrSubInt, l, kWriteX, {{l, 0}}), cfg, 2, 1, 1, 1, 1);
  build.Create(IrAndInt, l, kWriteX, {{l, 0}, {mask, 0}});
  VRegInfo* r = FreshTemporary(c);
  build.Create(IrCountbitsInt, r, kWriteX, {{l, 0}});
  IRInst* total = build.Create(IrMulAddUint24, r, kWriteX, {{r, 0}});
  SetSourceLiteralInt(total, cfg, 2, 4, 4, 4, 4);
  build.SetSourceReg(total, 3, {q, 0});
  return r;
}

// Fetches an indexed input's parameters from LDS, interpolates them unless the input is flat, and
// appends the result to the evaluation as its last source. The evaluation itself is not converted
// here. `coord` must be set when `flat` is false, because the final multiply-adds read it.
void Ondrel::ReadParametersFromLds(IRInst* e, VRegInfo* in, VRegInfo* coord, bool flat) {
  Compiler* c = compiler;
  CFG* cfg = c->cfg;
  // The indexed register the input comes from, through the first
  // definitions' sources; each register once, so a cycle ends the walk.
  IRInst* indexed = nullptr;
  std::unordered_set<const VRegInfo*> seen;
  for (VRegInfo* r = in; r && seen.insert(r).second;) {
    IRInst* def = r->GetDefInst();
    if (r->kind == kKindTbi) {
      indexed = def;
      break;
    }
    r = def ? def->GetOperandReg(1) : nullptr;
  }
  if (!indexed || !indexed->GetOperandReg(1)) NotBuilt(OndrelStep::Interpolation, c);
  IrBuilder build(c);
  // A snapped evaluation has its offset in source 2, which the finished coordinates replace, or
  // zeros when there are none. A centroid evaluation has no such source, so the coordinates are
  // appended. The caller must have derived `coord` from the old offset before this point.
  if (e->Opcode() == IrEvalSnapped) {
    if (coord) build.SetSourceReg(e, 2, {coord, kBarySwizzle});
    else SetSourceLiteralFloat(e, cfg, 2, 0.0f, 0.0f, 0.0f, 0.0f);
    e->SetOperandSwizzle(2, kBarySwizzle);
  } else if (coord) {
    e->AppendSourceReg(coord, c);
    e->SetOperandSwizzle(static_cast<uint32_t>(e->sourceCount), kBarySwizzle);
  }
  VRegInfo* p = EmitNewPrimitiveCount(e);
  build.SetInsertBefore(e);
  VRegInfo* n = FreshTemporary(c);
  build.Create(IrCountbitsInt, n, kWriteX, {{VregFindOrCreate(c, kKindNewPrimMask, 0, 0), 0}});
  VRegInfo* base = FreshTemporary(c);
  SetSourceLiteralInt(build.Create(IrMulUint24, base, kWriteX, {{VregFindOrCreate(c, kKindLdsParamBase, 0, 0), 0}}),
                      cfg, 2, 4, 4, 4, 4);
  VRegInfo* a = FreshTemporary(c);
  // The byte address is 4 * base + 48 * p + index * 48 * n, where n is the number of bits set in
  // the primitive mask. With base 16, p 1, n 3 and index 2 it is 64 + 48 + 288 = 400, so
  // consecutive inputs lie n primitives apart.
  IRInst* first = build.Create(IrMulAddUint24, a, kWriteX, {{p, 0}});
  SetSourceLiteralInt(first, cfg, 2, kLdsPrimitiveBytes, kLdsPrimitiveBytes, kLdsPrimitiveBytes, kLdsPrimitiveBytes);
  build.SetSourceReg(first, 3, {base, 0});
  VRegInfo* m = FreshTemporary(c);
  SetSourceLiteralInt(build.Create(IrMulUint24, m, kWriteX, {{n, 0}}), cfg, 2, kLdsPrimitiveBytes,
                      kLdsPrimitiveBytes, kLdsPrimitiveBytes, kLdsPrimitiveBytes);
  // Only x is written, so the low swizzle byte of the index operand is the one that matters.
  build.Create(IrMulAddUint24, a, kWriteX,
               {{indexed->GetOperandReg(1), indexed->GetOperandSwizzle(1) & 0xffu}, {m, 0}, {a, 0}});
  VRegInfo* odd = FreshTemporary(c);
  SetSourceLiteralInt(build.Create(IrAndInt, odd, kWriteX, {{p, 0}}), cfg, 2, 1, 1, 1, 1);
  VRegInfo* lds = VregFindOrCreate(c, kKindLds, 0, 0);
  VRegInfo* rows[3] = {};
  // A flat input uses the first row as it stands; the other two rows hold the factors for the two
  // coordinates.
  const int32_t rowCount = flat ? 1 : 3;
  for (int32_t k = 0; k < rowCount; ++k) {
    rows[k] = FreshTemporary(c);
    IRInst* previous = nullptr;
    for (int32_t ch = 0; ch < 4; ++ch) {
      VRegInfo* offset = FreshTemporary(c);
      IRInst* pick = build.Create(IrCndEInt, offset, kWriteX, {{odd, 0}});
      SetSourceLiteralInt(pick, cfg, 2, 16 * k + 4 * ch, 16 * k + 4 * ch, 16 * k + 4 * ch, 16 * k + 4 * ch);
      const int32_t reversed = 12 + 4 * k - 4 * ch;
      SetSourceLiteralInt(pick, cfg, 3, reversed, reversed, reversed, reversed);
      build.Create(IrAddInt, offset, kWriteX, {{offset, 0}, {a, 0}});
      IRInst* read = build.Create(IrLDSRead, rows[k], WithChannelByte(kWriteNone, static_cast<uint32_t>(ch), kMaskWrite),
                                  {{offset, 0}});
      read->AppendSourceReg(lds, c);
      // Each read writes one channel of the row, so from the second on it must keep what the
      // earlier ones wrote.
      if (previous) read->AppendSourceKeepResult(rows[k], c);
      previous = read;
    }
  }
  VRegInfo* value = rows[0];
  if (!flat) {
    value = FreshTemporary(c);
    // value = row0 + row1 * coord.x + row2 * coord.y. For one channel with rows 2, 4 and -1 and
    // coordinates (0.5, 0.25), that is 2 + 2 - 0.25 = 3.75.
    build.Create(IrMulAddIEEE, value, kWriteAll, {{rows[1], kIdentitySwizzle}, {coord, 0}, {rows[0], kIdentitySwizzle}});
    build.Create(IrMulAddIEEE, value, kWriteAll,
                 {{rows[2], kIdentitySwizzle}, {coord, 0x01010101}, {value, kIdentitySwizzle}});
  }
  e->AppendSourceReg(value, c);
  // The value has the input's channel layout, so it is read through the same swizzle as source 1.
  e->SetOperandSwizzle(static_cast<uint32_t>(e->sourceCount), e->GetOperandSwizzle(1));
  value->AddUse(static_cast<uint32_t>(e->sourceCount), e, c);
}

void Ondrel::PrepareOutputs(Compiler* c) {
  Compiler* owner = c ? c : compiler;
  CFG* cfg = owner ? owner->cfg : nullptr;
  if (!cfg || !cfg->entry || cfg->stage != 1) return;
  InterpolateInputs(cfg);
  // Must follow InterpolateInputs: an interpolation made here at an offset may land in the entry
  // block, where that pass could take it for the ready value of its slot and hand it to ordinary
  // readers.
  EvaluateDeferred(cfg);
}

// Settles each listed evaluation in one of three ways, then frees the destinations of fixed
// interpolations in the entry block. Unused instructions are removed only if an evaluation was
// switched to source 3 or a destination was released.
void Ondrel::FinalizeOutputs(Compiler* c) {
  Compiler* owner = c ? c : compiler;
  CFG* cfg = owner ? owner->cfg : nullptr;
  if (!cfg) return;
  const std::vector<IRInst*> deferred = ResolveDeferred(deferredEvaluations, cfg);
  std::vector<int32_t> kept;
  bool converted = false;
  for (auto it = deferred.rbegin(); it != deferred.rend(); ++it) {
    IRInst* e = *it;
    const IRInst* value = e->GetSourceInst(1);
    // Source 3 is used only when it exists and the instruction behind source 1 carries the 0x80
    // flag; this test comes first, so it also wins for a zero offset.
    if (value && value->info && (value->info->FlagByte(19) & 0x80) && e->GetOperand(3)) {
      ConvertToMoveOfSource(e, 3, owner, true);
      kept.push_back(e->id);
      converted = true;
    } else if (EvaluatesAtZeroOffset(e)) {
      ConvertToMoveOfSource(e, 1, owner);
    } else {
      LowerEvaluateAt(e);
    }
  }
  deferredEvaluations = kept;
  // Interpolations pinned to their input registers are free to move unless
  // an indexed input read needs the pinned layout.
  bool released = false;
  if (!ReadsIndexedInputs(cfg) && cfg->entry)
    for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i)) {
      if (!PlacedInBlock(i) || !IsInterpolation(i->Opcode()) || !(i->flags[0] & kInstFixedDest)) continue;
      if (converted)
        if (IRInst* source = i->GetSourceInst(1)) {
          source->flags[0] |= kInstTracked;
          cfg->TrackInstruction(source);
        }
      // The register number is saved before the rename, which overwrites it; the result is then
      // named by the instruction's own id, and the old register is handed back for allocation.
      const int32_t r = i->ops[0].number;
      i->SetOperandNumKindRaw(0, i->id, kKindR);
      if (!cfg->IsAllocatable(r) || !cfg->IsRegisterFree(r)) {
        cfg->MarkRegisterFree(r);
        cfg->SetAllocatable(r);
      }
      cfg->UntrackInstruction(i);
      i->flags[0] &= ~kInstFixedDest;
      released = true;
    }
  if (!deferredEvaluations.empty() || released) RemoveUnusedInstructions(cfg, false);
}

// Interpolates at the coordinates in source 2, linking instructions directly instead of going
// through a shared register as EmitInterpolation does. A swizzle of 0x02020000 reads x and z and
// so yields one IrInterpXY and one IrInterpZW.
void Ondrel::LowerEvaluateAt(IRInst* e) {
  Compiler* c = compiler;
  if (e->NumSources() < 2) NotBuilt(OndrelStep::Interpolation, c);
  IRInst* input = e->GetSourceInst(1);
  // Steps back from the value to the definition of the raw input: over one instruction with the
  // 0x20 flag if present, then over the instruction that produced the value.
  if (input && input->info && (input->info->FlagByte(19) & 0x20)) input = input->GetSourceInst(1);
  if (input) input = input->GetSourceInst(1);
  IRInst* coord = e->GetSourceInst(2);
  // Without both definitions there is nothing to interpolate.
  if (!input || !coord) NotBuilt(OndrelStep::Interpolation, c);
  const uint32_t swizzle = e->GetOperandSwizzle(1);
  const uint32_t read = ChannelsRead(swizzle);
  IrBuilder build(c);
  build.SetInsertBefore(e);
  IRInst* last = nullptr;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (ChannelByte(read, ch) != kMaskWrite) continue;
    IRInst* inst = build.Create(ch < 2 ? IrInterpXY : IrInterpZW, {input, coord});
    build.SetWriteMask(inst, WithChannelByte(kWriteNone, ch, kMaskWrite));
    build.LinkSource(inst, 1, input, ch * 0x01010101u);
    build.LinkSource(inst, 2, coord, kOffsetSwizzle);
    inst->SetOperandNumKindRaw(0, inst->id, kKindR);
    // Each result has its own id, so the previous instruction is attached as predicate to carry
    // the channels already written; the evaluation then needs to link only the last of the chain.
    if (last) inst->SetPredicate(last, true, c);
    last = inst;
  }
  if (!last) NotBuilt(OndrelStep::Interpolation, c);
  build.LinkSource(e, 1, last, swizzle);
  ConvertToMoveOfSource(e, 1, c);
}

}  // namespace orv::sc

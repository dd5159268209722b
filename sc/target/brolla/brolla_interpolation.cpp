// Interpolation through the chip's interpolation instructions: pixel inputs
// read through IrInterpXY / IrInterpZW / IrInterpLoadP0 at a barycentric
// register, pull-model evaluations kept until the end and then lowered or
// turned into moves, and the barycentric inputs' register layout.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/stage_output_record.h"
#include "sc/target/brolla/brolla.h"
#include "sc/target/brolla/brolla_hooks.h"
#include "sc/target/kivo/interpolation_support.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

using enum IrOp;

constexpr uint32_t kKindR = 0;
constexpr uint32_t kKindBary = 104;
// Interpolation flags of an input declaration (its aux word).
constexpr uint32_t kInterpSample = 0x1;
constexpr uint32_t kInterpCentroid = 0x2;
constexpr uint32_t kInterpConstant = 0x4;
constexpr uint32_t kInterpLinear = 0x8;
constexpr uint32_t kWriteXY = 0x01010000;
constexpr uint32_t kWriteZW = 0x00000101;
constexpr uint32_t kWriteXYZ = 0x01000000;
constexpr uint32_t kBarySwizzle = 0x01010100;  // x y y y

bool IsInterpolation(uint32_t op) { return op == IrInterpXY || op == IrInterpZW || op == IrInterpLoadP0; }
bool IsEvaluation(uint32_t op) { return op == IrEvalSnapped || op == IrEvalCentroid; }

bool Writes(uint32_t mask, uint32_t ch) { return ChannelByte(mask, ch) == kMaskWrite; }

bool ConstantInterpolated(const IRInst* decl) { return decl->OpWord(kWordAux) & kInterpConstant; }

// The deferred evaluations by id: the vector keeps ids (the translation
// pushes them before the instructions settle), resolved by one walk.
std::vector<IRInst*> ResolveDeferred(const ArenaVector* ids, CFG* cfg) {
  if (!ids) return {};
  return ResolvePlacedEvaluations(cfg, ids->size, [&](size_t k) { return static_cast<int32_t>(ids->data[k]); });
}

}  // namespace

int32_t Brolla::GetBarycentricIndex(bool linear, bool centroid, bool sample) {
  return (linear ? 3 : 0) + (centroid ? 0 : sample ? 1 : 2);
}

IRInst* Brolla::EmitInterpolation(VRegInfo* dst, IRInst* input, VRegInfo* bary, uint32_t mask, bool mark,
                                  IRInst* before) {
  Compiler* c = compiler;
  if (!c || !dst || !input || !before) return nullptr;
  VRegInfo* in = input->ops[0].reg;
  if (!in) return nullptr;
  const uint32_t s = IdentitySwizzleForMask(input->GetWriteMask());
  IrBuilder build(c);
  build.SetInsertBefore(before);
  IRInst* last = nullptr;
  auto made = [&](IRInst* inst) {
    if (mark) {
      inst->flags[0] |= kInstTracked;
      if (c->cfg) c->cfg->TrackInstruction(inst);
    }
    last = inst;
  };
  if (ConstantInterpolated(input) || !bary) {
    made(build.Create(IrInterpLoadP0, dst, mask, {{in, s}}));
    return last;
  }
  IRInst* xy = nullptr;
  if (Writes(mask, 0) || Writes(mask, 1)) {
    xy = build.Create(IrInterpXY, dst, kWriteXY, {{in, s}, {bary, kBarySwizzle}});
    made(xy);
  }
  if (Writes(mask, 2) || Writes(mask, 3)) {
    IRInst* zw = build.Create(IrInterpZW, dst, kWriteZW, {{in, s}, {bary, kBarySwizzle}});
    if (xy) zw->AppendSourceReg(dst, c);
    made(zw);
  }
  return last;
}

void Brolla::ReplaceInterpolatedUses(IRInst* inst, IRInst* decl, VRegInfo* tmp, int32_t bary, IRInst* input,
                                     int32_t /*index*/) {
  Compiler* c = compiler;
  if (!c || !inst || !decl || !input || IsInterpolation(inst->Opcode()) || IsEvaluation(inst->Opcode())) return;
  VRegInfo* in = input->ops[0].reg;
  if (!in) return;
  bool reads = false;
  const int32_t n = inst->sourceCount;
  for (int32_t i = 1; i <= n; ++i) {
    const auto u = static_cast<uint32_t>(i);
    if (inst->GetOperandReg(u) != in) continue;
    VRegInfo* to = tmp;
    if (!to) {
      // A fresh value interpolated just before the reader, for the channels
      // it reads.
      to = FreshTemporary(c);
      const uint32_t mask = FlagsToWriteMask(SwizzleChannelsRead(inst->GetOperandSwizzle(u)));
      VRegInfo* b = ConstantInterpolated(decl) ? nullptr : VregFindOrCreate(c, kKindBary, bary, 0);
      EmitInterpolation(to, decl, b, mask, false, inst);
    }
    inst->SetOperandReg(u, to, c);
    to->AddUse(u, inst, c);
    reads = true;
  }
  if (reads) in->RemoveUse(inst);
}

namespace {

constexpr int32_t kBaryPerspectivePull = 6;  // x, y and the divisor in z
constexpr uint32_t kSwizzleZ = 0x02020202;
constexpr uint32_t kSwizzleX = 0x00000000;

uint32_t SplatOf(uint32_t swizzle, uint32_t c) { return ((swizzle >> (8 * c)) & 0xffu) * 0x01010101u; }

// Source i of `inst` reads channel c of source `from` of `eval`, linked or
// by register as the evaluation reads it.
void ReadChannelOf(IrBuilder& build, IRInst* inst, uint32_t i, IRInst* eval, uint32_t from, uint32_t c) {
  const uint32_t swizzle = SplatOf(eval->GetOperandSwizzle(from), c);
  if (IRInst* def = eval->GetSourceInst(from)) {
    build.LinkSource(inst, i, def, swizzle);
  } else {
    build.SetSourceReg(inst, i, {eval->GetOperandReg(from), swizzle});
  }
}

// The entry block's declaration of barycentric register `index` (a pixel
// input register declares itself when first made): the chip places the
// register only when it is declared, and a late reader must read it
// through its link.
IRInst* BarycentricDeclaration(Compiler* c, int32_t index, uint32_t mask) {
  Block* entry = c->cfg ? c->cfg->entry : nullptr;
  if (!entry) return nullptr;
  VRegInfo* reg = VregFindOrCreate(c, kKindBary, index, 0);
  if (IRInst* decl = reg ? reg->GetDefInst() : nullptr; decl && PlacedInBlock(decl) && decl->block == entry) {
    if (decl->ops[0].swizzle == kWriteAll) decl->ops[0].swizzle = mask;
    return decl;
  }
  IrBuilder build(c);
  if (IRInst* first = entry->FirstInst()) {
    build.SetInsertBefore(first);
  } else {
    build.SetInsertPoint(entry);
  }
  IRInst* decl = build.Create(IrLoadInterp);
  build.SetResult(decl, reg, mask);
  return decl;
}

IRInst* Make(IrBuilder& build, Compiler* c, uint32_t op, uint32_t mask, std::initializer_list<IRInst*> sources) {
  IRInst* inst = build.Create(op, sources);
  build.SetResult(inst, FreshTemporary(c), mask);
  return inst;
}

}  // namespace

// The coordinates (x, y) an evaluation interpolates its input at: the
// centroid's barycentric register, or for an offset the centre's moved
// along its screen gradients (the perspective form divided by its third
// channel afterwards). The offset is a distance in pixels, no coordinate.
IRInst* Brolla::EvaluationCoordinates(IRInst* eval, IRInst* decl, IrBuilder& build) {
  Compiler* c = compiler;
  const bool linear = (decl->OpWord(kWordAux) & kInterpLinear) != 0;
  if (eval->Opcode() == IrEvalCentroid) {
    IRInst* bary = BarycentricDeclaration(c, GetBarycentricIndex(linear, true, false), kWriteXY);
    return bary ? Make(build, c, IrMovFloat, kWriteXY, {bary}) : nullptr;
  }
  if (eval->NumSources() < 2 || (!eval->GetSourceInst(2) && !eval->GetOperandReg(2))) return nullptr;
  // Offsets count from the pixel's centre, not from its sample.
  const int32_t index = linear ? GetBarycentricIndex(true, false, false) : kBaryPerspectivePull;
  const uint32_t mask = linear ? kWriteXY : kWriteXYZ;
  IRInst* bary = BarycentricDeclaration(c, index, mask);
  if (!bary) return nullptr;
  IRInst* centre = Make(build, c, IrMovFloat, mask, {bary});
  IRInst* dx = Make(build, c, IrDsx, mask, {centre});
  IRInst* dy = Make(build, c, IrDsy, mask, {centre});
  IRInst* b = Make(build, c, IrMulAddIEEE, mask, {dx, centre, centre});
  ReadChannelOf(build, b, 2, eval, 2, 0);
  b = Make(build, c, IrMulAddIEEE, mask, {dy, b, b});
  ReadChannelOf(build, b, 2, eval, 2, 1);
  if (linear) return b;
  IRInst* r = Make(build, c, IrRecipIEEE, kWriteX, {b});
  build.LinkSource(r, 1, b, kSwizzleZ);
  IRInst* scaled = Make(build, c, IrMulIEEE, kWriteXY, {b, r});
  build.LinkSource(scaled, 2, r, kSwizzleX);
  return scaled;
}

void Brolla::LowerEvaluateAt(IRInst* inst) {
  Compiler* c = compiler;
  if (!c || !inst || !IsEvaluation(inst->Opcode()) || inst->NumSources() < 1) return;
  IRInst* input = inst->GetSourceInst(1);
  if (input && input->info && (input->info->FlagByte(19) & 0x20)) input = input->GetSourceInst(1);
  if (!input) return;
  const uint32_t swizzle = inst->GetOperandSwizzle(1);
  const uint32_t read = FlagsToWriteMask(SwizzleChannelsRead(swizzle));
  const uint32_t s = IdentitySwizzleForMask(input->GetWriteMask());
  IrBuilder build(c);
  build.SetInsertBefore(inst);
  // Linked sources: the interpolations read the input's definition and the
  // coordinates, and the evaluation becomes a move of the last of them.
  IRInst* at = EvaluationCoordinates(inst, input, build);
  if (!at) return;
  VRegInfo* result = VregFindOrCreate(c, kKindR, inst->id, 0);
  IRInst* last = nullptr;
  if (Writes(read, 0) || Writes(read, 1)) {
    last = build.Create(IrInterpXY, {input, at});
    build.SetResult(last, result, kWriteXY);
    build.LinkSource(last, 1, input, s);
    build.LinkSource(last, 2, at, kBarySwizzle);
  }
  if (Writes(read, 2) || Writes(read, 3)) {
    IRInst* zw = build.Create(IrInterpZW, {input, at});
    build.SetResult(zw, result, kWriteZW);
    build.LinkSource(zw, 1, input, s);
    build.LinkSource(zw, 2, at, kBarySwizzle);
    // The kept channels (x, y) come from the first interpolation.
    if (last) {
      build.AppendSource(zw, last);
      zw->flags[0] |= kInstPredicateLast;
    }
    last = zw;
  }
  if (!last) return;
  build.LinkSource(inst, 1, last, swizzle);
  ConvertToMoveOfSource(inst, 1, c);
}

VRegInfo* Brolla::EmitNewPrimitiveCount(IRInst* inst) {
  Compiler* c = compiler;
  if (!c || !inst) return nullptr;
  constexpr uint32_t kKindNewPrimPixel = 117;
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  build.SetInsertBefore(inst);
  build.Create(IrMbcnt64, t, kWriteX, {{VregFindOrCreate(c, kKindNewPrimPixel, 0, 0), kIdentitySwizzle}});
  return t;
}

void Brolla::PushOutputRecord(int32_t id) {
  if (!compiler || !compiler->arenas[1]) return;
  if (!deferredEvaluations) deferredEvaluations = ArenaVectorNew(compiler->arenas[1]);
  ArenaVectorPush(deferredEvaluations, static_cast<Slot>(static_cast<uint32_t>(id)));
}

int32_t Brolla::GetOutputRecordCount() {
  return deferredEvaluations ? static_cast<int32_t>(deferredEvaluations->size) : 0;
}

// Pixel inputs that need interpolation: every reader reads the value an
// interpolation of the entry block already made, or one made for it.
void Brolla::PrepareOutputs(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || !cfg->entry || cfg->stage != 1) return;
  std::unordered_map<VRegInfo*, VRegInfo*> interpolated;  // input -> value (the first one)
  std::vector<IRInst*> decls;
  for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i)) {
    if (!PlacedInBlock(i)) continue;
    if (IsInterpolation(i->Opcode()) && i->GetOperandReg(1)) {
      interpolated.try_emplace(i->GetOperandReg(1), i->ops[0].reg);
    } else if ((i->info->FlagByte(18) & 0x10) && i->ops[0].reg && HasSpecialFormat(i, c)) {
      decls.push_back(i);
    }
  }
  if (decls.empty()) return;
  // The readers of every declared register in one walk, in program order.
  std::unordered_map<VRegInfo*, std::vector<IRInst*>> users = ReadersOfDeclared(cfg, decls);
  for (IRInst* decl : decls) {
    VRegInfo* in = decl->ops[0].reg;
    const auto known = interpolated.find(in);
    VRegInfo* tmp = known != interpolated.end() ? known->second : nullptr;
    const uint32_t f = decl->OpWord(kWordAux);
    const int32_t bary = GetBarycentricIndex(f & kInterpLinear, f & kInterpCentroid, f & kInterpSample);
    const std::vector<IRInst*>& readers = users[in];
    for (auto u = readers.rbegin(); u != readers.rend(); ++u)
      if (*u != decl) ReplaceInterpolatedUses(*u, decl, tmp, bary, decl, bary);
  }
}

// Deferred evaluations, last first: an evaluation of an already
// interpolated value or at a zero offset becomes a move; the others are
// lowered onto the interpolation instructions.
void Brolla::FinalizeOutputs(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg) return;
  const std::vector<IRInst*> deferred = ResolveDeferred(deferredEvaluations, cfg);
  const bool any = deferredEvaluations && deferredEvaluations->size > 0;
  if (deferredEvaluations) deferredEvaluations->size = 0;
  bool changed = false;
  for (auto it = deferred.rbegin(); it != deferred.rend(); ++it) {
    IRInst* e = *it;
    // Both the translation and the value numbering push an evaluation.
    if (!PlacedInBlock(e) || !IsEvaluation(e->Opcode())) continue;
    const IRInst* value = e->GetSourceInst(1);
    if (value && value->info && (value->info->FlagByte(19) & 0x80) && e->GetOperand(3)) {
      ConvertToMoveOfSource(e, 3, c);
      changed = true;
    } else if (EvaluatesAtZeroOffset(e)) {
      ConvertToMoveOfSource(e, 1, c);
      changed = true;
    } else {
      LowerEvaluateAt(e);
    }
  }
  // Interpolations pinned to their input registers are free to move unless
  // an indexed input read needs the pinned layout.
  if (!ReadsIndexedInputs(cfg) && cfg->entry)
    for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i)) {
      if (!PlacedInBlock(i) || !IsInterpolation(i->Opcode()) || !(i->flags[0] & kInstFixedDest)) continue;
      const int32_t r = i->ops[0].number;
      if (!cfg->IsAllocatable(r) || !cfg->IsRegisterFree(r)) {
        cfg->MarkRegisterFree(r);
        cfg->SetAllocatable(r);
      }
      i->SetOperandNumKindRaw(0, i->id, kKindR);
      cfg->UntrackInstruction(i);
      cfg->TrackInstruction(i);
      i->flags[0] &= ~kInstFixedDest;
    }
  if ((any || changed) && seams && seams->removeUnusedInstructions) seams->removeUnusedInstructions(cfg, false);
}

IRInst* Brolla::MakeIndexedOperand(IRInst* decl, int32_t number, Compiler* c) {
  if (!c || !c->cfg || !c->cfg->entry || !decl || !HasSpecialFormat(decl, c)) return nullptr;
  const uint32_t f = decl->OpWord(kWordAux);
  VRegInfo* bary = ConstantInterpolated(decl)
                       ? nullptr
                       : VregFindOrCreate(c, kKindBary, GetBarycentricIndex(f & kInterpLinear, f & kInterpCentroid,
                                                                             f & kInterpSample), 0);
  VRegInfo* t = VregFindOrCreate(c, kKindR, number, 0);
  IRInst* first = c->cfg->entry->FirstInst();
  if (!first) return nullptr;
  return EmitInterpolation(t, decl, bary, kWriteAll, true, first);
}

namespace {

// Export-format bits per barycentric kind: the one set, the one cleared.
struct BaryFormatBits {
  uint8_t set, cleared;
};
constexpr BaryFormatBits kBaryFormat[7] = {{8, 9}, {0, 1}, {4, 5}, {24, 25}, {16, 17}, {20, 21}, {12, 13}};
constexpr int32_t kBaryKinds = 7;
constexpr int32_t kMaxBaryRegister = 127;

}  // namespace

namespace {

// The readers of a barycentric input placed in z, w read its x, y there.
void ShiftReadsToZW(CFG* cfg, const std::vector<IRInst*>& moved) {
  auto isMoved = [&](const IRInst* def, const VRegInfo* reg) {
    for (const IRInst* m : moved)
      if ((def && def == m) || (!def && reg && reg == m->ops[0].reg)) return true;
    return false;
  };
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      if (!PlacedInBlock(i)) continue;
      for (int32_t k = 1; k <= i->sourceCount; ++k) {
        IROperand* o = i->GetOperand(static_cast<uint32_t>(k));
        if (!o || !isMoved(o->source, o->reg)) continue;
        uint32_t swizzle = o->swizzle;
        for (uint32_t c = 0; c < 4; ++c) {
          const uint32_t from = (swizzle >> (8 * c)) & 0xffu;
          if (from < 2) swizzle = (swizzle & ~(0xffu << (8 * c))) | ((from + 2) << (8 * c));
        }
        o->swizzle = swizzle;
      }
    }
}

}  // namespace

// Barycentric inputs share registers two kinds at a time (xy, zw); the
// seventh kind (three channels) takes one of its own.
void Brolla::RewriteOutputList(void* outputList, Compiler* c) {
  auto* list = static_cast<std::vector<IRInst*>*>(outputList);
  CFG* cfg = c ? c->cfg : nullptr;
  if (!list || !cfg) return;
  uint32_t format = pixelExportFormat & ~(3u << 12);
  bool present[kBaryKinds] = {};
  for (IRInst* inst : *list) {
    const int32_t k = inst->ops[0].reg ? inst->ops[0].reg->number : inst->ops[0].number;
    if (k >= 0 && k < kBaryKinds) present[k] = true;
  }
  int32_t reg[kBaryKinds] = {};
  uint32_t mask[kBaryKinds] = {};
  int32_t current = -1;
  uint32_t previousMask = 0;
  bool first = true;
  for (int32_t k = 0; k < kBaryKinds; ++k) {
    if (!present[k]) continue;
    if (k == 6 || first || previousMask != kWriteXY) {
      current = 0;
      while (current < kMaxBaryRegister && !cfg->IsRegisterFree(current)) ++current;
      cfg->MarkRegisterUsed(current);
      mask[k] = k == 6 ? kWriteXYZ : kWriteXY;
    } else {
      mask[k] = kWriteZW;
    }
    reg[k] = current;
    previousMask = mask[k];
    first = false;
    format = (format | 1u << kBaryFormat[k].set) & ~(1u << kBaryFormat[k].cleared);
  }
  pixelExportFormat = format;
  std::vector<IRInst*> moved;  // kinds that arrive in z, w
  for (IRInst* inst : *list) {
    const int32_t k = inst->ops[0].reg ? inst->ops[0].reg->number : inst->ops[0].number;
    if (k < 0 || k >= kBaryKinds) continue;
    inst->SetOperandNumKindRaw(0, reg[k], kKindR);
    inst->flags[0] |= kInstFixedDest;
    inst->ops[0].swizzle = mask[k];
    if (mask[k] == kWriteZW) moved.push_back(inst);
  }
  if (!moved.empty()) ShiftReadsToZW(cfg, moved);
}

}  // namespace orv::sc

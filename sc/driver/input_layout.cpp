// Definition bookkeeping and the layout of input registers onto physical
// registers, after the IL translation.
#include <algorithm>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/driver/inst_tests.h"
#include "sc/driver/cfg_build.h"

namespace orv::sc {

namespace {

using driver::Has;
using driver::IsLive;

// Makes partial writes, data-share accesses and memory writes read the registers they depend on,
// then places shader inputs and scratch buffers on physical registers. The steps share
// cfg->inputLayout: range A serves pixel inputs or indexed outputs, B vertex inputs and C scratch
// registers, and each has a shift from declared to physical number. Order matters: the scratch
// step starts behind A, the vertex step behind A and C, and ShiftIORegisterNumbers reads the
// shifts the others left. Registers claimed on the way leave the allocatable set.
constexpr uint32_t kKindTemp = 0;              // R
constexpr uint32_t kKindIndexedOutput = 47;    // OLI
constexpr uint32_t kKindIndexedOutputB = 76;   // ORI
constexpr uint32_t kKindTextureKill = 53;      // TXK
constexpr uint32_t kKindInputBlock = 61;       // BLK
constexpr uint32_t kKindSystemResult = 82;     // SR
constexpr uint32_t kKindLdsOrder = 90;         // LDS
constexpr uint32_t kKindGdsOrder = 91;         // GDS
constexpr uint32_t kInstFlagBit1 = 1u << 1;
constexpr uint32_t kInstFlagBit29 = 1u << 29;
constexpr uint32_t kKindScratchBase = 95;      // SBI
// IL types, not register kinds: RegKindForILType turns them into the kinds the register table is
// searched by.
constexpr uint32_t kIlTypePixelInput = 12;
constexpr uint32_t kIlTypePixelInputAlt = 17;
constexpr uint32_t kIlTypeVertexInput = 5;
constexpr uint32_t kChipFlagRegisterLimit = 1u << 15;
constexpr uint32_t kChipFlagScratchRegisters = 1u << 19;
// Answers of GetSourceKindClass. ShiftIORegisterNumbers picks the shift by them: 513 and 770 take
// the input shift, 257 and 258 the output shift, 769 the scratch shift.
constexpr uint32_t kClassInput = 513;
constexpr uint32_t kClassScratch = 769;
constexpr uint32_t kClassInputB = 770;
constexpr uint32_t kClassOutput = 257;
constexpr uint32_t kClassOutputB = 258;


void MarkTracked(CFG* cfg, IRInst* inst) {
  inst->flags[0] |= kInstTracked;
  cfg->TrackInstruction(inst);
}

// Marks and tracks every live definition of the register.
void MarkLiveDefs(CFG* cfg, VRegInfo* reg) {
  if (reg->defs.vector) {
    for (uint32_t k = 0; k < reg->defs.vector->size; ++k) {
      auto* def = reinterpret_cast<IRInst*>(reg->defs.vector->data[k]);
      if (def && IsLive(def)) MarkTracked(cfg, def);
    }
  } else if (IRInst* def = reg->GetDefInst(); def && IsLive(def)) {
    MarkTracked(cfg, def);
  }
}

// Takes a declared range as working range unless taken already.
void TakeRange(InputLayoutState& s, RegisterRange& working, uint32_t takenBit, int declared) {
  // The first taker copies the declared range; later calls leave the working range as it is. The
  // bit also tells the later steps that the range counts in their placement.
  if (s.flags & takenBit) return;
  working = s.declared[declared];
  s.flags |= takenBit;
}

// Called before the layout loops, which visit every number of the range and would otherwise run
// over an arbitrarily wide declaration.
void CheckRangeSize(CFG* cfg, const RegisterRange& r) {
  if (r.Size() > kMaxDeclaredRange) cfg->compiler->Fail(kStatusOutOfRegisters, 0xffffffffu);
}

// Positions are computed in 64 bits and clamped here, so 2147483650 becomes 2147483647 instead of
// wrapping to a negative register.
int32_t ToPhysical(int64_t p) { return static_cast<int32_t>(std::clamp<int64_t>(p, INT32_MIN, INT32_MAX)); }

// An unwritten channel of the result whose old contents may be read later.
bool KeepsUnwrittenChannel(const IRInst* inst) {
  // A write mask byte of 1 means the channel is left alone. With readMask 0b0100, an instruction
  // leaving channel 2 alone answers true, one leaving only channel 0 alone answers false.
  const VRegInfo* reg = inst->ops[0].reg;
  if (!reg) return false;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (inst->GetWriteMaskByte(ch) != 1) continue;
    // An empty read mask is taken as "may be read", the cautious answer: the old contents are
    // kept.
    if (reg->readMask == 0 || (reg->readMask >> ch) & 1u) return true;
  }
  return false;
}

// The result register read as one more source: the channels the
// instruction leaves alone keep their old contents, and memory accesses stay
// in order.
void AppendResultAsSource(IRInst* inst, VRegInfo* result, Compiler* c) {
  // The append comes first: the use is recorded under sourceCount, which must already count the
  // new source.
  inst->AppendSourceKeepResult(result, c);
  result->AddUse(static_cast<uint32_t>(inst->sourceCount), inst, c);
}

bool LeavesChannelUnwritten(const IRInst* inst) {
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (inst->GetWriteMaskByte(ch) == 1) return true;
  return false;
}

// One projection per register of range A behind an indexed-output write.
IRInst* ExpandIndexedOutput(CFG* cfg, IRInst* inst) {
  Compiler* c = cfg->compiler;
  InputLayoutState& s = cfg->inputLayout;
  if (!inst->ops[0].reg) return inst;
  TakeRange(s, s.a, kInputRangeATaken, 0);
  // Each register of the range gets a projection: a range wider than the
  // register sets cannot be laid out and would only blow up the IR.
  if (s.a.Size() > static_cast<int64_t>(cfg->freeRegisters ? cfg->freeRegisters->bitCount : 0))
    c->Fail(kStatusOutOfRegisters, 0xffffffffu);
  // Registers keep their own numbers here, hence the zero shift: a range 2..4 is pinned to 2, 3
  // and 4. A negative low end starts at 0.
  int64_t p = std::max(s.a.low, 0);
  s.shiftA = 0;
  inst->regInfoWord = GetOperandRegInfoWord(inst, 0);
  const bool pinned = c->chip->HasFeatureM();
  IrBuilder build(c);
  build.SetInsertAfter(inst);
  IRInst* last = inst;
  // The 64-bit counter lets the loop end even when the high end is the largest 32-bit value.
  for (int64_t e = s.a.low; e <= s.a.high; ++e) {
    VRegInfo* reg = VregFindOrCreate(c, s.declaredKind, static_cast<int32_t>(e), 0);
    if (VRegInfo* resolved = reg->Resolve(inst->GetWriteMask(), cfg)) reg = resolved;
    // The projection writes the range register and reads two sources: the indexed write's result
    // and the range register itself, so elements the write did not touch can keep their value. The
    // definition and both uses are recorded by hand below, with matching source numbers.
    IRInst* proj = build.Create(IrOp::IrProjection, reg, inst->GetWriteMask(), {{inst->ops[0].reg}, {reg}});
    proj->regInfoWord = static_cast<uint32_t>(e);
    reg->AddDef(proj, c);
    inst->ops[0].reg->AddUse(1, proj, c);
    reg->AddUse(2, proj, c);
    if (pinned) {
      PinInputRegister(cfg, reg, p);
      ++p;
    }
    last = proj;
  }
  if (VRegInfo* out = inst->ops[0].reg) {
    if (IRInst* linked = out->LinkedValue()) linked->OpWord(kWordAux) = 1;
  }
  // The caller resumes its walk from here, past the projections just made; for an empty range this
  // is the instruction itself.
  return last;
}

}  // namespace

// Takes a position away from the allocator by marking it used and no longer allocatable. It stays
// 64 bits wide up to the checks, so that they see the real value and not the clamped one.
void ClaimPhysicalRegister(CFG* cfg, int64_t p) {
  Compiler* c = cfg->compiler;
  // Without bit sets the count is 0 and every position fails.
  const int64_t sets = cfg->freeRegisters ? cfg->freeRegisters->bitCount : 0;
  // Registers past the bit sets cannot be recorded, whatever the chip's limit bit says.
  if (p < 0 || p >= sets) c->Fail(kStatusOutOfRegisters, 0xffffffffu);
  // Only chips with the limit bit are held to their register count: with 128 registers, 127 passes
  // and 128 fails.
  if ((c->chip->flagWord & kChipFlagRegisterLimit) && p >= c->chip->GetNumGprs(c))
    c->Fail(kStatusOutOfRegisters, 0xffffffffu);
  cfg->MarkRegisterUsed(ToPhysical(p));
  cfg->ClearAllocatable(ToPhysical(p));
}

void PinInputRegister(CFG* cfg, VRegInfo* reg, int64_t p) {
  reg->flags |= kVRegFixedLocation;
  reg->location = ToPhysical(p);
  ClaimPhysicalRegister(cfg, p);
}

// Walks the live instructions once and sorts each into one case: texture kill, data-share access
// with a result, indexed output, plain or system result, memory write. The first case that fits
// ends the handling of that instruction, so the order of the tests decides.
void PrepareDefinitions(CFG* cfg) {
  Compiler* c = cfg->compiler;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!IsLive(inst)) continue;
      const uint32_t op = inst->Opcode();
      VRegInfo* result = inst->resultCount > 0 ? inst->ops[0].reg : nullptr;
      const uint32_t kind = inst->ops[0].kind;
      // All texture kills write the same register, number 0 of its kind, and are tracked whether
      // or not anything reads it.
      if (op == IrOp::IrFetchTextureMapKill) {
        VRegInfo* kill = VregFindOrCreate(c, kKindTextureKill, 0, 0);
        inst->SetOperandReg(0, kill, c);
        kill->AddDef(inst, c);
        MarkTracked(cfg, inst);
        continue;
      }
      const bool lds = Has(inst, OpProp::IsLds);
      if ((lds || Has(inst, OpProp::IsGds)) && inst->resultCount > 0) {
        if (RegKindFlagBit0(kind) && !(inst->flags[0] & (kInstFlagBit1 | kInstFlagBit29)) &&
            !Has(inst, OpProp::IsUndefined)) {
          // One order register for LDS and one for GDS, read as the last source, ties the accesses
          // of each memory together.
          VRegInfo* order = VregFindOrCreate(c, lds ? kKindLdsOrder : kKindGdsOrder, 0, 0);
          inst->AppendSourceReg(order, c);
          order->AddUse(static_cast<uint32_t>(inst->sourceCount), inst, c);
        }
        continue;
      }
      if (inst->resultCount > 0 && (kind == kKindIndexedOutput || kind == kKindIndexedOutputB)) {
        // The walk variable moves to the last projection, so the new instructions are not visited
        // again by this loop.
        inst = ExpandIndexedOutput(cfg, inst);
        continue;
      }
      if (!WritesMemory(inst) && op != IrOp::IrDSStore) {
        if (!result) continue;
        // System results are tracked, and a partial write reads the old contents without asking
        // the read mask. Moves into a scratch base are left untouched.
        if (kind == kKindSystemResult || (Has(inst, OpProp::IsMove) && kind == kKindScratchBase)) {
          if (kind == kKindScratchBase) continue;
          MarkTracked(cfg, inst);
          if (LeavesChannelUnwritten(inst) && !Has(inst, OpProp::IsLoadInterp))
            AppendResultAsSource(inst, result, c);
          continue;
        }
        // An ordinary partial write gets the extra source only if a channel it leaves alone may be
        // read; otherwise it would depend on the old value for nothing.
        if (LeavesChannelUnwritten(inst) && !Has(inst, OpProp::IsLoadInterp) && KeepsUnwrittenChannel(inst))
          AppendResultAsSource(inst, result, c);
        continue;
      }
      // Memory writes read their result register: it orders the accesses.
      if (result) AppendResultAsSource(inst, result, c);
    }
  }
}

void LayoutPixelInputs(CFG* cfg) {
  InputLayoutState& s = cfg->inputLayout;
  if (cfg->stage != 1 || !(s.flags & kInputPixelDeclared)) return;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  TakeRange(s, s.a, kInputRangeATaken, 0);
  CheckRangeSize(cfg, s.a);
  // Inputs start no lower than the chip's pixel minimum: a range 0..3 with minimum 2 starts at
  // register 2, and shiftA is 2.
  int64_t p = std::max<int64_t>(s.a.low, chip->GetMinGprsPixel());
  s.shiftA = ToPhysical(p - s.a.low);
  IrBuilder build(c);
  build.ClearInsertPoint();
  IRInst* merge = build.Create(IrOp::IrMerge);
  build.SetResult(merge, VregFindOrCreate(c, kKindInputBlock, 0, 0), 0);
  const uint32_t kindA = RegKindForILType(c, kIlTypePixelInput);
  const uint32_t kindB = RegKindForILType(c, kIlTypePixelInputAlt);
  for (int64_t j = s.a.low; j <= s.a.high; ++j) {
    const int32_t number = static_cast<int32_t>(j);
    VRegInfo* reg = cfg->regTable->Find(kindA, number, 0);
    if (!reg) reg = cfg->regTable->Find(kindB, number, 0);
    if (!reg) continue;
    MarkLiveDefs(cfg, reg);
    IRInst* replacement = nullptr;
    if (IRInst* def = reg->GetDefInst()) replacement = chip->MakeIndexedOperand(def, ToPhysical(p), c);
    VRegInfo* used = reg;
    // Without feature N the input register itself is fixed at p. With it the merge reads the
    // replacement's register, where there is one, and no location is fixed here; p is claimed in
    // both cases.
    if (!chip->HasFeatureN()) {
      reg->flags |= kVRegFixedLocation;
      reg->location = ToPhysical(p);
    } else if (replacement && replacement->ops[0].reg) {
      used = replacement->ops[0].reg;
    }
    merge->AppendSourceReg(used, c);
    ClaimPhysicalRegister(cfg, p);
    s.highestPixelInput = std::max(s.highestPixelInput, ToPhysical(p));
    cfg->MarkInputLaidOut(ToPhysical(p));
    ++p;
  }
  // The merge was created outside any block and goes to the end of the entry block once its
  // sources are complete.
  cfg->entry->Append(merge);
  s.pixelInputDecl = merge;
  BindOperandRegisters(cfg, merge);
}

void ReserveScratchRegisters(CFG* cfg) {
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  if (!(chip->flagWord & kChipFlagScratchRegisters) || !cfg->scratchBufferSizes) return;
  InputLayoutState& s = cfg->inputLayout;
  // The buffers' registers: where the last one ends in the one layout.
  const int64_t sum = cfg->ScratchBufferOffset(static_cast<int32_t>(cfg->scratchBufferSizes->size));
  // The scratch registers follow range A if it was taken, but start no lower than the minimum of
  // the pixel (1) or vertex (0) stage.
  int64_t base = (s.flags & kInputRangeATaken) ? s.a.Size() : 0;
  if (cfg->stage == 1) base = std::max<int64_t>(base, chip->GetMinGprsPixel());
  if (cfg->stage == 0) base = std::max<int64_t>(base, chip->GetMinGprsVertex());
  if (sum == 0) return;
  if (sum < 0 || sum > kMaxDeclaredRange) c->Fail(kStatusOutOfRegisters, 0xffffffffu);
  // C is counted from 0 and moved by its shift: 6 registers from base 4 give C 0..5, shiftC 4 and
  // claimed registers 4 to 9.
  s.c = RegisterRange{0, static_cast<int32_t>(sum - 1)};
  s.shiftC = ToPhysical(base);
  for (int64_t p = base; p < base + sum; ++p) ClaimPhysicalRegister(cfg, p);
}

// Scalar/vector chips whose vertex inputs are read by index: each input of
// range B is stored in the vertex-input scratch buffer at its own number,
// the last store standing for the declaration. The buffer holds numbers 0
// up to B's high end (sized by B alone, a range not starting at 0 would
// store past its end).
static void CopyVertexInputsToScratch(CFG* cfg, uint32_t kind) {
  InputLayoutState& s = cfg->inputLayout;
  Compiler* c = cfg->compiler;
  if (s.b.Empty()) return;
  // Input numbers are scratch indexes: a negative one has no element.
  if (s.b.low < 0) c->Fail(kStatusInternal, 0xffffffffu);
  // The buffer is allocated once and its number kept for later calls. The kept mask has a bit only
  // for numbers below 32, as a wider shift would be undefined.
  if (s.vertexInputScratch < 0) {
    s.vertexInputScratch = cfg->AllocScratchBuffer();
    if (s.vertexInputScratch < 32) cfg->keptScratchBuffers |= 1u << s.vertexInputScratch;
  }
  const int32_t buffer = cfg->EnsureScratchBuffer(s.vertexInputScratch);
  *VectorSlotAt(cfg->scratchBufferSizes, static_cast<uint32_t>(buffer)) = static_cast<Slot>(s.b.high) + 1;
  VRegInfo* scratch = VregFindOrCreate(c, kKindScratchBuffer, buffer, 0);
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  // A range 2..5 gives a buffer of 6 elements, of which 2 to 5 are stored; numbers without a
  // register are skipped.
  for (int64_t i = s.b.low; i <= s.b.high; ++i) {
    const auto n = static_cast<int32_t>(i);
    VRegInfo* reg = cfg->regTable->Find(kind, n, 0);
    if (!reg) continue;
    MarkLiveDefs(cfg, reg);
    IRInst* store = build.Create(IrOp::IrScratchStore);
    build.SetResultLocation(store, buffer, kKindScratchBuffer);
    build.SetWriteMask(store, kWriteAll);
    build.SetSourceReg(store, 1, {reg, kIdentitySwizzle});
    SetSourceLiteralInt(store, cfg, 2, n, n, n, n);
    s.vertexInputDecl = store;
    BindOperandRegisters(cfg, store);
    // Each store fills one element, so it also reads the buffer register: this keeps it in order
    // with the stores before it.
    store->AppendSourceReg(scratch, c);
  }
}

void LayoutVertexInputs(CFG* cfg) {
  InputLayoutState& s = cfg->inputLayout;
  if (cfg->stage != 0 || !(s.flags & kInputVertexDeclared)) return;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  // Read before TakeRange, which sets the bit; afterwards the two cases could not be told apart.
  const bool wasTaken = (s.flags & kInputRangeBTaken) != 0;
  TakeRange(s, s.b, kInputRangeBTaken, 1);
  CheckRangeSize(cfg, s.b);
  // B goes behind A and C, and no lower than the vertex minimum or its own low end. With A not
  // taken, 3 registers in C, minimum 1 and B 0..2, p is 3, shiftB is 3 and the inputs land on 3, 4
  // and 5.
  int64_t p = ((s.flags & kInputRangeATaken) ? static_cast<int64_t>(s.a.high) + 1 : 0) + s.c.Size();
  p = std::max<int64_t>({p, chip->GetMinGprsVertex(), s.b.low});
  s.shiftB = ToPhysical(p - s.b.low);
  const uint32_t kind = RegKindForILType(c, kIlTypeVertexInput);
  if (chip->SupportsScalarBackEnd() && !(s.flags & kInputVertexInRegisters)) {
    CopyVertexInputsToScratch(cfg, kind);
    return;
  }
  IrBuilder build(c);
  build.ClearInsertPoint();
  IRInst* merge = build.Create(IrOp::IrMerge);
  build.SetResult(merge, VregFindOrCreate(c, kKindInputBlock, 0, 0), 0);
  for (int64_t i = s.b.low; i <= s.b.high; ++i) {
    VRegInfo* reg = cfg->regTable->Find(kind, static_cast<int32_t>(i), 0);
    if (reg) {
      MarkLiveDefs(cfg, reg);
    } else if (!wasTaken) {
      // A number nothing refers to still holds its place through a fresh, undefined temporary, so
      // the inputs after it stay at their number plus shiftB.
      reg = VregFindOrCreate(c, kKindTemp, TakeFreshNumber(c), 0);
      IrBuilder undef(c);
      undef.SetInsertPoint(cfg->entry);
      IRInst* u = undef.Create(IrOp::IrUndefined);
      undef.SetResult(u, reg, 0);
      BindOperandRegisters(cfg, u);
    } else {
      continue;
    }
    PinInputRegister(cfg, reg, p);
    merge->AppendSourceReg(reg, c);
    ++p;
  }
  cfg->entry->Append(merge);
  s.vertexInputDecl = merge;
  BindOperandRegisters(cfg, merge);
}

// Runs after the layout steps, whose shifts it applies. In a pixel shader the inputs move by
// shiftA; in a vertex shader they move by shiftB and the outputs by shiftA.
void ShiftIORegisterNumbers(CFG* cfg) {
  InputLayoutState& s = cfg->inputLayout;
  int32_t shiftIn = 0;
  int32_t shiftOut = 0;
  if (cfg->stage == 1 && (s.flags & kInputRangeATaken)) {
    shiftIn = s.shiftA;
  } else if (cfg->stage == 0 && (s.flags & kInputRangeBTaken)) {
    shiftIn = s.shiftB;
    shiftOut = s.shiftA;
  }
  const int32_t shiftC = s.c.Empty() ? 0 : s.shiftC;
  if (shiftIn == 0 && shiftOut == 0 && shiftC == 0) return;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!IsLive(inst)) continue;
      const int32_t sources = inst->NumSources();
      for (int32_t i = 1; i <= sources; ++i) {
        const uint32_t cls = GetSourceKindClass(inst, static_cast<uint32_t>(i));
        if (cls != kClassInput && cls != kClassScratch && cls != kClassInputB) continue;
        VRegInfo* reg = inst->GetOperandReg(static_cast<uint32_t>(i));
        IRInst* def = reg ? reg->GetDefInst() : nullptr;
        if (!def) continue;
        const uint32_t shift = static_cast<uint32_t>(cls == kClassScratch ? shiftC : shiftIn);
        // A source's number is kept on the instruction that defines its register, so the shifted
        // word is written there and not on the reader; sources without a single definition to hand
        // are passed over.
        def->regInfoWord = GetOperandRegInfoWord(inst, static_cast<uint32_t>(i)) + shift;
      }
      const uint32_t cls = GetSourceKindClass(inst, 0);
      if (cls == kClassOutput || cls == kClassOutputB)
        inst->regInfoWord = GetOperandRegInfoWord(inst, 0) + static_cast<uint32_t>(shiftOut);
      else if (cls == kClassScratch)
        inst->regInfoWord = GetOperandRegInfoWord(inst, 0) + static_cast<uint32_t>(shiftC);
    }
  }
}

}  // namespace orv::sc

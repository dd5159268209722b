/*
 * Builds short instruction sequences around samples, all through `IlTempEmitter`: a routine takes
 * temporaries, makes detached instructions, fills their operands and places them, and the order of
 * placing is the order of execution. The same routines therefore serve translation, where
 * instructions are appended through the build state, and later passes, where they are inserted
 * behind an existing instruction. Several of them update the caller's register in place, and
 * temporaries are reused between steps, so moving a step can make it read a value that was already
 * overwritten.
 */
#include "sc/ilreader/il_sample_routines.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_cf_index.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_resource_query.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kKindCfIndex = 93;
constexpr uint32_t kX = 1, kY = 2, kZ = 4, kW = 8, kXY = 3, kXYZ = 7;
constexpr uint32_t kIlTexldd = 95, kIlSampleG = 138, kIlSampleCG = 293;

bool TransformsGradients(const CFG* cfg, uint32_t ilOpcode) {
  return cfg->compiler->IsOption(Option::SampleGCubemapGrad) &&
         (ilOpcode == kIlTexldd || ilOpcode == kIlSampleG || ilOpcode == kIlSampleCG);
}

// `dst`.channels := cond == 0 ? a : b, each a register read with its swizzle.
struct Read {
  int32_t reg;
  uint32_t swizzle;
  bool negate = false;
};
// With `IrCndGEFloat` the test is cond >= 0 rather than cond == 0. Callers pass `dst` as a source
// as well, which works because an instruction reads its sources before it writes.
IRInst* Select(IlTempEmitter& e, uint32_t op, int32_t dst, uint32_t channels, Read cond, Read a, Read b) {
  IRInst* s = e.Make(op, dst, MaskOf(channels));
  const Read reads[3] = {cond, a, b};
  for (uint32_t i = 0; i < 3; ++i) {
    IlTempEmitter::Reg(s, i + 1, reads[i].reg, reads[i].swizzle);
    s->SetOperandNeg(i + 1, reads[i].negate);
  }
  return e.Put(s);
}

IRInst* Binary(IlTempEmitter& e, uint32_t op, int32_t dst, uint32_t channels, Read a, Read b) {
  IRInst* s = e.Make(op, dst, MaskOf(channels));
  IlTempEmitter::Reg(s, 1, a.reg, a.swizzle);
  s->SetOperandNeg(1, a.negate);
  IlTempEmitter::Reg(s, 2, b.reg, b.swizzle);
  s->SetOperandNeg(2, b.negate);
  return e.Put(s);
}

IRInst* Move(IlTempEmitter& e, int32_t dst, uint32_t channels, Read a) {
  IRInst* m = e.Make(IrMovFloat, dst, MaskOf(channels));
  IlTempEmitter::Reg(m, 1, a.reg, a.swizzle);
  m->SetOperandNeg(1, a.negate);
  return e.Put(m);
}

// A register compared against a float literal.
IRInst* CompareLiteral(IlTempEmitter& e, uint32_t op, int32_t dst, Read a, float value) {
  IRInst* s = e.Make(op, dst, MaskOf(kX));
  IlTempEmitter::Reg(s, 1, a.reg, a.swizzle);
  e.Float(s, 2, value);
  return e.Put(s);
}

// Gradients into face space (t: cube result with 1/|major| in z, g0, g1 the
// saved face axes).
void TransformGradients(IlTempEmitter& e, int32_t t, int32_t g0, int32_t g1, const int32_t* gradients) {
  const bool scalar = e.Cfg()->compiler->chip->SupportsScalarBackEnd();
  const int32_t a = e.Temp(), n = e.Temp(), f1 = e.Temp(), f5 = e.Temp(), f1n = e.Temp(), s = e.Temp();
  // a := face - 3, so its sign tells faces 0 to 2 from faces 3 to 5.
  IRInst* sub = e.Make(IrAddFloat, a, MaskOf(kX));
  IlTempEmitter::Reg(sub, 1, t, Rep(3));
  e.Float(sub, 2, 3.0f);
  sub->SetOperandNeg(2, true);
  e.Put(sub);
  // The axis: face mod 3.
  if (scalar) {
    // The compare leaves an integer mask in n, and the select then takes the face where the mask
    // is 0 and a elsewhere. Face 4 gives n = 1, face 2 stays 2.
    IRInst* ge = CompareLiteral(e, IrSetGE_Dx10, n, {t, Rep(3)}, 3.0f);
    (void)ge;
    Select(e, IrCndEInt, n, kX, {n, Rep(0)}, {t, Rep(3)}, {a, Rep(0)});
  } else {
    // The same result in one step: a itself where it is at least 0, else the face.
    Select(e, IrCndGEFloat, n, kX, {a, Rep(0)}, {a, Rep(0)}, {t, Rep(3)});
  }
  // The Dx10 compares write an all-ones or zero integer mask, which is why f1, f5 and f1n are
  // tested with `IrCndEInt`, while n and a are floats and need the float selects.
  CompareLiteral(e, IrSetE_Dx10, f1, {n, Rep(0)}, 1.0f);
  CompareLiteral(e, IrSetE_Dx10, f5, {t, Rep(3)}, 5.0f);
  if (scalar) {
    const int32_t zero = e.Temp();
    CompareLiteral(e, IrSetE_Dx10, zero, {t, Rep(3)}, 0.0f);
    // f5 ends up set for face 5 and for face 0, the two faces whose x derivative changes sign
    // below.
    Binary(e, IrOrInt, f5, kX, {f5, Rep(0)}, {zero, Rep(0)});
  } else {
    // Same as the OR of the other branch: -1, a full mask, for face 0, else the face 5 test.
    IRInst* sel = e.Make(IrCndEFloat, f5, MaskOf(kX));
    IlTempEmitter::Reg(sel, 1, t, Rep(3));
    e.Int(sel, 2, -1);
    IlTempEmitter::Reg(sel, 3, f5, Rep(0));
    e.Put(sel);
  }
  CompareLiteral(e, IrSetNE_Dx10, f1n, {t, Rep(3)}, 1.0f);
  // s := 2 z z, with the doubling done by the output shift. It is the common factor that scales
  // both transformed gradients at the end.
  IRInst* sq = Binary(e, IrMulIEEE, s, kX, {t, Rep(2)}, {t, Rep(2)});
  sq->outputShift = 1;
  // u becomes the derivative along the major axis, negated for faces 3 to 5, and v the derivatives
  // along the two face axes. For face 4 (a = 1, n = 1, f1 and f1n set, f5 clear) this gives u =
  // -d.y and v = (d.x, -d.z).
  for (uint32_t k = 0; k < 2; ++k) {
    const int32_t d = gradients[k], u = e.Temp(), v = e.Temp();
    Select(e, IrCndEFloat, u, kX, {n, Rep(0)}, {d, Rep(0)}, {d, Rep(2)});
    Select(e, IrCndEInt, u, kX, {f1, Rep(0)}, {u, Rep(0)}, {d, Rep(1)});
    Select(e, IrCndGEFloat, u, kX, {a, Rep(0)}, {u, Rep(0), true}, {u, Rep(0)});
    Select(e, IrCndEFloat, v, kX, {n, Rep(0)}, {d, Rep(2)}, {d, Rep(0)});
    Select(e, IrCndEInt, v, kX, {f5, Rep(0)}, {v, Rep(0)}, {v, Rep(0), true});
    Select(e, IrCndEInt, v, kY, {f1, Rep(0)}, {d, Rep(1)}, {d, Rep(2)});
    Select(e, IrCndEInt, v, kY, {f1n, Rep(0)}, {v, Rep(1)}, {v, Rep(1), true});
    // From here on this is the quotient rule: v times half the major axis, less the saved face
    // coordinate times u, then scaled by s. The gradient register is overwritten last because the
    // selects above still read its x, y and z.
    Binary(e, IrMulIEEE, v, kXY, {v, kIdentitySwizzle}, {g1, Rep(0)});
    Select(e, IrMulAddIEEE, v, kXY, {g0, kIdentitySwizzle, true}, {u, Rep(0)}, {v, kIdentitySwizzle});
    Binary(e, IrMulIEEE, d, kXY, {v, kIdentitySwizzle}, {s, Rep(0)});
  }
}

// Number of coordinates whose gradients count towards the LOD; array layers are left out. Code 8
// gives 1, as its y holds the layer, and codes outside 2 to 13 also give 1.
uint32_t LodDimensions(uint32_t d) {
  if (d == 3) return 3;
  if (d == 6 || d == 7 || d == 8 || d == 11 || d == 12) return 1;
  return d >= 2 && d <= 13 ? 2 : 1;
}

// These forms carry an additional last source, which `GradientSampleToLod` has to take over.
bool IsCaSample(uint32_t op) { return (op >= IrSampleC_CA && op <= IrSampleCB_CA) || op == IrSample_G_CA || op == 304; }

}  // namespace

// The null `state_` is what selects the after-translation path in `Put` and `Temp`.
IlTempEmitter::IlTempEmitter(CFG* cfg, IRInst* after)
    : state_(nullptr), cfg_(cfg), block_(after ? after->block : nullptr), after_(after) {}

CFG* IlTempEmitter::Cfg() const { return state_ ? state_->cfg : cfg_; }

// The write mask lives in the swizzle field of operand 0, where a byte of 1 means the channel is
// not written: `MaskOf(kX)` is 0x01010100.
IRInst* IlTempEmitter::Make(uint32_t opcode, int32_t result, uint32_t mask) const {
  IRInst* inst = NewIRInst(opcode, Cfg()->compiler);
  inst->SetOperandNumKindRaw(0, result, 0);
  inst->ops[0].swizzle = mask;
  return inst;
}

void IlTempEmitter::Reg(IRInst* inst, uint32_t i, int32_t reg, uint32_t swizzle, uint32_t kind) {
  inst->SetOperandNumKindRaw(i, reg, kind);
  inst->SetOperandSwizzle(i, swizzle);
}

// The value fills all four channels, so it does not matter which channel the instruction reads.
void IlTempEmitter::Float(IRInst* inst, uint32_t i, float value) const {
  SetSourceLiteralFloat(inst, Cfg(), i, value, value, value, value);
}

void IlTempEmitter::Int(IRInst* inst, uint32_t i, int32_t value) const {
  SetSourceLiteralInt(inst, Cfg(), i, value, value, value, value);
}

void IlTempEmitter::Bits(IRInst* inst, uint32_t i, uint32_t value) const {
  SetSourceLiteralBits(inst, Cfg(), i, value, value, value, value);
}

// `after_` moves to the placed instruction, so consecutive calls keep their order even in the
// middle of a block. Outside translation the operand registers have to be bound here, after the
// instruction is in its block.
IRInst* IlTempEmitter::Put(IRInst* inst) {
  if (state_) {
    AppendInst(*state_, inst, block_);
  } else {
    if (after_) block_->InsertAfter(after_, inst);
    else block_->Append(inst);
    BindOperandRegisters(cfg_, inst);
  }
  after_ = inst;
  return inst;
}

int32_t IlTempEmitter::Temp() { return state_ ? state_->NewTemp() : TakeFreshNumber(cfg_->compiler); }

void ExpandCubeCoordinates(IlTempEmitter& e, uint32_t ilOpcode, int32_t coord, const int32_t* gradients) {
  const bool transform = gradients && TransformsGradients(e.Cfg(), ilOpcode);
  const int32_t t = e.Temp();
  // The cube instruction leaves the face coordinates in x and y in swapped order, twice the major
  // axis in z and the face number in w.
  Binary(e, IrCube, t, 0xF, {coord, Swz(2, 2, 0, 1)}, {coord, Swz(1, 0, 2, 2)});
  int32_t g0 = 0, g1 = 0;
  // The face coordinates and the major axis must be saved now, because the steps below overwrite
  // x, y and z of t.
  if (transform) {
    g0 = e.Temp();
    g1 = e.Temp();
    Move(e, g0, kXY, {t, Swz(1, 0, 0, 0)});
    IRInst* half = Move(e, g1, kX, {t, Rep(2)});
    half->outputShift = -1;  // half the major axis
  }
  // The absolute value keeps the sign of the major axis from flipping the face coordinates.
  IRInst* recip = e.Make(IrRecipIEEE, t, MaskOf(kZ));
  IlTempEmitter::Reg(recip, 1, t, Rep(2));
  recip->SetOperandAbs(1, true);
  e.Put(recip);
  // Dividing by twice the major axis gives -0.5 to 0.5, so adding 1.5 puts the coordinates in the
  // range 1.0 to 2.0.
  IRInst* mad = e.Make(IrMulAddFloat, t, MaskOf(kXY));
  IlTempEmitter::Reg(mad, 1, t, kIdentitySwizzle);
  IlTempEmitter::Reg(mad, 2, t, Rep(2));
  e.Float(mad, 3, 1.5f);
  e.Put(mad);
  // Swaps x and y back and puts the face in z. The w of `coord` is not written, so whatever the
  // sample carries there survives.
  Move(e, coord, kXYZ, {t, Swz(1, 0, 3, 3)});
  if (transform) TransformGradients(e, t, g0, g1, gradients);
}

int32_t ZeroIfLayerOutOfRange(IlTempEmitter& e, int32_t dest, int32_t layer, int32_t resourceId, uint32_t dimension,
                              int32_t indexReg) {
  const int32_t t = e.Temp();
  IRInst* size = e.Make(indexReg >= 0 ? IrGetResourceEXT : IrGetResource, t, kWriteAll);
  // Dimensions 5 and 10 query level 0; the others take the level from w of the layer register.
  if (dimension == 5 || dimension == 10) e.Int(size, 1, 0);
  else IlTempEmitter::Reg(size, 1, layer, Rep(3));
  if (indexReg >= 0) IlTempEmitter::Reg(size, 2, 0, Rep(0), kKindCfIndex);
  size->SetResourceId(resourceId);
  e.Put(size);
  // The same channel holds the layer in `layer` and the layer count in the query result: y for
  // dimension 8, z otherwise.
  const uint32_t c = dimension == 8 ? 1 : 2;
  IRInst* one = e.Make(IrCndEInt, t, MaskOf(1u << c));
  IlTempEmitter::Reg(one, 1, t, Rep(c));
  e.Int(one, 2, 1);
  IlTempEmitter::Reg(one, 3, t, Rep(c));
  e.Put(one);
  // The compare is unsigned, so a negative layer is out of range too. With 6 layers, layer 5
  // passes while 6 and -1 (0xFFFFFFFF) set the mask.
  Binary(e, IrSetGEUint, t, kX, {layer, Rep(c)}, {t, Rep(c)});
  // A zero mask keeps `dest`; any other value replaces all four channels with 0.0.
  IRInst* zero = e.Make(IrCndEInt, dest, kWriteAll);
  IlTempEmitter::Reg(zero, 1, t, Rep(0));
  IlTempEmitter::Reg(zero, 2, dest, kIdentitySwizzle);
  e.Float(zero, 3, 0.0f);
  e.Put(zero);
  return dest;
}

int32_t ClampArrayLayer(IlTempEmitter& e, int32_t lod, int32_t samplerOffset, int32_t resourceId) {
  Compiler* c = e.Cfg()->compiler;
  HwLimits* chip = c->chip;
  // Moves the integer's bits unchanged into channel x, where the table load expects its address.
  auto address = [&](int32_t reg, int32_t value) {
    IRInst* m = e.Make(IrMovFloat, reg, MaskOf(kX));
    e.Int(m, 1, value);
    e.Put(m);
  };
  const int32_t limits = e.Temp();
  address(limits, samplerOffset);
  LoadDriverVector(e, limits, limits, chip->GetDriverConst3(c), Swz(0, 1, 2, 5));
  int32_t unusedDword = -1;
  const int32_t resourceTable = chip->GetDriverConst1(&unusedDword, c);
  const int32_t level = e.Temp();
  address(level, resourceId);
  LoadDriverVector(e, level, level, resourceTable, Swz(4, 1, 4, 4));
  // y must be final before x is derived from it. The base level also has to be subtracted before
  // the size query below, which reuses the `level` register.
  Binary(e, IrAddFloat, lod, kY, {lod, Rep(1)}, {limits, Rep(0)});
  Binary(e, IrAddFloat, lod, kY, {lod, Rep(1)}, {level, Rep(1), true});
  IRInst* size = e.Make(IrGetResource, level, kWriteAll);
  e.Int(size, 1, 0);
  size->SetResourceId(resourceId);
  e.Put(size);
  IRInst* count = e.Make(IrInt2F, level, MaskOf(kW));
  IlTempEmitter::Reg(count, 1, level, Rep(3));
  e.Put(count);
  // The query returns the number of levels in w, so the last level is one less.
  IRInst* last = e.Make(IrAddFloat, level, MaskOf(kW));
  IlTempEmitter::Reg(last, 1, level, Rep(3));
  e.Float(last, 2, -1.0f);
  e.Put(last);
  // The order sets the priority: the maximum wins over the minimum, and the last level wins over
  // both. With y = 7.5, limits 0 and 10 and 6 levels, x becomes 5.
  Binary(e, IrMaxFloat, lod, kX, {lod, Rep(1)}, {limits, Rep(1)});
  Binary(e, IrMinFloat, lod, kX, {lod, Rep(0)}, {limits, Rep(2)});
  Binary(e, IrMinFloat, lod, kX, {lod, Rep(0)}, {level, Rep(3)});
  return lod;
}

// The emitter starts at `sample`, so the whole sequence lands behind it. The old sample itself
// stays in the block.
IRInst* GradientSampleToLod(CFG* cfg, IRInst* sample, uint32_t dimension) {
  Compiler* c = cfg->compiler;
  IlTempEmitter e(cfg, sample);
  const uint32_t op = sample->Opcode();
  // The coordinate is always copied: its w receives the LOD.
  const int32_t coord = e.Temp();
  IRInst* copy = e.Make(IrMovFloat, coord, kWriteAll);
  copy->CopyOperand(1, *sample, 1, c);
  e.Put(copy);
  int32_t grad[2];
  uint32_t gradKind[2];
  for (uint32_t k = 0; k < 2; ++k) {
    const IROperand& g = sample->ops[2 + k];
    // A gradient read plainly is used from its own register. One with a swizzle or modifier is
    // copied first, because the scaling below reads the register with the identity swizzle and
    // would lose both.
    if (g.swizzle == kIdentitySwizzle && !sample->HasOperandModifier(2 + k)) {
      grad[k] = g.number;
      gradKind[k] = g.kind;
      continue;
    }
    grad[k] = e.Temp();
    gradKind[k] = 0;
    IRInst* m = e.Make(IrMovFloat, grad[k], kWriteAll);
    m->CopyOperand(1, *sample, 2 + k, c);
    e.Put(m);
  }
  // The size of level 0, as floats.
  const int32_t size = e.Temp();
  // The gradients are in normalised coordinates, and multiplying by the size of level 0 turns them
  // into texels.
  IRInst* info = e.Make(IrGetResource, size, kWriteAll);
  e.Int(info, 1, 0);
  info->SetResourceId(GetResourceId(sample));
  e.Put(info);
  for (uint32_t ch = 0; ch < 4; ++ch) {
    IRInst* cvt = e.Make(IrInt2F, size, MaskOf(1u << ch));
    IlTempEmitter::Reg(cvt, 1, size, Rep(ch));
    e.Put(cvt);
  }
  const uint32_t dims = LodDimensions(dimension);
  // Channels past the counted dimensions, such as a layer count, are cleared so that they do not
  // scale a gradient.
  if (dims < 3) {
    IRInst* clear = e.Make(IrMovFloat, size, MaskOf(dims == 1 ? kY | kZ : kZ));
    e.Float(clear, 1, 0.0f);
    e.Put(clear);
  }
  int32_t sums[2];
  for (uint32_t k = 0; k < 2; ++k) {
    const int32_t d = e.Temp();
    IRInst* scale = e.Make(IrMulIEEE, d, kWriteAll);
    IlTempEmitter::Reg(scale, 1, grad[k], kIdentitySwizzle, gradKind[k]);
    IlTempEmitter::Reg(scale, 2, size, kIdentitySwizzle);
    e.Put(scale);
    // Squaring and adding the counted channels leaves the squared length in x, which avoids a
    // square root.
    Binary(e, IrMulIEEE, d, 0xF, {d, kIdentitySwizzle}, {d, kIdentitySwizzle});
    if (dims > 1) Binary(e, IrAddFloat, d, kX, {d, Rep(0)}, {d, Rep(1)});
    if (dims > 2) Binary(e, IrAddFloat, d, kX, {d, Rep(0)}, {d, Rep(2)});
    sums[k] = d;
  }
  const int32_t lod = e.Temp();
  // The longer of the two gradients decides. At width 256 a gradient of 1/64 spans 4 texels: the
  // square is 16, log2 gives 4, and the halving output shift makes the LOD 2.
  Binary(e, IrMaxFloat, lod, kX, {sums[0], Rep(0)}, {sums[1], Rep(0)});
  IRInst* log = e.Make(IrLogIEEE, lod, MaskOf(kX));
  IlTempEmitter::Reg(log, 1, lod, Rep(0));
  log->outputShift = -1;  // half of log2 of the squared length
  e.Put(log);
  // The gradient compare form carries its reference in w, the explicit-LOD
  // form reads it from z: move it before the LOD takes w.
  if (IsCompareSample(op)) Move(e, coord, kZ, {coord, Rep(3)});
  Move(e, coord, kW, {lod, Rep(0)});

  // The new sample writes the same destination as the old one and reads coordinate and LOD from
  // one register, so the gradient sources fall away.
  IRInst* lodSample = NewIRInst(SampleGradientToLodOpcode(op), c);
  lodSample->CopyOperand(0, *sample, 0, c);
  IlTempEmitter::Reg(lodSample, 1, coord, kIdentitySwizzle);
  // The additional operand is last in the gradient form but moves up to source 2 here, since the
  // gradients no longer sit before it.
  if (IsCaSample(op)) {
    const uint32_t last = static_cast<uint32_t>(sample->NumSources());
    lodSample->CopyOperand(2, *sample, last, c);
  }
  for (uint32_t w = 0; w < 12; ++w) lodSample->opWords[w] = sample->opWords[w];
  lodSample->fetchWords[0] = sample->fetchWords[0];
  lodSample->fetchWords[1] = sample->fetchWords[1];
  // The contents are copied into the new sample's own record, so a later change to one sample's
  // state leaves the other alone.
  if (sample->sampler && lodSample->sampler) *lodSample->sampler = *sample->sampler;
  return e.Put(lodSample);
}

// Prefers the dimension callback of the CFG's resource records and falls back to the resource
// type. A negative answer becomes 0, which counts as one dimension.
IRInst* GradientSampleToLod(CFG* cfg, IRInst* sample) {
  int32_t d = 0;
  if (cfg->resourceReads && cfg->resourceReads->dimension) d = cfg->resourceReads->dimension(cfg, sample);
  else d = GetResourceType(sample, cfg->compiler);
  return GradientSampleToLod(cfg, sample, d < 0 ? 0u : static_cast<uint32_t>(d));
}

}  // namespace orv::sc

namespace orv::sc {

// The fetch must already have source slots for the indexes, counted in `sourceCount`, because its
// last one or two sources are overwritten. The emitter must stand before the fetch so that the
// index loads run first.
void BindDynamicResourceIndices(IlTempEmitter& e, IRInst* fetch, int32_t resourceReg, const int32_t* samplerReg) {
  constexpr uint32_t kKindCfIndex = 93;
  CFG* cfg = e.Cfg();
  // Returns true when the load has a second instruction; only then does the fetch read CF_INDEX,
  // otherwise it reads the register directly.
  auto load = [&](int32_t reg, int32_t index) {
    const CfIndexLoad l = MakeCfIndexLoad(cfg, reg, 0, 0, index);
    if (l.first) e.Put(l.first);
    if (l.second) e.Put(l.second);
    return l.second != nullptr;
  };
  const bool resourceThroughIndex = load(resourceReg, 0);
  const bool samplerThroughIndex = samplerReg && load(*samplerReg, 1);
  // The indexes follow everything else the instruction reads: its own
  // source count, which for the extended forms runs past the opcode's fixed
  // count (a gather's offsets sit before them).
  const uint32_t last = static_cast<uint32_t>(fetch->sourceCount);
  // Too few sources would let the index overwrite the destination operand.
  if (last < (samplerReg ? 2u : 1u)) cfg->compiler->Fail(kStatusInternal, fetch->Opcode());
  auto read = [&](uint32_t i, bool throughIndex, int32_t reg, int32_t index) {
    if (throughIndex) IlTempEmitter::Reg(fetch, i, index, Rep(0), kKindCfIndex);
    else IlTempEmitter::Reg(fetch, i, reg, Rep(0));
  };
  // With 4 sources and a sampler index, source 4 gets the sampler and source 3 the resource;
  // without one, source 4 gets the resource.
  if (samplerReg) {
    read(last, samplerThroughIndex, *samplerReg, 1);
    read(last - 1, resourceThroughIndex, resourceReg, 0);
  } else {
    read(last, resourceThroughIndex, resourceReg, 0);
  }
}

}  // namespace orv::sc

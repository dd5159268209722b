// Rewrites every patcher applies whatever its stage: sampler fix-ups and the
// shadow-compare blend, cube-array sizes, the square-root floor, negative
// relative bases, indexed generic inputs, and register initialisation.
#include <algorithm>

#include "gl/backend/il_opcodes.h"
#include "gl/backend/il_patcher.h"

namespace orv::backend {

using il::IlDstOperand;
using il::IlSrcOperand;

namespace {

// The fix-up shadow emulation gives every comparison sampler: keep x, y, z, force w to 1, compare on.
constexpr SamplerFixup kShadowEmulationFixup{{1, 1, 1, 3}, 1};

// Any stage code not listed shares the vertex row, so the result is always usable as an index into
// the fix-up table.
constexpr int FixupRowOfStage(int32_t stageCode) {
  switch (stageCode) {
    case 4: return fixuprow::kFragment;
    case 3: return fixuprow::kGeometry;
    case 5: return fixuprow::kHull;
    case 6: return fixuprow::kDomain;
    case 7: return fixuprow::kCompute;
    default: return fixuprow::kVertex;
  }
}

// Component of driver constant kind 18 that holds a resource kind's compare value.
constexpr int32_t CompareComponentOf(int32_t kind) {
  // Kinds 3 and 8, like numbers outside 0 to 11, have no compare value and give -1, for which
  // EmitCompareBlend requests no driver constant. Kind 4, for instance, gives component 3.
  constexpr int32_t kByKind[] = {0, 1, 2, -1, 3, 4, 5, 6, -1, 7, 8, 9};
  return kind >= 0 && kind < 12 ? kByKind[kind] : -1;
}

// Operand reduced to its register type and number (what new instructions address).
constexpr uint32_t BareRegister(uint32_t token) {
  // Modifier, relative and immediate flags are dropped, so an instruction built from the result
  // needs no further words after this token.
  return il::IlOperandToken(il::IlRegType(token), il::IlRegNumber(token));
}

}  // namespace

// The shadow test comes before the bounds test, so under emulation a comparison sampler gets the
// shared row even when its number lies past the table. Callers must handle null.
const SamplerFixup* ILPatcher::FixupOf(uint32_t sampler) const {
  if (options_.shadowEmulation == 1 && IsShadowSampler(sampler)) return &kShadowEmulationFixup;
  // Sampler numbers beyond the table have no fix-up row.
  if (sampler >= static_cast<uint32_t>(kSamplerFixupRows)) return nullptr;
  return &options_.samplerFixups[FixupRowOfStage(GetStageCode())][sampler];
}

// A nonzero first component marks a table row as in use; a row with 0 there counts as absent
// whatever its other components hold.
bool ILPatcher::NeedsSamplerFixup(uint32_t s) const {
  if (options_.shadowEmulation == 1 && IsShadowSampler(s)) return true;
  const SamplerFixup* f = FixupOf(s);
  return f && f->component[0] != 0;
}

// A sampler without a row counts as disabled. The compare scans emulate only when
// NeedsSamplerFixup holds and this does not.
bool ILPatcher::CompareDisabled(uint32_t s) const {
  if (options_.shadowEmulation == 1 && IsShadowSampler(s)) return false;
  const SamplerFixup* f = FixupOf(s);
  return !f || f->compareEnable == 0;
}

bool ILPatcher::IsArrayFixup(uint32_t s) const {
  const SamplerFixup* f = FixupOf(s);
  return ResourceKindOf(s) == reskind::k2DArray && f && f->component[0] != 0;
}

bool ILPatcher::IsShadowArray(uint32_t s) const {
  return ResourceKindOf(s) == reskind::k2DArray && IsShadowSampler(s);
}

// ---- sampling ----------------------------------------------------------------

void ILPatcher::ScanPlainSample(ILCursor& c, ScanGroup group) {
  Require(c, 1);
  CopySample(c, group, *c.pos, false);
}

// `token` is what gets written, while the cursor's own token is only consumed, which lets the
// compare scans substitute a plain opcode. `group` must still describe the instruction being read,
// because it sets how many control words and sources are taken.
void ILPatcher::CopySample(ILCursor& c, ScanGroup group, uint32_t token, bool dropReference) {
  Take(c);
  const ResourceShape shape = ResourceShapeOf(group, token);
  body_.push_back(token);
  CopyWords(c, shape.controlWords, body_);
  IlDstOperand d = TakeDst(c);
  PatchDestination(d);
  d.AppendToVector(body_);
  for (int i = 0; i < shape.sources; ++i) {
    IlSrcOperand s = TakeSrc(c);
    PatchSource(s);
    // Source 1 is the compare reference. It is parsed even when dropped, since the cursor would
    // otherwise stop in the middle of the instruction.
    if (!(dropReference && i == 1)) s.AppendToVector(body_);
  }
  const uint32_t s = SamplerNumber(token);
  // A sample that lost its reference gets no component fix, and neither do the 1D-array and
  // 2D-array shadow samplers tested below.
  if (dropReference || !NeedsSamplerFixup(s)) return;
  const int32_t kind = ResourceKindOf(s);
  if (kind == reskind::k1DArray && IsShadowSampler(s)) return;
  if (kind == reskind::k2DArray && IsShadowSampler(s)) return;
  EmitSamplerComponentFix(d, s);
}

// Copies the sample with its opcode and all its sources, then appends the component fix and the
// blend, both of which work on the destination register after the sample has written it.
void ILPatcher::CopySampleWithCompare(ILCursor& c, ScanGroup group, uint32_t token,
                                      bool arrayFixup) {
  Take(c);
  const ResourceShape shape = ResourceShapeOf(group, token);
  body_.push_back(token);
  CopyWords(c, shape.controlWords, body_);
  IlDstOperand d = TakeDst(c);
  PatchDestination(d);
  d.AppendToVector(body_);
  for (int i = 0; i < shape.sources; ++i) {
    IlSrcOperand s = TakeSrc(c);
    PatchSource(s);
    if (arrayFixup && i == 1) {
      // The array layer is read directly: no relative word, always a modifier.
      if (il::IlRelativeMode(s.token) == il::kIlRelAddress) {
        // Presence bits and words are cleared together, so AppendToVector writes no address words
        // for the layer.
        s.presence &= ~(IlSrcOperand::kAddress | IlSrcOperand::kAddressModifier);
        s.addressToken = s.addressModifier = 0;
      } else if (il::IlRelativeMode(s.token) == il::kIlRelRegister) {
        s.presence &= ~IlSrcOperand::kRelative;
        s.relativeWord = 0;
      }
      s.token &= ~(3u << 23);
      // A source without a modifier gets the identity swizzle, and one that has a modifier keeps
      // it. The token flag and the presence bit are then set as a pair, so the token announces
      // exactly the words that follow it.
      if (!(s.presence & IlSrcOperand::kModifier)) s.modifier = kSwizzleXYZW;
      s.token |= il::kIlModifierFollows;
      s.presence |= IlSrcOperand::kModifier;
    }
    s.AppendToVector(body_);
  }
  const uint32_t s = SamplerNumber(token);
  // The fix comes first because the blend reads the register the fix has just rewritten.
  EmitSamplerComponentFix(d, s);
  EmitCompareBlend(d, s);
}

// Moves the destination onto itself with a modifier of four 2-bit fields, x lowest, where 1 is a
// plain write and the row's codes 2 and 3 replace it. A modifier of 0x55 with the row {1, 1, 1, 3}
// becomes 0xD5: x, y and z are kept and w is forced to 1.
void ILPatcher::EmitSamplerComponentFix(const IlDstOperand& d, uint32_t s) {
  const SamplerFixup* f = FixupOf(s);
  if (!f) return;
  uint32_t modifier = (d.presence & IlDstOperand::kModifier) ? d.modifier & 0xFF : kWriteAll;
  for (int comp = 0; comp < 4; ++comp) {
    const uint32_t shift = 2 * comp;
    // Only plainly written components take a code, so one the sample masks out stays masked.
    if ((modifier >> shift & 3) != 1) continue;
    const int32_t code = f->component[comp];
    if (code == 2 || code == 3) modifier = (modifier & ~(3u << shift)) | static_cast<uint32_t>(code) << shift;
  }
  EmitOp(body_, op::kMov);
  EmitDst(body_, il::IlRegType(d.token), il::IlRegNumber(d.token), modifier);
  body_.push_back(BareRegister(d.token));
}

// Blends the sampled value v with the sampler's compare constant k in three instructions. In x
// they give v + k * (1 - v): v = 0.25 and k = 0.5 make t1 = 0.75 and t2 = 0.625. The destination
// must be a temp, because only its register number is used.
void ILPatcher::EmitCompareBlend(const IlDstOperand& d, uint32_t s) {
  const uint32_t v = il::IlRegNumber(d.token);
  const uint32_t one = AllocateFloatLiteral(declarations_, 1.0f, 0.0f, 0.0f, 0.0f);
  const int32_t t1 = NewTemp();
  EmitOp(body_, op::kSub);
  EmitTempDst(body_, t1, kWriteAll);
  EmitSrc(body_, reg::kLiteral, one, kSwizzleXYZW);
  EmitSrc(body_, reg::kTemp, v, kSwizzleXYZW);
  const int32_t t2 = NewTemp();
  EmitOp(body_, op::kMad);
  EmitTempDst(body_, t2, kWriteAll);
  const int32_t component = CompareComponentOf(ResourceKindOf(s));
  const uint32_t k = component < 0 ? 0 : RequestDriverConstant(dconst::kSamplerCompare,
                                                              static_cast<int32_t>(s), component);
  EmitConstantSourceModified(body_, 0, k, false);
  EmitTempSrc(body_, t1);
  EmitSrc(body_, reg::kTemp, v, kSwizzleXYZW);
  EmitOp(body_, op::kMov);
  // The full result sits in t2, and this last move applies the sample's own modifier, so
  // components the sample did not write keep their values.
  EmitDst(body_, reg::kTemp, v,
          (d.presence & IlDstOperand::kModifier) ? d.modifier : kWriteAll);
  EmitTempSrc(body_, t2);
}

void ILPatcher::ScanSampleCompare(ILCursor& c) {
  Require(c, 1);
  const uint32_t token = *c.pos, s = SamplerNumber(token);
  // Without an enabled compare the instruction becomes a plain sample: the low 16 bits of the
  // token, its opcode, are swapped, the upper half is kept and the reference is dropped.
  if (NeedsSamplerFixup(s) && !CompareDisabled(s))
    CopySampleWithCompare(c, ScanGroup::kSampleCompare, token, IsArrayFixup(s));
  else
    CopySample(c, ScanGroup::kSampleCompare, (token & ~0xFFFFu) | op::kSample, true);
}

// The level and bias compares; on a shadow 1D-array or shadow-array sampler
// they are never emulated.
void ILPatcher::ScanSampleCompareLevel(ILCursor& c, ScanGroup group, uint32_t plainOpcode) {
  Require(c, 1);
  const uint32_t token = *c.pos, s = SamplerNumber(token);
  // Samplers excluded here take the plain branch, so they lose the reference and get no component
  // fix.
  if (NeedsSamplerFixup(s) && !CompareDisabled(s) &&
      !(IsShadowSampler(s) && ResourceKindOf(s) == reskind::k1DArray) && !IsShadowArray(s))
    CopySampleWithCompare(c, group, token, false);
  else
    CopySample(c, group, (token & ~0xFFFFu) | plainOpcode, true);
}

void ILPatcher::ScanSampleCompareLod(ILCursor& c) {
  ScanSampleCompareLevel(c, ScanGroup::kSampleCompareLod, op::kSampleL);
}

void ILPatcher::ScanSampleCompareBias(ILCursor& c) {
  ScanSampleCompareLevel(c, ScanGroup::kSampleCompareBias, op::kSampleB);
}

void ILPatcher::ScanSampleCompareGrad(ILCursor& c) {
  Require(c, 1);
  const uint32_t token = *c.pos, s = SamplerNumber(token);
  // Unlike the level and bias forms, shadow array samplers are emulated here too, though their
  // layer source is left as it was.
  if (NeedsSamplerFixup(s) && !CompareDisabled(s))
    CopySampleWithCompare(c, ScanGroup::kSampleCompareGrad, token, false);
  else
    CopySample(c, ScanGroup::kSampleCompareGrad, (token & ~0xFFFFu) | op::kSampleG, true);
}

// ---- resinfo, load, sqrt -----------------------------------------------------------

void ILPatcher::ScanResinfo(ILCursor& c) {
  Require(c, 1);
  const uint32_t token = *c.pos;
  Take(c);
  const ResourceShape shape = ResourceShapeOf(ScanGroup::kResinfo, token);
  body_.push_back(token);
  CopyWords(c, shape.controlWords, body_);
  IlDstOperand d = TakeDst(c);
  PatchDestination(d);
  d.AppendToVector(body_);
  for (int i = 0; i < shape.sources; ++i) AppendSource(TakeSrc(c), body_);
  const uint32_t resource = SamplerNumber(token);
  // Bits 4 and 5 of the modifier are the z field, and 1 there means z is written: 0x55 passes and
  // 0x45 does not.
  if (ResourceKindOf(resource) != reskind::kCubeArray || !(d.presence & IlDstOperand::kModifier) ||
      (d.modifier >> 4 & 3) != 1)
    return;
  // The layer count of a cube array is six faces per layer; the driver supplies the layers.
  EmitOp(body_, op::kMov);
  // Placed after the resinfo, this move replaces z alone and leaves the other components as the
  // instruction returned them.
  EmitDst(body_, il::IlRegType(d.token), il::IlRegNumber(d.token), kWriteZ);
  EmitDriverConstant(body_, dconst::kCubeArrayLayers, static_cast<int32_t>(resource), 0,
                     Splat(kSelW));
}

void ILPatcher::ScanLoad(ILCursor& c) {
  CopyResource(c, ScanGroup::kLoad);
  info_.usesLoad = 1;
}

void ILPatcher::ScanSqrt(ILCursor& c) {
  if (!options_.sqrtFloor) {
    CopyInstruction(c, true, 1);
    return;
  }
  // The token is taken now but written only after the max, so that the square root reads the
  // raised value. A source component of 0 reaches it as the floor itself.
  const uint32_t token = Take(c);
  IlDstOperand d = TakeDst(c);
  PatchDestination(d);
  IlSrcOperand s = TakeSrc(c);
  PatchSource(s);
  // The floor applies per component: t takes every component of the selected
  // source, so the sqrt reads t with the identity swizzle.
  const int32_t t = NewTemp();
  EmitOp(body_, op::kMax);
  EmitTempDst(body_, t, kWriteAll);
  s.AppendToVector(body_);
  EmitSrc(body_, reg::kLiteral, sqrtFloorLiteral_, Splat(kSelX));
  body_.push_back(token);
  d.AppendToVector(body_);
  EmitTempSrc(body_, t);
}

// ---- relative addressing --------------------------------------------------------------

void ILPatcher::RebaseMova(IlSrcOperand& source) {
  RelativeUseTracker& t = info_.relativeUseTracker;
  // The index advances on every call, before any early return, so that later calls still meet
  // their own tracker entries.
  ++t.patchIndex;
  if (!rebasesRelativeBases_ || !t.PatchEntryValid()) return;
  const size_t e = static_cast<size_t>(t.patchIndex);
  if (!t.negativeBase[e]) return;
  const int32_t temp = NewTemp();
  t.rebaseTemp = temp;
  // The add goes into the body at once, so the instruction using `source` must be appended after
  // this call. Only x of the new temp is written.
  EmitOp(body_, op::kAdd);
  EmitTempDst(body_, temp, kWriteX);
  EmitSrc(body_, reg::kLiteral, static_cast<uint32_t>(t.baseLiteral[e]), Splat(kSelX));
  EmitSrc(body_, il::IlRegType(source.token), il::IlRegNumber(source.token), Splat(kSelX));
  source.token = RenameRegister(source.token, reg::kTemp, static_cast<uint32_t>(temp));
}

// Generic inputs read by index are served from a copy in an indexed temp array. The first call
// makes the array and later calls reuse it; with maxGenericInput_ at 3 it has four elements,
// filled by four moves. maxGenericInput_ must be final by then, since the size and the copies are
// fixed at that point.
void ILPatcher::RedirectIndexedInput(IlSrcOperand& s) {
  if (inputArrayNumber_ < 0) {
    const int32_t n = highestIndexedArray_ + 1;
    // Raising the highest number as well keeps this array's number from being handed out again.
    highestIndexedArray_ = inputArrayNumber_ = n;
    const uint32_t array = il::IlOperandToken(reg::kIndexedTemp, static_cast<uint32_t>(n));
    declarations_.insert(declarations_.end(),
                         {op::kDclIndexedTempArray, array | il::kIlImmediateFollows,
                          static_cast<uint32_t>(maxGenericInput_ + 1)});
    for (int32_t i = 0; i <= maxGenericInput_; ++i) {
      declarations_.insert(declarations_.end(),
                           {op::kMov, array | il::kIlImmediateFollows | il::kIlModifierFollows,
                            kWriteAll, static_cast<uint32_t>(i),
                            il::IlOperandToken(reg::kInput, static_cast<uint32_t>(i))});
    }
  }
  s.token = RenameRegister(s.token, reg::kIndexedTemp, static_cast<uint32_t>(inputArrayNumber_));
}

// ---- initialisation ----------------------------------------------------------------

void ILPatcher::InitIndexedTempArrays() {
  // The sum is 64 bits wide so that large sizes cannot wrap below the limit, and a size of -1
  // counts as 4294967295 instead of lowering the total. The check precedes the first move, so a
  // failure leaves the declarations untouched.
  uint64_t total = 0;
  for (int32_t size : indexedArraySizes_) total += static_cast<uint32_t>(size);
  if (total > kMaxIndexedTempInitElements) {
    Fail(PatchStatus::kIndexedTempsTooLarge);
    return;
  }
  for (size_t i = 0; i < indexedArraySizes_.size(); ++i) {
    const uint32_t array = il::IlOperandToken(reg::kIndexedTemp, static_cast<uint32_t>(i));
    for (uint32_t j = 0; j < static_cast<uint32_t>(indexedArraySizes_[i]); ++j) {
      // The swizzle supplies 0, 0, 0, 1 by itself, so temp 0 is named only to complete the operand
      // and its contents do not matter. Sizes of 2 and 3 give five moves.
      declarations_.insert(declarations_.end(),
                           {op::kMov, array | il::kIlImmediateFollows | il::kIlModifierFollows,
                            kWriteAll, j, il::IlOperandToken(reg::kTemp, 0) | il::kIlModifierFollows,
                            kSwizzleZeroZeroZeroOne});
    }
  }
}

void ILPatcher::InitTempsForScalarGeneration() {
  if (!IsScalarFamily(context_.FamilyCode()) || info_.maxTemp <= 0) return;
  for (int32_t i = 0; i < info_.maxTemp; ++i) {
    EmitOp(declarations_, op::kMov);
    EmitDst(declarations_, reg::kTemp, static_cast<uint32_t>(i), kWriteAll);
    // Temp 0 may be read before anything has written it, because the swizzle takes no component
    // from it.
    EmitSrc(declarations_, reg::kTemp, 0, kSwizzleZeroZeroZeroOne);
  }
}

}  // namespace orv::backend

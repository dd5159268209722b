// Texture sampling, fetches, KIL and the buffer-access (UAV) instructions.
#include <array>

#include "arb/arb_compiler.h"
#include "arb/arb_il_emitter.h"

namespace orv::arb {
namespace {

// Buffer units and vertex fetch units follow the texture image units' halves.
constexpr std::uint32_t kFetchResourceBase = kArbTextureUnits / 2;
// A unit lands in the opcode token twice: whole from bit 16 as the resource, and its low four bits
// from bit 24 as the sampler. Unit 18 gives resource 18 and sampler 2, that is 0x02120000.
constexpr std::uint32_t kResourceShift = 16, kSamplerShift = 24, kSamplerBits = 0xF;
// dclpt fields of the inline declaration of a multisample unit.
constexpr std::uint32_t kDclptTypeShift = 24, kDclptModeShift = 27;
// The shifts above are positions in the finished token, which is why EmitFetch subtracts
// kIlControlShift when passing these values as control bits. 5 << 24 and 1 << 27 share no bit, so
// they can be or-ed.
constexpr std::uint32_t kDclpt2dMsaa = 5, kDclptNormalized = 1;

bool ShadowTarget(std::int32_t target) {
  return target == kTargetShadow1D || target == kTargetShadow2D || target == kTargetShadowRect;
}

// The operand's selectors a, b, c, d taken from its own swizzle.
ArbSwizzle Pick(const ArbSwizzle& s, unsigned a, unsigned b, unsigned c, unsigned d) {
  // Composes two selections: with s = y x w z, picking 3, 3, 3, 3 gives z z z z, the component the
  // program itself placed in w.
  return {s[a], s[b], s[c], s[d]};
}

// Describes how one opcode is written in EmitTexture; the flags add operands after the coordinate
// in the fixed order reference, bias or LOD, gradients.
struct TextureRow {
  std::uint16_t opcode;
  std::uint32_t normal;
  std::uint32_t shadow;  // kIlNone: as normal (vertex has no shadow forms)
  bool projective;
  bool bias;             // a second source from the coordinate's w
  bool gradients;        // operands 1 and 2 follow
};
constexpr TextureRow kTextureRows[] = {
    {kOpTex, kIlSample, kIlSampleC, false, false, false},
    {kOpTxb, kIlSampleB, kIlSampleCL, false, true, false},
    // Shadow LOD as shadow bias: coordinate, reference, lod from w.
    {kOpTxl, kIlSampleL, kIlSampleCL, false, true, false},
    {kOpTxp, kIlSample, kIlSampleC, true, false, false},
    // Shadow gradients: coordinate, reference, then the two gradients.
    {kOpTxd, kIlSampleG, kIlSampleCG, false, false, true},
};

// destination decides whether a target operand is written and whether Finish runs; sources is the
// number of operands mapped, starting at operand 0.
struct UavRow {
  std::uint16_t opcode;
  std::uint32_t il;
  bool destination;
  std::uint8_t sources;
};
constexpr UavRow kUavRows[] = {
    {kOpUavLoad, ArbIl("uav_load"), true, 1},
    {kOpUavStore, ArbIl("uav_store"), false, 2},
    {kOpUavAdd, ArbIl("uav_add"), false, 2},
    {kOpUavSub, ArbIl("uav_sub"), false, 2},
    {kOpUavRsub, ArbIl("uav_rsub"), false, 2},
    {kOpUavAnd, ArbIl("uav_and"), false, 2},
    {kOpUavOr, ArbIl("uav_or"), false, 2},
    {kOpUavXor, ArbIl("uav_xor"), false, 2},
    {kOpUavMax, ArbIl("uav_max"), false, 2},
    {kOpUavMin, ArbIl("uav_min"), false, 2},
    {kOpUavUmax, ArbIl("uav_umax"), false, 2},
    {kOpUavUmin, ArbIl("uav_umin"), false, 2},
    {kOpUavCmp, ArbIl("uav_cmp"), false, 3},
    {kOpUavReadAdd, ArbIl("uav_read_add"), true, 2},
    {kOpUavReadSub, ArbIl("uav_read_sub"), true, 2},
    {kOpUavReadRsub, ArbIl("uav_read_rsub"), true, 2},
    {kOpUavReadAnd, ArbIl("uav_read_and"), true, 2},
    {kOpUavReadOr, ArbIl("uav_read_or"), true, 2},
    {kOpUavReadXor, ArbIl("uav_read_xor"), true, 2},
    {kOpUavReadMax, ArbIl("uav_read_max"), true, 2},
    {kOpUavReadMin, ArbIl("uav_read_min"), true, 2},
    {kOpUavReadUmax, ArbIl("uav_read_umax"), true, 2},
    {kOpUavReadUmin, ArbIl("uav_read_umin"), true, 2},
    {kOpUavReadXchg, ArbIl("uav_read_xchg"), true, 2},
    {kOpUavReadCmpXchg, ArbIl("uav_read_cmp_xchg"), true, 3},
};

}  // namespace

// Prepare may emit address conversions and the projective case a copy, so both come before the
// sampling opcode; from there on only operand tokens may follow until the instruction is complete.
bool ArbIlEmitter::EmitTexture(const Record& r) {
  const TextureRow* row = nullptr;
  for (const TextureRow& t : kTextureRows)
    if (t.opcode == r.opcode) row = &t;
  if (!row) return Fail("internal error");
  // Unit and target sit behind the real sources: operands 1 and 2 normally, 3 and 4 when the
  // gradients take 1 and 2.
  const unsigned unitOperand = row->gradients ? 3 : 1;
  const std::int32_t unit = r.src[unitOperand].index, target = r.src[unitOperand + 1].index;
  if (unit < 0 || static_cast<std::uint32_t>(unit) >= kArbTextureUnits) return Fail("internal error");
  const bool shadow = !Vertex() && ShadowTarget(target);

  Prepared p;
  if (!Prepare(r, row->gradients ? 3 : 1, p)) return false;
  ArbIlOperand coordinate = p.sources[0];
  ArbSwizzle swizzle = r.src[0].swizzle;
  bool negate = r.src[0].negate;
  if (row->projective && negate) {
    // The divide must see the negated coordinate: copy it first.
    Instruction(kIlMov, 0, Scratch(1, ArbIlWriteBits(kMaskXyzw)), {coordinate});
    coordinate = Scratch(1, kArbIlIdentitySwizzle);
    swizzle = kIdentitySwizzle;
    negate = false;
  }
  // Read after the possible copy above, so that a scratch coordinate does not get the original
  // register's type or absolute flag applied again.
  const bool absolute = coordinate.reg.absolute;
  const std::uint32_t type = coordinate.reg.type;
  // Builds further operands from the same register with other selectors, keeping its sign and
  // absolute value, so reference and LOD need no extra moves.
  const auto from = [&](const ArbSwizzle& s) {
    return WithModifier(coordinate, MakeArbSourceModifier(s, negate, absolute, type));
  };
  ArbIlOperand sampled = from(swizzle);
  if (row->projective) sampled.modifier |= kIlSrcProjectBits;

  const std::uint32_t u = static_cast<std::uint32_t>(unit);
  Op(shadow ? row->shadow : row->normal, 0);
  // The last token is still the opcode here; once an operand has been put, back() would patch that
  // operand instead.
  buffer_.back() |= u << kResourceShift | (u & kSamplerBits) << kSamplerShift;
  Put(p.target);
  Put(sampled);
  if (shadow) {
    // The reference takes the coordinate's third component in x and its fourth in the rest. For
    // swizzle x y w z that is w z z z.
    ArbIlOperand reference = from(Pick(swizzle, 2, 3, 3, 3));
    reference.modifier |= kIlSrcClampBit;
    Put(reference);
  }
  if (row->bias) Put(from(Pick(swizzle, 3, 3, 3, 3)));
  if (row->gradients) {
    Put(p.sources[1]);
    Put(p.sources[2]);
  }
  return Finish(r, p);
}

bool ArbIlEmitter::EmitFetch(const Record& r) {
  if (r.opcode == kOpTms) {
    const std::int32_t unit = r.src[1].index;
    if (unit < 0 || static_cast<std::uint32_t>(unit) >= kArbTextureUnits) return Fail("internal error");
    const std::uint32_t u = static_cast<std::uint32_t>(unit);
    // Declares the unit as multisampled right before its load, so no earlier pass has to know
    // which units TMS uses.
    Op(kIlDclpt, u | kDclpt2dMsaa << (kDclptTypeShift - kIlControlShift) |
                     kDclptNormalized << (kDclptModeShift - kIlControlShift));
    Prepared p;
    if (!Prepare(r, 1, p)) return false;
    ArbIlOperand sample;
    if (!MapSource(r, 2, sample)) return false;
    const ArbSwizzle& s2 = r.src[2].swizzle;
    // The sample index is a scalar: the operand's first selector is replicated, so z below
    // receives it whatever the other selectors say.
    sample.modifier = MakeArbSourceModifier(Pick(s2, 0, 0, 0, 0), r.src[2].negate, r.src[2].absolute, sample.reg.type);
    // The load takes one address operand, so position and sample index are merged in scratch 1: xy
    // from the coordinate, z from the index. They may come from different registers, hence two
    // moves.
    Instruction(kIlMov, 0, Scratch(1, ArbIlWriteBits(kMaskX | kMaskY)), {p.sources[0]});
    Instruction(kIlMov, 0, Scratch(1, ArbIlWriteBits(kMaskZ)), {sample});
    Op(kIlLoad, u);
    Put(p.target);
    Put(Scratch(1, kArbIlIdentitySwizzle));
    return Finish(r, p);
  }
  // BUF and VSTEX: the unit's resource past the texture units' half.
  const std::int32_t unit = r.src[1].index;
  // Bounded by the buffer units, not the texture units, since the resource number is offset: unit
  // 3 loads from kFetchResourceBase + 3.
  if (unit < 0 || static_cast<std::uint32_t>(unit) >= kArbBufferUnits) return Fail("internal error");
  Prepared p;
  if (!Prepare(r, 1, p)) return false;
  Op(kIlLoad, kFetchResourceBase + static_cast<std::uint32_t>(unit));
  Put(p.target);
  Put(p.sources[0]);
  return Finish(r, p);
}

bool ArbIlEmitter::EmitKill(const Record& r) {
  // Rule 0 means no condition was given, so the operand itself is tested; otherwise the condition
  // register is compared and operand 0 is not read.
  if (r.condition.rule == 0) {
    ArbIlOperand s;
    if (!MapSource(r, 0, s)) return false;
    Op(kIlKill);
    Put(s);
    return true;
  }
  if (!EmitConditionSet(r.condition.rule, Scratch(1, ArbIlWriteBits(kMaskXyzw)))) return false;
  // The tested components in x y z w order, the last repeated.
  std::array<std::uint32_t, 4> order{};
  // Counts distinct components. Each selector is masked to 0-3, so at least one matches and
  // order[n - 1] below is valid. Swizzle w w y y gives y w, padded to y w w w.
  unsigned n = 0;
  for (unsigned c = 0; c < 4; ++c)
    for (const std::uint8_t s : r.condition.swizzle)
      if ((s & 3u) == c) {
        order[n++] = c;
        break;
      }
  for (unsigned i = n; i < 4; ++i) order[i] = order[n - 1];
  Op(kIlDiscardLogicalNz);
  Put(Scratch(1, ArbIlSwizzle(order[0], order[1], order[2], order[3])));
  return true;
}

// Stores and plain atomics have no destination: Prepare then stops after the sources, and Finish
// is skipped because there is no target to guard or to copy into a condition register.
bool ArbIlEmitter::EmitUav(const Record& r) {
  const UavRow* row = nullptr;
  for (const UavRow& u : kUavRows)
    if (u.opcode == r.opcode) row = &u;
  if (!row || r.accessor >= kArbAccessorLimit) return Fail("internal error");
  Prepared p;
  if (!Prepare(r, row->sources, p, row->destination)) return false;
  // The accessor travels in the opcode's control bits, so it is range-checked above before it can
  // spill into neighboring fields.
  Op(row->il, r.accessor);
  if (row->destination) Put(p.target);
  for (const ArbIlOperand& s : p.sources) Put(s);
  return row->destination ? Finish(r, p) : true;
}

}  // namespace orv::arb

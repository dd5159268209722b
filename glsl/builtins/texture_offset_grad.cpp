// Projective-offset, LOD-offset, projective-LOD and gradient lookups over the
// one-, two- and three-dimensional, cube, array and shadow samplers; none of
// them is gated.
#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

// Combines two tables: each step names a function with its parameter slots and lists the sampler
// rows it covers, and each row supplies the types. The entry point walks the steps in order, and
// DeclareStepRow emits one overload for each usable coordinate and sampler of a row. textureGrad,
// for example, covers six rows of four samplers and five shadow rows of one, 29 overloads in all.
constexpr Ty F1 = FloatN(1), F2 = FloatN(2), F3 = FloatN(3), F4 = FloatN(4);
constexpr Ty I1 = IntN(1), I2 = IntN(2), I3 = IntN(3);
constexpr Ty N = kNoTy;

// directP serves the non-projective steps and projP the projective ones. An N coordinate yields no
// overload, but an N offset is not checked, so the cube row must stay out of steps that have an
// offset slot.
struct SamplerRow {
  std::array<Ty, 4> samplers;
  uint8_t samplerCount;
  bool shadow;
  Ty directP;
  std::array<Ty, 2> projP;
  Ty gradient;
  Ty offset;
};

// The order must match the SamplerKind values, because DeclareStepRow casts the position back to a
// kind to find the result type.
constexpr std::array<Ty, 4> Kinds(SamplerDim dim) {
  return {SamplerOf(dim, kKindFloat), SamplerOf(dim, kKindInt), SamplerOf(dim, kKindUInt),
          SamplerOf(dim, kKindDouble)};
}

// Rows 1 to 11; the cube-shadow offset is used by the gradient offset only.
constexpr SamplerRow kRows[12] = {
    {},
    {Kinds(kDim1D), 4, false, F1, {F2, F4}, F1, I1},
    {Kinds(kDim2D), 4, false, F2, {F3, F4}, F2, I2},
    {Kinds(kDim3D), 4, false, F3, {F4, N}, F3, I3},
    {Kinds(kDimCube), 4, false, F3, {N, N}, F3, N},
    {{kSampler1DShadow}, 1, true, F3, {F4, N}, F1, I1},
    {{kSampler2DShadow}, 1, true, F3, {F4, N}, F2, I2},
    {{kSamplerCubeShadow}, 1, true, F4, {N, N}, F3, I2},
    {Kinds(kDim1DArray), 4, false, F2, {N, N}, F1, I1},
    {Kinds(kDim2DArray), 4, false, F3, {N, N}, F2, I2},
    {{kSampler1DArrayShadow}, 1, true, F3, {N, N}, F1, I1},
    {{kSampler2DArrayShadow}, 1, true, F4, {N, N}, F2, I2},
};

// Parameter slots after "sampler" and "P".
enum Slot : uint8_t { kEnd, kOffset, kBias, kLod, kGrad };

// Entries left out of the row list are zero-initialized, which is why row 0 of kRows is blank and
// real rows start at 1.
struct Step {
  std::string_view name;
  bool projective;
  std::array<Slot, 3> slots;
  std::array<uint8_t, 12> rows;  // 0 ends the list
};

constexpr Step kSteps[] = {
    {"textureProjOffset", true, {kOffset, kBias, kEnd}, {1, 2, 3, 5, 6}},
    {"textureProjOffset", true, {kOffset, kEnd, kEnd}, {1, 2, 3, 5, 6}},
    {"textureLodOffset", false, {kLod, kOffset, kEnd}, {1, 2, 3, 5, 6, 8, 9, 10}},
    {"textureProjLod", true, {kLod, kEnd, kEnd}, {1, 2, 3, 5, 6}},
    {"textureProjLodOffset", true, {kLod, kOffset, kEnd}, {1, 2, 3, 5, 6}},
    {"textureGrad", false, {kGrad, kEnd, kEnd}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"textureGradOffset", false, {kGrad, kOffset, kEnd}, {1, 2, 3, 5, 6, 7, 8, 9, 10, 11}},
    {"textureProjGrad", true, {kGrad, kEnd, kEnd}, {1, 2, 3, 5, 6}},
    {"textureProjGradOffset", true, {kGrad, kOffset, kEnd}, {1, 2, 3, 5, 6}},
};

// For textureProjOffset on the 2D row, two coordinates (F3, F4) times four samplers give eight
// overloads; on the 2D shadow row, one coordinate and one sampler give one.
void DeclareStepRow(BuiltInBuilder& b, const Step& step, const SamplerRow& row) {
  const std::array<Ty, 2> coords = step.projective ? row.projP : std::array<Ty, 2>{row.directP, N};
  for (Ty p : coords) {
    if (!HasTy(p)) continue;
    for (uint8_t k = 0; k < row.samplerCount; ++k) {
      ParamList params;
      params.Add("sampler", row.samplers[k]).Add("P", p);
      for (Slot slot : step.slots) {
        switch (slot) {
          // Leaves only the switch, not the loop; a filler slot simply adds no parameter.
          case kEnd: break;
          case kOffset: params.Add("offset", row.offset); break;
          case kBias: params.Add("bias", F1); break;
          case kLod: params.Add("lod", F1); break;
          case kGrad: params.Add("dPdx", row.gradient).Add("dPdy", row.gradient); break;
        }
      }
      // A shadow lookup returns a single comparison result, the others a four-component vector of
      // the sampler's kind.
      const Ty ret = row.shadow ? F1 : Vec4Of(static_cast<SamplerKind>(k));
      DeclareEntry(b, step.name, ret, params.View(), kNoGate);
    }
  }
}

}  // namespace

void BuildBuiltInTextureOffsetGradFunctions(BuiltInBuilder& b) {
  for (const Step& step : kSteps)
    for (uint8_t row : step.rows)
      if (row != 0) DeclareStepRow(b, step, kRows[row]);
}

}  // namespace orv::glsl::builtins

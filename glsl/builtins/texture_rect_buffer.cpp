// The lookups whose names carry no dimension, over the rectangle and buffer
// samplers; none of them is gated.
#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

// Declares the size queries first, then expands a function table over the rectangle, rectangle
// shadow and buffer rows. Each function lists the coordinate types it accepts for each row, and
// every usable pair is repeated for all samplers of that row. Two extra overloads for the double
// rectangle sampler are slotted into the middle of that expansion.
constexpr Ty F2 = FloatN(2), F3 = FloatN(3), F4 = FloatN(4), F1 = FloatN(1);
constexpr Ty I1 = IntN(1), I2 = IntN(2);
constexpr Ty N = kNoTy;

// Indexes both kRows and the per-function coords, so the two must keep the same order.
enum RowId : uint8_t { kRect, kRectShadow, kBuffer, kRowCount };

struct SamplerRow {
  std::array<Ty, 4> samplers;
  uint8_t samplerCount;
  bool shadow;
};

constexpr SamplerRow kRows[kRowCount] = {
    {{SamplerOf(kDim2DRect, kKindFloat), SamplerOf(kDim2DRect, kKindInt), SamplerOf(kDim2DRect, kKindUInt),
      SamplerOf(kDim2DRect, kKindDouble)},
     4,
     false},
    {{kSampler2DRectShadow}, 1, true},
    {{SamplerOf(kDimBuffer, kKindFloat), SamplerOf(kDimBuffer, kKindInt), SamplerOf(kDimBuffer, kKindUInt),
      SamplerOf(kDimBuffer, kKindDouble)},
     4,
     false},
};

// A row's pair of N types means the function does not exist for that sampler. texelFetch, for
// instance, takes I2 for rectangles and I1 for buffers, and has no shadow form.
struct Function {
  std::string_view name;
  bool offset;
  bool gradients;
  std::array<std::array<Ty, 2>, kRowCount> coords;  // "P" types per row
};

// Offsets and gradients are two-component for every row, which suits rectangles. Buffers appear
// only under texelFetch, which has neither.
constexpr Function kFunctions[] = {
    {"texture", false, false, {{{F2, N}, {F3, N}, {N, N}}}},
    {"textureProj", false, false, {{{F3, F4}, {F4, N}, {N, N}}}},
    {"textureOffset", true, false, {{{F2, N}, {F3, N}, {N, N}}}},
    {"texelFetch", false, false, {{{I2, N}, {N, N}, {I1, N}}}},
    {"texelFetchOffset", true, false, {{{I2, N}, {N, N}, {N, N}}}},
    {"textureProjOffset", true, false, {{{F3, F4}, {F4, N}, {N, N}}}},
    {"textureGrad", false, true, {{{F2, N}, {F3, N}, {N, N}}}},
    {"textureGradOffset", true, true, {{{F2, N}, {F3, N}, {N, N}}}},
    {"textureProjGrad", false, true, {{{F3, F4}, {F4, N}, {N, N}}}},
    {"textureProjGradOffset", true, true, {{{F3, F4}, {F4, N}, {N, N}}}},
};

// k is both the position in the row and the SamplerKind value, so the samplers must stay in kind
// order.
Ty Result(const SamplerRow& row, uint8_t k) { return row.shadow ? F1 : Vec4Of(static_cast<SamplerKind>(k)); }

void DeclareSizes(BuiltInBuilder& b) {
  // Each rectangle sampler gets a form without and a form with "lod": five samplers make ten
  // overloads, and the four buffer samplers add one each below.
  for (RowId r : {kRect, kRectShadow})
    for (uint8_t k = 0; k < kRows[r].samplerCount; ++k) {
      const Ty sampler = kRows[r].samplers[k];
      DeclareEntry(b, "textureSize", I2, ParamList().Add("sampler", sampler).View(), kNoGate);
      DeclareEntry(b, "textureSize", I2, ParamList().Add("sampler", sampler).Add("lod", I1).View(), kNoGate);
    }
  // A buffer's size is a single int, and no form takes a level.
  for (uint8_t k = 0; k < kRows[kBuffer].samplerCount; ++k)
    DeclareEntry(b, "textureSize", I1, ParamList().Add("sampler", kRows[kBuffer].samplers[k]).View(), kNoGate);
}

// The double rectangle sampler alone also takes a three-component coordinate,
// with and without bias.
void DeclareDoubleRectExtras(BuiltInBuilder& b) {
  const Ty sampler = SamplerOf(kDim2DRect, kKindDouble);
  const Ty ret = Vec4Of(kKindDouble);
  DeclareEntry(b, "texture", ret, ParamList().Add("sampler", sampler).Add("P", F3).Add("bias", F1).View(), kNoGate);
  DeclareEntry(b, "texture", ret, ParamList().Add("sampler", sampler).Add("P", F3).View(), kNoGate);
}

}  // namespace

// Nesting runs function, row, coordinate, then sampler kind, which fixes the declaration order.
void BuildBuiltInRectBufferTextureFunctions(BuiltInBuilder& b) {
  DeclareSizes(b);
  for (const Function& fn : kFunctions) {
    for (uint8_t r = 0; r < kRowCount; ++r) {
      const SamplerRow& row = kRows[r];
      for (Ty p : fn.coords[r]) {
        if (!HasTy(p)) continue;
        for (uint8_t k = 0; k < row.samplerCount; ++k) {
          ParamList params;
          params.Add("sampler", row.samplers[k]).Add("P", p);
          if (fn.gradients) params.Add("dPdx", F2).Add("dPdy", F2);
          if (fn.offset) params.Add("offset", I2);
          DeclareEntry(b, fn.name, Result(row, k), params.View(), kNoGate);
          // Places the extras right after the double sampler's F2 overload. "texture" has just one
          // usable rectangle coordinate, so this fires exactly once.
          if (fn.name == "texture" && r == kRect && k == kKindDouble) DeclareDoubleRectExtras(b);
        }
      }
    }
  }
}

}  // namespace orv::glsl::builtins

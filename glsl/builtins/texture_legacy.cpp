// Legacy lookups that carry the sampler's shape in their name (extension 6):
// the int and uint plain lookups, gradient, offset, LOD-offset and projective
// variants, fetches, shadow variants, size queries and buffer fetches, with
// bias variants in the fragment and compute stages.
#include <string>

#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

// Describes every function as an Item that picks a family, a form and a shape, and lets
// DeclareItem do the rest. The name is joined from the family word, the shape word and the form
// suffix, so S(kProjGrad, k2D) becomes shadow2DProjGrad. Types come from kShapes, and the flags in
// kForms decide which parameters are added. Table order is declaration order, with the bias items
// last and only for a nonzero stage flag.
constexpr Ty F1 = FloatN(1), F2 = FloatN(2), F3 = FloatN(3), F4 = FloatN(4);
constexpr Ty I1 = IntN(1), I2 = IntN(2), I3 = IntN(3);
constexpr Ty N = kNoTy;

// The values index kShapes, so a new shape needs its row at the same position and must stand
// before kShapeCount.
enum Shape : uint8_t { k1D, k1DArray, k2D, k2DArray, k3D, kCube, k2DRect, kBuffer, kShapeCount };

// The types one sampler shape uses in each form, with N for those it lacks. A missing coordinate
// silently drops the overload, but a missing gradient, offset or shadow sampler is not checked.
// The item tables must therefore avoid such pairs, for instance an offset form of kCube.
struct ShapeRow {
  std::string_view word;
  SamplerDim dim;
  Ty shadowSampler;
  Ty c;                  // coordinate of the direct forms
  // Each entry other than N becomes an overload of its own: 2D projective lookups exist with F3
  // and with F4.
  std::array<Ty, 2> p;   // coordinates of the projective forms
  Ty g, o, i;            // gradient, offset, fetch coordinate
  Ty cs, ps;             // shadow coordinates, direct and projective
  Ty s;                  // size result
  // When false, fetches omit the "lod" parameter even though their form asks for it; rectangle and
  // buffer textures have no mipmap levels.
  bool fetchLod;
};

// In array rows the layer widens the coordinates but not the gradient or offset: 2DArray has an F3
// coordinate and an I3 fetch coordinate, yet an F2 gradient and an I2 offset.
constexpr ShapeRow kShapes[kShapeCount] = {
    {"1D", kDim1D, kSampler1DShadow, F1, {F2, F4}, F1, I1, I1, F3, F4, I1, true},
    {"1DArray", kDim1DArray, kSampler1DArrayShadow, F2, {N, N}, F1, I1, I2, F3, N, I2, true},
    {"2D", kDim2D, kSampler2DShadow, F2, {F3, F4}, F2, I2, I2, F3, F4, I2, true},
    {"2DArray", kDim2DArray, kSampler2DArrayShadow, F3, {N, N}, F2, I2, I3, F4, N, I3, true},
    {"3D", kDim3D, N, F3, {F4, N}, F3, I3, I3, N, N, I3, true},
    {"Cube", kDimCube, kSamplerCubeShadow, F3, {N, N}, F3, N, N, F4, N, I2, true},
    {"2DRect", kDim2DRect, kSampler2DRectShadow, F2, {F3, F4}, F2, I2, I2, F3, F4, I2, false},
    {"Buffer", kDimBuffer, N, N, {N, N}, N, N, I1, N, N, I1, false},
};

// The values index kFamilyWords, so both must change together.
enum class Family : uint8_t { kTexture, kShadow, kFetch, kSize };

// The values index kForms. kPlain and kFetch both have an empty suffix but stay separate, because
// a fetch also asks for a LOD.
enum Form : uint8_t {
  kPlain,
  kGrad,
  kProjGrad,
  kOffset,
  kProjOffset,
  kLodOffset,
  kProjLodOffset,
  kGradOffset,
  kProjGradOffset,
  kFetch,
  kFetchOffset,
  kSizeForm,
  kFormCount,
};

// The flags say only which parameters are present. Their order is fixed by DeclareItem: gradients,
// LOD, offset, then bias.
struct FormRow {
  std::string_view suffix;
  bool projective;
  bool gradients;
  bool lod;
  bool offset;
};

// Of the last row, kSizeForm, only the suffix is used, since size queries return before any flag
// is read.
constexpr FormRow kForms[kFormCount] = {
    {"", false, false, false, false},         {"Grad", false, true, false, false},
    {"ProjGrad", true, true, false, false},   {"Offset", false, false, false, true},
    {"ProjOffset", true, false, false, true}, {"LodOffset", false, false, true, true},
    {"ProjLodOffset", true, false, true, true}, {"GradOffset", false, true, false, true},
    {"ProjGradOffset", true, true, false, true}, {"", false, false, true, false},
    {"Offset", false, false, true, true},     {"", false, false, true, false},
};

// Which samplers an item declares for.
enum class Samplers : uint8_t { kFloat, kIntUInt, kAll };

struct Item {
  Family family;
  Form form;
  Shape shape;
  Samplers samplers;
  bool bias;
};

// Plain lookups get int and uint samplers, other forms the float sampler alone. T(kPlain, k1D)
// thus declares two overloads and T(kGrad, k1D) one.
constexpr Item T(Form f, Shape s) {
  return {Family::kTexture, f, s, f == kPlain ? Samplers::kIntUInt : Samplers::kFloat, false};
}
// kFloat here means a single pass over the kinds; the sampler type itself comes from the shape's
// shadowSampler.
constexpr Item S(Form f, Shape s) { return {Family::kShadow, f, s, Samplers::kFloat, false}; }
// Only the buffer fetch covers float, int and uint, giving three overloads; the other shapes
// declare the float one.
constexpr Item X(Form f, Shape s) {
  return {Family::kFetch, f, s, s == kBuffer ? Samplers::kAll : Samplers::kFloat, false};
}
constexpr Item Z(Shape s) { return {Family::kSize, kSizeForm, s, Samplers::kFloat, false}; }
// Works on a copy, so a bias item keeps the sampler choice of the item it wraps: a plain one still
// means int and uint.
constexpr Item Bias(Item item) {
  item.bias = true;
  return item;
}

// The shape blocks 1D, 2D, 3D, Cube and 2DRect, each in step order, then the
// size queries and the buffer fetches.
constexpr Item kItems[] = {
    // 1D block
    T(kPlain, k1D), T(kGrad, k1D), T(kProjGrad, k1D), T(kGrad, k1DArray), T(kOffset, k1D), T(kProjOffset, k1D),
    T(kLodOffset, k1D), T(kProjLodOffset, k1D), T(kGradOffset, k1D), T(kProjGradOffset, k1D),
    T(kOffset, k1DArray), T(kLodOffset, k1DArray), T(kGradOffset, k1DArray),
    X(kFetch, k1D), X(kFetch, k1DArray), X(kFetchOffset, k1D), X(kFetchOffset, k1DArray),
    S(kGrad, k1D), S(kProjGrad, k1D), S(kGrad, k1DArray),
    S(kOffset, k1D), S(kProjOffset, k1D), S(kLodOffset, k1D), S(kProjLodOffset, k1D),
    S(kOffset, k1DArray), S(kLodOffset, k1DArray),
    S(kGradOffset, k1D), S(kProjGradOffset, k1D), S(kGradOffset, k1DArray),
    // 2D block
    T(kPlain, k2D), T(kGrad, k2D), T(kProjGrad, k2D), T(kGrad, k2DArray), T(kOffset, k2D), T(kProjOffset, k2D),
    T(kLodOffset, k2D), T(kProjLodOffset, k2D), T(kGradOffset, k2D), T(kProjGradOffset, k2D),
    T(kOffset, k2DArray), T(kLodOffset, k2DArray), T(kGradOffset, k2DArray),
    X(kFetch, k2D), X(kFetch, k2DArray), X(kFetchOffset, k2D), X(kFetchOffset, k2DArray),
    S(kGrad, k2D), S(kProjGrad, k2D), S(kGrad, k2DArray),
    S(kOffset, k2D), S(kProjOffset, k2D), S(kLodOffset, k2D), S(kProjLodOffset, k2D),
    S(kOffset, k2DArray),
    S(kGradOffset, k2D), S(kProjGradOffset, k2D), S(kGradOffset, k2DArray),
    S(kPlain, kCube), S(kGrad, kCube),
    // 3D block
    T(kPlain, k3D), T(kGrad, k3D), T(kProjGrad, k3D), T(kOffset, k3D), T(kProjOffset, k3D), T(kLodOffset, k3D),
    T(kProjLodOffset, k3D), T(kGradOffset, k3D), T(kProjGradOffset, k3D), X(kFetch, k3D), X(kFetchOffset, k3D),
    // Cube block
    T(kPlain, kCube), T(kGrad, kCube),
    // 2DRect block
    T(kPlain, k2DRect), T(kGrad, k2DRect), T(kProjGrad, k2DRect), T(kOffset, k2DRect), T(kProjOffset, k2DRect),
    T(kGradOffset, k2DRect), T(kProjGradOffset, k2DRect), X(kFetch, k2DRect), X(kFetchOffset, k2DRect),
    S(kGrad, k2DRect), S(kProjGrad, k2DRect), S(kOffset, k2DRect), S(kProjOffset, k2DRect),
    S(kGradOffset, k2DRect), S(kProjGradOffset, k2DRect),
    // size queries and buffer fetches
    Z(k1D), Z(k2D), Z(k3D), Z(kCube), Z(k2DRect), Z(k1DArray), Z(k2DArray), Z(kBuffer),
    X(kFetch, kBuffer),
};

// Bias variants, declared in the fragment and compute stages only.
constexpr Item kBiasItems[] = {
    Bias(T(kPlain, k1D)), Bias(T(kOffset, k1D)), Bias(T(kProjOffset, k1D)), Bias(S(kOffset, k1D)),
    Bias(S(kProjOffset, k1D)), Bias(T(kOffset, k1DArray)), Bias(S(kOffset, k1DArray)),
    Bias(T(kPlain, k2D)), Bias(T(kOffset, k2D)), Bias(T(kProjOffset, k2D)), Bias(S(kOffset, k2D)),
    Bias(S(kProjOffset, k2D)), Bias(T(kOffset, k2DArray)),
    Bias(T(kPlain, k3D)), Bias(T(kOffset, k3D)), Bias(T(kProjOffset, k3D)),
    Bias(T(kPlain, kCube)),
};

constexpr std::string_view kFamilyWords[] = {"texture", "shadow", "texelFetch", "textureSize"};

// Expands one item into overloads. T(kProjOffset, k2D) yields texture2DProjOffset twice, with an
// F3 and an F4 coordinate, each followed by an I2 offset.
void DeclareItem(BuiltInBuilder& b, const Item& item) {
  const ShapeRow& shape = kShapes[item.shape];
  const FormRow& form = kForms[item.form];
  std::string name(kFamilyWords[static_cast<int>(item.family)]);
  name += shape.word;
  name += form.suffix;
  // Size queries leave early: they take no coordinate, return the shape's size type and may carry
  // a wider extension mask than the lookups.
  if (item.family == Family::kSize) {
    ParamList params;
    params.Add("sampler", SamplerOf(shape.dim, kKindFloat));
    // Buffers have a single level, so only their size query lacks a level argument.
    if (item.shape != kBuffer) params.Add("lod", I1);
    // The rectangle size query also belongs to the rectangle extension.
    const uint64_t mask = item.shape == k2DRect ? ExtBit(1) | ExtBit(6) : ExtBit(6);
    DeclareEntry(b, name, shape.s, params.View(), ExtGate(mask));
    return;
  }
  const bool shadow = item.family == Family::kShadow;
  const bool fetch = item.family == Family::kFetch;
  // Unused slots hold N, which the loop below skips.
  std::array<Ty, 2> coords{};
  // Fetches are tested first because they address texels with integer coordinates, whichever
  // family words or flags apply otherwise.
  if (fetch) coords = {shape.i, N};
  else if (form.projective) coords = shadow ? std::array<Ty, 2>{shape.ps, N} : shape.p;
  else coords = {shadow ? shape.cs : shape.c, N};

  // Also the setting for shadow items, whose result is therefore the float vector.
  std::array<SamplerKind, 3> kinds{kKindFloat};
  size_t kindCount = 1;
  // The comma joins both assignments under the one condition; the count must match the number of
  // kinds listed, as it bounds the loop.
  if (item.samplers == Samplers::kIntUInt) kinds = {kKindInt, kKindUInt}, kindCount = 2;
  if (item.samplers == Samplers::kAll) kinds = {kKindFloat, kKindInt, kKindUInt}, kindCount = 3;

  for (Ty coord : coords) {
    if (!HasTy(coord)) continue;
    for (size_t k = 0; k < kindCount; ++k) {
      ParamList params;
      params.Add("sampler", shadow ? shape.shadowSampler : SamplerOf(shape.dim, kinds[k])).Add("coord", coord);
      if (form.gradients) params.Add("ddx", shape.g).Add("ddy", shape.g);
      // Fetches select a level with an int, other lookups with a float. For the rectangle shape
      // fetchLod is false, so texelFetch2DRectOffset takes just sampler, coord and offset.
      if (form.lod && (!fetch || shape.fetchLod)) params.Add("lod", fetch ? I1 : F1);
      if (form.offset) params.Add("offset", shape.o);
      if (item.bias) params.Add("bias", F1);
      DeclareEntry(b, name, Vec4Of(kinds[k]), params.View(), ExtGate(ExtBit(6)));
    }
  }
}

}  // namespace

void BuildBuiltInLegacyTextureFunctions(BuiltInBuilder& b, int32_t stageFlag) {
  for (const Item& item : kItems) DeclareItem(b, item);
  // The tables hold no stage information, so this test alone keeps the bias forms out of the other
  // stages.
  if (stageFlag == 0) return;
  for (const Item& item : kBiasItems) DeclareItem(b, item);
}

}  // namespace orv::glsl::builtins

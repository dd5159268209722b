// Image load, store and single-texel atomics over the 33 image types, and
// the memory barrier; all under extension 39, core from version 130.
#include "glsl/builtins/texture_entries.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

// The coordinate is in whole texels and includes the layer or face, which is why a 2D array takes
// an ivec3. The sample flag adds an int parameter for the multisample shapes.
struct ImageRow {
  Ty coord;
  bool sample;
};

// 1D, 2D, 3D, 2DRect, Cube, Buffer, 1DArray, 2DArray, CubeArray, 2DMS,
// 2DMSArray.
constexpr ImageRow kImageRows[kImageRowCount] = {
    {IntN(1), false}, {IntN(2), false}, {IntN(3), false}, {IntN(2), false}, {IntN(3), false}, {IntN(1), false},
    {IntN(2), false}, {IntN(3), false}, {IntN(3), false}, {IntN(2), true},  {IntN(3), true},
};

// Selects the parameters that come after the coordinate and the optional sample number.
enum class Data : uint8_t { kNone, kVector, kScalar, kWrap, kCompareScalar };

// Only the first kindCount entries of kinds are meaningful; the rest are zero-filled, so loops
// must stop at the count. vectorResult has no effect when returnsVoid is set.
struct Group {
  std::string_view name;
  std::array<SamplerKind, 3> kinds;
  uint8_t kindCount;
  bool returnsVoid;
  bool vectorResult;
  Data data;
};

// Load and store take the prefixes float, signed, unsigned; the atomics
// unsigned before signed, and never a float image.
constexpr Group kGroups[] = {
    {"imageLoad", {kKindFloat, kKindInt, kKindUInt}, 3, false, true, Data::kNone},
    {"imageStore", {kKindFloat, kKindInt, kKindUInt}, 3, true, false, Data::kVector},
    {"imageAtomicAdd", {kKindUInt, kKindInt}, 2, false, false, Data::kScalar},
    {"imageAtomicMin", {kKindUInt, kKindInt}, 2, false, false, Data::kScalar},
    {"imageAtomicMax", {kKindUInt, kKindInt}, 2, false, false, Data::kScalar},
    {"imageAtomicIncWrap", {kKindUInt}, 1, false, false, Data::kWrap},
    {"imageAtomicDecWrap", {kKindUInt}, 1, false, false, Data::kWrap},
    {"imageAtomicAnd", {kKindUInt, kKindInt}, 2, false, false, Data::kScalar},
    {"imageAtomicOr", {kKindUInt, kKindInt}, 2, false, false, Data::kScalar},
    {"imageAtomicXor", {kKindUInt, kKindInt}, 2, false, false, Data::kScalar},
    {"imageAtomicExchange", {kKindUInt, kKindInt}, 2, false, false, Data::kScalar},
    {"imageAtomicCompSwap", {kKindUInt, kKindInt}, 2, false, false, Data::kCompareScalar},
};

// Any kind other than unsigned gives int, float included, so a group that uses scalar data or a
// scalar result must not list kKindFloat.
Ty ScalarOf(SamplerKind kind) { return kind == kKindUInt ? UIntN(1) : IntN(1); }

}  // namespace

// Declares one overload per group, kind and image shape. The groups list 24 kinds in total, which
// over 11 shapes makes 264 overloads, and memoryBarrier is added last.
void BuildBuiltInImageFunctions(BuiltInBuilder& b) {
  const Gate gate = ExtGate(ExtBit(39), 130);
  for (const Group& g : kGroups) {
    for (uint8_t i = 0; i < g.kindCount; ++i) {
      const SamplerKind kind = g.kinds[i];
      const Ty ret = g.returnsVoid ? kVoidTy : g.vectorResult ? Vec4Of(kind) : ScalarOf(kind);
      for (int row = 0; row < kImageRowCount; ++row) {
        ParamList params;
        params.Add("image", ImageOf(row, kind)).Add("coord", kImageRows[row].coord);
        // The sample number goes between coordinate and data, so imageStore on an int 2DMS image
        // takes the image, an ivec2, an int and then an ivec4.
        if (kImageRows[row].sample) params.Add("sample", IntN(1));
        switch (g.data) {
          case Data::kNone: break;
          case Data::kVector: params.Add("data", Vec4Of(kind)); break;
          case Data::kScalar: params.Add("data", ScalarOf(kind)); break;
          case Data::kWrap: params.Add("wrap", ScalarOf(kind)); break;
          // The compare value precedes the new one. Both are scalars of the same type, so swapping
          // them would still match every call but change its meaning.
          case Data::kCompareScalar: params.Add("compare", ScalarOf(kind)).Add("data", ScalarOf(kind)); break;
        }
        DeclareEntry(b, g.name, ret, params.View(), gate);
      }
    }
  }
  DeclareEntry(b, "memoryBarrier", kVoidTy, {}, gate);
}

}  // namespace orv::glsl::builtins

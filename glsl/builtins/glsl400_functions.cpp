// Version 4.00 additions: common, integer, pack and gather functions, the bit
// casts, the fragment interpolation and geometry stream functions, and the
// variables gl_InvocationID and gl_SampleMaskIn.
#include "glsl/builtins/generators.h"

namespace orv::glsl::builtins {

namespace {

// Extension 27, or version 400 without it. Everything this generator family declares uses this
// gate except the four bit casts.
constexpr Gate kGate400 = ExtGate(ExtBit(27), 400);
// The bit casts hang on extension 32 instead and name no version, so ExtGate's default version
// applies.
constexpr Gate kBitCastGate = ExtGate(ExtBit(32));

// A float sampler kind with its int and unsigned forms, and its coordinate.
struct SamplerKind {
  // Basic type numbers that GatherOne hands to Sampler(). One shape needs all three, because the
  // sampler's form decides the result vector: vec4, ivec4 or uvec4.
  int fl, in, un;
  int coordSize;
};
constexpr SamplerKind k2D{7, 27, 38, 2};
constexpr SamplerKind k2DArray{18, 32, 43, 3};
constexpr SamplerKind kCube{10, 29, 40, 3};
constexpr SamplerKind kCubeArray{19, 33, 44, 4};
constexpr SamplerKind k2DRect{13, 30, 41, 2};

// A depth comparison yields floats whatever the shape, so a shadow kind needs one type number
// where SamplerKind has three.
struct ShadowKind {
  int basic;
  int coordSize;
};
constexpr ShadowKind kShadow2D{12, 2};
constexpr ShadowKind kShadow2DArray{21, 3};
constexpr ShadowKind kShadowCube{15, 3};
constexpr ShadowKind kShadowCubeArray{22, 4};
constexpr ShadowKind kShadow2DRect{14, 2};

// The optional arguments that follow sampler and coordinate. Where both are present, the offset
// comes before the component, and GatherOne keeps that order in its parameter lists.
enum class Extra { kNone, kComp, kOffset, kOffsetComp, kOffsets, kOffsetsComp };

const Param kComp = In("comp", IntN(1));
const Param kOffset = In("offset", IntN(2));
// An array of four ivec2, one offset for each of the four texels gathered. It is spelled out in
// full because it needs the array size as its last field.
const Param kOffsets{"offsets", IntN(2), kQualIn, 4};
const Param kRefZ = In("refZ", FloatN(1));

// Declares a single overload. Callers must pair the return type with the sampler number
// themselves, since nothing here checks that, say, an ivec4 result goes with an int sampler.
void GatherOne(BuiltInBuilder& b, const char* name, Ty ret, int sampler, int coordSize, Extra extra) {
  const Param s = In("sampler", Sampler(sampler));
  const Param c = In("coord", FloatN(coordSize));
  switch (extra) {
    case Extra::kNone: b.Function(name, ret, {s, c}, kGate400); break;
    case Extra::kComp: b.Function(name, ret, {s, c, kComp}, kGate400); break;
    case Extra::kOffset: b.Function(name, ret, {s, c, kOffset}, kGate400); break;
    case Extra::kOffsetComp: b.Function(name, ret, {s, c, kOffset, kComp}, kGate400); break;
    case Extra::kOffsets: b.Function(name, ret, {s, c, kOffsets}, kGate400); break;
    case Extra::kOffsetsComp: b.Function(name, ret, {s, c, kOffsets, kComp}, kGate400); break;
  }
}

// Declares three overloads per kind, in the order float, int, unsigned. For k2D these are vec4
// from sampler 7, ivec4 from 27 and uvec4 from 38, all with a vec2 coordinate.
void Gather(BuiltInBuilder& b, const char* name, std::initializer_list<SamplerKind> kinds, Extra extra) {
  for (const SamplerKind& k : kinds) {
    GatherOne(b, name, FloatN(4), k.fl, k.coordSize, extra);
    GatherOne(b, name, IntN(4), k.in, k.coordSize, extra);
    GatherOne(b, name, UIntN(4), k.un, k.coordSize, extra);
  }
}

// The comparison value is a parameter of its own and not part of the coordinate, so
// kShadowCubeArray can use all four coordinate components. There is no comp variant, as a depth
// comparison has no component to select. If both flags are set, offsets wins and offset is
// ignored.
void GatherShadow(BuiltInBuilder& b, const char* name, std::initializer_list<ShadowKind> kinds, bool offset,
                  bool offsets) {
  for (const ShadowKind& k : kinds) {
    const Param s = In("sampler", Sampler(k.basic));
    const Param c = In("coord", FloatN(k.coordSize));
    if (offsets)
      b.Function(name, FloatN(4), {s, c, kRefZ, kOffsets}, kGate400);
    else if (offset)
      b.Function(name, FloatN(4), {s, c, kRefZ, kOffset}, kGate400);
    else
      b.Function(name, FloatN(4), {s, c, kRefZ}, kGate400);
  }
}

// Lists which shapes get which argument forms. The first textureGather row gives its four shapes
// the comp form alone, while 2DRect gets the forms with and without comp.
void GatherRows(BuiltInBuilder& b) {
  Gather(b, "textureGather", {k2D, k2DArray, kCube, kCubeArray}, Extra::kComp);
  Gather(b, "textureGather", {k2DRect}, Extra::kNone);
  Gather(b, "textureGather", {k2DRect}, Extra::kComp);
  GatherShadow(b, "textureGather", {kShadow2D, kShadow2DArray, kShadowCube, kShadowCubeArray, kShadow2DRect}, false,
               false);
  // Cube shapes are missing from here on because GLSL defines no texel offsets for cube map
  // lookups.
  Gather(b, "textureGatherOffset", {k2D, k2DArray}, Extra::kOffsetComp);
  Gather(b, "textureGatherOffset", {k2DRect}, Extra::kOffset);
  Gather(b, "textureGatherOffset", {k2DRect}, Extra::kOffsetComp);
  GatherShadow(b, "textureGatherOffset", {kShadow2D, kShadow2DArray, kShadow2DRect}, true, false);
  Gather(b, "textureGatherOffsets", {k2D, k2DArray, k2DRect}, Extra::kOffsets);
  Gather(b, "textureGatherOffsets", {k2D, k2DArray, k2DRect}, Extra::kOffsetsComp);
  GatherShadow(b, "textureGatherOffsets", {kShadow2D, kShadow2DArray, kShadow2DRect}, false, true);
}

}  // namespace

// Each loop runs n from 1 to 4, covering the scalar and the three vector sizes. The gather
// overloads and the bit casts follow at the end, the latter under their own gate.
void BuildBuiltInGLSL400Functions(BuiltInBuilder& b) {
  const Gate g = kGate400;
  const Ty i1 = IntN(1);
  for (int n = 1; n <= 4; ++n) b.Function("fma", FloatN(n), {In("a", FloatN(n)), In("b", FloatN(n)), In("c", FloatN(n))}, g);
  // The exponent has as many components as x, so the vec3 overload writes an ivec3 through its out
  // parameter.
  for (int n = 1; n <= 4; ++n) b.Function("frexp", FloatN(n), {In("x", FloatN(n)), Out("exp", IntN(n))}, g);
  for (int n = 1; n <= 4; ++n) b.Function("ldexp", FloatN(n), {In("x", FloatN(n)), In("exp", IntN(n))}, g);
  // Iterates over the type makers themselves, giving four signed overloads and then four unsigned
  // ones. Offset and bits stay a single int at each size, so one bit range applies to all
  // components.
  for (Ty (*t)(int) : {IntN, UIntN})
    for (int n = 1; n <= 4; ++n)
      b.Function("bitfieldExtract", t(n), {In("value", t(n)), In("offset", i1), In("bits", i1)}, g);
  for (Ty (*t)(int) : {IntN, UIntN})
    for (int n = 1; n <= 4; ++n)
      b.Function("bitfieldInsert", t(n), {In("base", t(n)), In("insert", t(n)), In("offset", i1), In("bits", i1)}, g);
  for (Ty (*t)(int) : {IntN, UIntN})
    for (int n = 1; n <= 4; ++n) b.Function("bitfieldReverse", t(n), {In("value", t(n))}, g);
  // The result is signed even for unsigned operands, so findMSB on a uvec3 returns an ivec3. It
  // has to be, because findLSB and findMSB return -1 when they find no bit.
  for (const char* name : {"bitCount", "findLSB", "findMSB"})
    for (Ty (*t)(int) : {IntN, UIntN})
      for (int n = 1; n <= 4; ++n) b.Function(name, IntN(n), {In("value", t(n))}, g);

  // The packed side is a single uint in both directions. packSnorm2x16 and its inverse are
  // declared by BuildBuiltInSnormPackingFunctions under another extension.
  b.Function("packUnorm2x16", UIntN(1), {In("v", FloatN(2))}, g);
  b.Function("packUnorm4x8", UIntN(1), {In("v", FloatN(4))}, g);
  b.Function("packSnorm4x8", UIntN(1), {In("v", FloatN(4))}, g);
  b.Function("unpackUnorm2x16", FloatN(2), {In("v", UIntN(1))}, g);
  b.Function("unpackUnorm4x8", FloatN(4), {In("v", UIntN(1))}, g);
  b.Function("unpackSnorm4x8", FloatN(4), {In("v", UIntN(1))}, g);

  for (int n = 1; n <= 4; ++n)
    b.Function("uaddCarry", UIntN(n), {In("x", UIntN(n)), In("y", UIntN(n)), Out("carry", UIntN(n))}, g);
  for (int n = 1; n <= 4; ++n)
    b.Function("usubBorrow", UIntN(n), {In("x", UIntN(n)), In("y", UIntN(n)), Out("borrow", UIntN(n))}, g);
  // The product is twice as wide as the operands, so nothing is returned and both halves leave
  // through out parameters, high half first. For 0xFFFFFFFF times 2, msb is 1 and lsb is
  // 0xFFFFFFFE.
  for (int n = 1; n <= 4; ++n)
    b.Function("umulExtended", kVoidTy,
               {In("x", UIntN(n)), In("y", UIntN(n)), Out("msb", UIntN(n)), Out("lsb", UIntN(n))}, g);
  for (int n = 1; n <= 4; ++n)
    b.Function("imulExtended", kVoidTy, {In("x", IntN(n)), In("y", IntN(n)), Out("msb", IntN(n)), Out("lsb", IntN(n))},
               g);

  GatherRows(b);

  for (int n = 1; n <= 4; ++n) b.Function("floatBitsToInt", IntN(n), {In("value", FloatN(n))}, kBitCastGate);
  for (int n = 1; n <= 4; ++n) b.Function("floatBitsToUint", UIntN(n), {In("value", FloatN(n))}, kBitCastGate);
  for (int n = 1; n <= 4; ++n) b.Function("intBitsToFloat", FloatN(n), {In("value", IntN(n))}, kBitCastGate);
  for (int n = 1; n <= 4; ++n) b.Function("uintBitsToFloat", FloatN(n), {In("value", UIntN(n))}, kBitCastGate);
}

// Only the interpolant and the result vary in size. The sample number is always one int and the
// offset always a vec2, because they describe a position in the pixel and not the value.
void BuildBuiltInInterpolationFunctions(BuiltInBuilder& b) {
  for (int n = 1; n <= 4; ++n) b.Function("interpolateAtCentroid", FloatN(n), {In("interpolant", FloatN(n))}, kGate400);
  for (int n = 1; n <= 4; ++n)
    b.Function("interpolateAtSample", FloatN(n), {In("interpolant", FloatN(n)), In("sample", IntN(1))}, kGate400);
  for (int n = 1; n <= 4; ++n)
    b.Function("interpolateAtOffset", FloatN(n), {In("interpolant", FloatN(n)), In("offset", FloatN(2))}, kGate400);
}

void BuildBuiltInStreamFunctions(BuiltInBuilder& b) {
  b.Function("EmitStreamVertex", kVoidTy, {In("stream", IntN(1))}, kGate400);
  b.Function("EndStreamPrimitive", kVoidTy, {In("stream", IntN(1))}, kGate400);
}

// The number 50 comes right before 51 to 58, which BuildBuiltInComputeVariables passes in the same
// place, so a new variable must not reuse any of them.
void BuildBuiltInInvocationIdVariable(BuiltInBuilder& b) {
  b.Variable("gl_InvocationID", BuiltInBuilder::MakeType(IntN(1), 50), kGate400);
}

void BuildBuiltInSampleMaskInVariable(BuiltInBuilder& b) {
  TType t = BuiltInBuilder::MakeType(IntN(1), 36, true);
  // The array size comes from the context's limits, so those must be set before this runs. The
  // generation setters all give one word, whereas a record they never touched still holds 0.
  t.SetArraySize(0, b.Limits().sampleMaskWords);
  b.Variable("gl_SampleMaskIn", t, kGate400);
}

}  // namespace orv::glsl::builtins

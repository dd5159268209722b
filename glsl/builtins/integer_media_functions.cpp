// Non-standard and later-version families: half conversion, bit operations,
// carry, media, atomic counters, snorm and half packing, three-operand
// min/max/mid, and the compute barrier and variables.
#include "glsl/builtins/generators.h"

namespace orv::glsl::builtins {

namespace {

constexpr int kExtHalfPacking = 38;
constexpr int kExtMinMaxMid3 = 43;
// Used in place of a version number for functions that no language version makes core.
constexpr int32_t kExtOnly = TSymbol::kExtensionOnlyVersion;

}  // namespace

// The mask is 0, so this gate names no extension, unlike the other families here. The half-float
// bits are held in signed ints, one per component.
void BuildBuiltInHalfConversionFunctions(BuiltInBuilder& b) {
  const Gate g = ExtGate(0, kExtOnly);
  for (int n = 1; n <= 4; ++n) {
    b.Function("f32tof16", IntN(n), {In("x", FloatN(n))}, g);
    b.Function("f16tof32", FloatN(n), {In("x", IntN(n))}, g);
  }
}

// All operands are signed vectors, even for ubfe; whether a field is extracted as signed or
// unsigned rests on the function name alone.
void BuildBuiltInBitOpFunctions(BuiltInBuilder& b) {
  const Gate g = ExtGate(ExtBit(13), kExtOnly);
  for (int n = 1; n <= 4; ++n) {
    const Ty t = IntN(n);
    for (const char* name : {"countbits", "firstbit_lo", "firstbit_hi", "firstbit_shi"})
      b.Function(name, t, {In("src", t)}, g);
    b.Function("ubfe", t, {In("src0", t), In("src1", t), In("src2", t)}, g);
    b.Function("ibfe", t, {In("src0", t), In("src1", t), In("src2", t)}, g);
    b.Function("bfi", t, {In("src0", t), In("src1", t), In("src2", t), In("src3", t)}, g);
    b.Function("bfrev", t, {In("src", t)}, g);
    // Returns two values, so both are out parameters, and they stand before the sources.
    b.Function("swapc", kVoidTy, {Out("dst0", t), Out("dst1", t), In("src0", t), In("src1", t), In("src2", t)}, g);
  }
}

// Same shape as uaddCarry and usubBorrow of version 4.00, but under extension 13 and with
// different names, so the two sets can coexist in one level.
void BuildBuiltInCarryFunctions(BuiltInBuilder& b) {
  const Gate g = ExtGate(ExtBit(13));
  for (int n = 1; n <= 4; ++n) {
    const Ty t = UIntN(n);
    b.Function("uaddc", t, {In("x", t), In("y", t), Out("carry", t)}, g);
    b.Function("usubb", t, {In("x", t), In("y", t), Out("borrow", t)}, g);
  }
}

// Packed bytes travel in plain ints. sad and sadHi work on ivec4 throughout, while sad4 takes two
// ivec4 and a scalar and returns a scalar.
void BuildBuiltInMediaFunctions(BuiltInBuilder& b) {
  const Gate g = ExtGate(ExtBit(14), kExtOnly);
  const Ty i = IntN(1), i4 = IntN(4), f = FloatN(1);
  for (const char* name : {"bitAlignInt", "byteAlignInt"}) b.Function(name, i, {In("arg1", i), In("arg2", i), In("arg3", i)}, g);
  b.Function("floatToUint4", i, {In("arg", FloatN(4))}, g);
  b.Function("lerpUint", i, {In("arg1", i), In("arg2", i), In("arg3", i)}, g);
  b.Function("sad", i4, {In("arg1", i4), In("arg2", i4), In("arg3", i4)}, g);
  b.Function("sadHi", i4, {In("arg1", i4), In("arg2", i4), In("arg3", i4)}, g);
  b.Function("sad4", i, {In("arg1", i4), In("arg2", i4), In("arg3", i)}, g);
  for (const char* name : {"uByte0Flt", "uByte1Flt", "uByte2Flt", "uByte3Flt"}) b.Function(name, f, {In("arg", i)}, g);
}

void BuildBuiltInAtomicCounterFunctions(BuiltInBuilder& b) {
  const Gate g = ExtGate(ExtBit(30), kExtOnly);
  // Built by hand because a counter is passed with the uniform qualifier instead of in. The last
  // field, 0, means it is not an array.
  const Param index{"index", Sampler(kTypeAtomicUint), kQualUniform, 0};
  for (const char* name : {"atomicCounterIncrement", "atomicCounterDecrement", "atomicCounter"})
    b.Function(name, UIntN(1), {index}, g);
}

void BuildBuiltInSnormPackingFunctions(BuiltInBuilder& b) {
  const Gate g = ExtGate(ExtBit(kExtHalfPacking));
  b.Function("packSnorm2x16", UIntN(1), {In("v", FloatN(2))}, g);
  b.Function("unpackSnorm2x16", FloatN(2), {In("v", UIntN(1))}, g);
  // The snorm pair is declared whatever the chip and left to its gate, but the half pair exists
  // only if the chip supports the extension.
  if (b.Supports(kExtHalfPacking)) BuildBuiltInHalfPackingFunctions(b);
}

// Makes no support check of its own; the snorm generator tests the chip before calling it.
void BuildBuiltInHalfPackingFunctions(BuiltInBuilder& b) {
  const Gate g = ExtGate(ExtBit(kExtHalfPacking));
  b.Function("packHalf2x16", UIntN(1), {In("v", FloatN(2))}, g);
  b.Function("unpackHalf2x16", FloatN(2), {In("v", UIntN(1))}, g);
}

// On a chip without the extension nothing is declared, so the names min3, max3 and mid3 are not
// taken by built-ins. Otherwise each size gets three names in three types, 36 overloads in all.
void BuildBuiltInMinMaxMid3Functions(BuiltInBuilder& b) {
  if (!b.Supports(kExtMinMaxMid3)) return;
  const Gate g = ExtGate(ExtBit(kExtMinMaxMid3));
  for (int n = 1; n <= 4; ++n)
    for (const char* name : {"min3", "max3", "mid3"})
      for (Ty t : {FloatN(n), IntN(n), UIntN(n)}) b.Function(name, t, {In("x", t), In("y", t), In("z", t)}, g);
}

void BuildBuiltInComputeBarrierFunction(BuiltInBuilder& b) {
  b.Function("barrier", kVoidTy, {}, ExtGate(ExtBit(41)));
}

// These variables are declared without a gate.
void BuildBuiltInComputeVariables(BuiltInBuilder& b) {
  b.Variable("gl_WorkDimensionZEV", BuiltInBuilder::MakeType(UIntN(1), 51));
  const char* const names[7] = {"gl_GlobalSizeZEV", "gl_GlobalIndexZEV", "gl_LocalSizeZEV", "gl_LocalIndexZEV",
                                "gl_GroupIndexZEV", "gl_NumGroupsZEV", "gl_GroupIdZEV"};
  // The position in names fixes the number: gl_GlobalSizeZEV gets 52 and gl_GroupIdZEV 58.
  // Reordering the list would silently renumber the variables.
  for (int k = 0; k < 7; ++k) b.Variable(names[k], BuiltInBuilder::MakeType(UIntN(3), 52 + k));
}

}  // namespace orv::glsl::builtins

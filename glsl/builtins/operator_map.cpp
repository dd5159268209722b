/*
 * Gives the built-in functions of one stage their operator codes, matching them by name. The pairs
 * are compile-time tables: a numbered list of common groups, each opened by a support byte or
 * always open, and stage groups slotted in after a given common group. ForEachPair is the single
 * walk over both, so MapBuiltInOperators, which writes codes into level 0, and CountOperatorPairs,
 * which only counts, visit the same pairs in the same order. Nothing here creates a function, so
 * the stage's generators must have filled level 0 before the mapping runs.
 */
#include "glsl/builtins/operator_map.h"

#include <span>

#include "glsl/builtins/stage_composition.h"

namespace orv::glsl::builtins {

namespace {

// "textureGatherOffset" takes 245 when byte 23 is set, else 246.
constexpr int32_t kGatherOffsetCode = -1;
// Has the same value as kGatherOffsetCode, but the two never meet: this one is a gate, the other
// an OperatorPair code. Open tests for it before asking the support object, so -1 is never used as
// a byte number.
constexpr int32_t kAlways = -1;

// One slice of the common list, opened or skipped as a whole. It holds only a view of its pairs,
// so the array behind it must have static storage, as the constexpr arrays below do.
struct OperatorGroup {
  int gate;  // support byte, or kAlways
  std::span<const OperatorPair> pairs;
};

// angle and trigonometry
constexpr OperatorPair kGroup1[] = {
    {"radians", 65},
    {"degrees", 66},
    {"sin", 67},
    {"cos", 68},
    {"tan", 69},
    {"asin", 70},
    {"acos", 71},
    {"atan", 72},
    {"sinh", 73},
    {"cosh", 74},
    {"tanh", 75},
    {"asinh", 76},
    {"acosh", 77},
    {"atanh", 78},
};
// exponential
constexpr OperatorPair kGroup2[] = {
    {"rcp", 79},
    {"pow", 80},
    {"exp", 81},
    {"log", 82},
    {"exp2", 83},
    {"log2", 84},
    {"sqrt", 86},
    {"inversesqrt", 87},
};
// common
constexpr OperatorPair kGroup3[] = {
    {"abs", 88},
    {"sign", 89},
    {"floor", 90},
    {"ceil", 91},
    {"fract", 92},
    {"min", 95},
    {"max", 96},
    {"mod", 93},
    {"modf", 94},
    {"clamp", 100},
    {"mix", 101},
    {"step", 102},
    {"smoothstep", 103},
    {"truncate", 104},
    {"trunc", 104},
    {"round", 105},
    {"roundEven", 105},
    {"isnan", 106},
    {"isinf", 107},
};
// geometric
constexpr OperatorPair kGroup4[] = {
    {"length", 108},
    {"distance", 109},
    {"dot", 110},
    {"cross", 111},
    {"normalize", 112},
    {"faceforward", 113},
    {"reflect", 114},
    {"refract", 115},
    {"ftransform", 116},
};
// matrix
constexpr OperatorPair kGroup5[] = {
    {"matrixCompMult", 37},
    {"outerProduct", 124},
    {"transpose", 125},
};
// vector relational
constexpr OperatorPair kGroup6[] = {
    {"lessThan", 48},
    {"lessThanEqual", 50},
    {"greaterThan", 49},
    {"greaterThanEqual", 51},
    {"equal", 46},
    {"notEqual", 47},
    {"any", 130},
    {"all", 131},
    {"not", 9},
};
// legacy texture lookup
constexpr OperatorPair kGroup7[] = {
    {"texture1D", 199},
    {"texture1DProj", 200},
    {"texture1DLod", 201},
    {"texture1DProjLod", 202},
    {"texture2D", 203},
    {"texture2DProj", 204},
    {"texture2DLod", 205},
    {"texture2DProjLod", 206},
    {"texture3D", 207},
    {"texture3DProj", 208},
    {"texture3DLod", 209},
    {"texture3DProjLod", 210},
    {"textureCube", 211},
    {"textureCubeLod", 212},
    {"shadow1D", 213},
    {"shadow1DProj", 214},
    {"shadow1DLod", 215},
    {"shadow1DProjLod", 216},
    {"shadow2D", 217},
    {"shadow2DProj", 218},
    {"shadow2DLod", 219},
    {"shadow2DProjLod", 220},
    {"texture2DRect", 322},
    {"texture2DRectProj", 323},
    {"shadow2DRect", 324},
    {"shadow2DRectProj", 325},
    {"textureCK", 223},
};
// noise
constexpr OperatorPair kGroup8[] = {
    {"noise1", 348},
    {"noise2", 349},
    {"noise3", 350},
    {"noise4", 351},
};
// global memory
constexpr OperatorPair kGroup9[] = {
    {"globalread", 375},
    {"globalwrite", 376},
};
// four-texel fetch and gather
constexpr OperatorPair kGroup10[] = {
    {"texture4", 241},
    {"texture4Cube", 242},
    {"textureGather", 244},
    {"textureGatherOffset", kGatherOffsetCode},
};
// images, carry, bit operations
constexpr OperatorPair kGroup11[] = {
    {"texture4", 241},
    {"texture4Offset", 243},
    {"uaddc", 354},
    {"usubb", 355},
    {"bufferSize", 356},
    {"imageLoad", 357},
    {"imageStore", 358},
    {"imageAtomicAdd", 359},
    {"imageAtomicSub", 360},
    {"imageAtomicMin", 361},
    {"imageAtomicMax", 362},
    {"imageAtomicIncWrap", 363},
    {"imageAtomicDecWrap", 364},
    {"imageAtomicAnd", 365},
    {"imageAtomicOr", 366},
    {"imageAtomicXor", 367},
    {"imageAtomicExchange", 368},
    {"imageAtomicCompSwap", 369},
    {"memoryBarrier", 370},
    {"f32tof16", 373},
    {"f16tof32", 374},
    {"countbits", 377},
    {"firstbit_lo", 378},
    {"firstbit_hi", 379},
    {"firstbit_shi", 380},
    {"ubfe", 381},
    {"ibfe", 382},
    {"bfi", 383},
    {"bfrev", 384},
    {"swapc", 385},
};
// vertex fetch
constexpr OperatorPair kGroup12[] = {
    {"vertexFetchZEV", 224},
};
// vertex fetch, second form
constexpr OperatorPair kGroup13[] = {
    {"vertexFetchZEVX", 224},
};
// renderbuffer
constexpr OperatorPair kGroup14[] = {
    {"texelFetchRenderbuffer", 238},
    {"textureSizeRenderbuffer", 255},
};
// 2D multisample
constexpr OperatorPair kGroup15[] = {
    {"texelFetch2DMS", 239},
    {"textureSize2DMS", 256},
    {"texelFetch2DMSArray", 240},
    {"textureSize2DMSArray", 257},
};
// texel fetch, size query, offset and gradient lookups
constexpr OperatorPair kGroup16[] = {
    {"texelFetch1D", 225},
    {"texelFetch2D", 226},
    {"texelFetch3D", 227},
    {"texelFetch2DRect", 230},
    {"texelFetch1DArray", 228},
    {"texelFetch2DArray", 229},
    {"texelFetchBuffer", 237},
    {"textureSizeBuffer", 247},
    {"textureSize1D", 248},
    {"textureSize2D", 249},
    {"textureSize3D", 250},
    {"textureSizeCube", 251},
    {"textureSize2DRect", 252},
    {"textureSize1DArray", 253},
    {"textureSize2DArray", 254},
    {"texture1DOffset", 262},
    {"texture1DProjOffset", 263},
    {"texture1DLodOffset", 264},
    {"texture1DProjLodOffset", 265},
    {"texture2DOffset", 266},
    {"texture2DProjOffset", 267},
    {"texture2DLodOffset", 268},
    {"texture2DProjLodOffset", 269},
    {"texture3DOffset", 270},
    {"texture3DProjOffset", 271},
    {"texture3DLodOffset", 272},
    {"texture3DProjLodOffset", 273},
    {"shadow1DOffset", 280},
    {"shadow2DOffset", 281},
    {"shadow1DProjOffset", 282},
    {"shadow2DProjOffset", 283},
    {"shadow1DLodOffset", 284},
    {"shadow2DLodOffset", 285},
    {"shadow1DProjLodOffset", 286},
    {"shadow2DProjLodOffset", 287},
    {"texture2DRectOffset", 274},
    {"texture2DRectProjOffset", 275},
    {"shadow2DRectOffset", 288},
    {"shadow2DRectProjOffset", 289},
    {"texelFetch1DOffset", 231},
    {"texelFetch2DOffset", 232},
    {"texelFetch3DOffset", 233},
    {"texelFetch2DRectOffset", 236},
    {"texelFetch1DArrayOffset", 234},
    {"texelFetch2DArrayOffset", 235},
    {"texture1DArrayOffset", 276},
    {"texture1DArrayLodOffset", 278},
    {"texture2DArrayOffset", 277},
    {"texture2DArrayLodOffset", 279},
    {"shadow1DArrayOffset", 290},
    {"shadow1DArrayLodOffset", 291},
    {"shadow2DArrayOffset", 292},
    {"texture1DGradOffset", 308},
    {"texture1DProjGradOffset", 309},
    {"texture1DArrayGradOffset", 310},
    {"texture2DGradOffset", 311},
    {"texture2DProjGradOffset", 312},
    {"texture2DArrayGradOffset", 313},
    {"texture3DGradOffset", 314},
    {"texture3DProjGradOffset", 315},
    {"shadow1DGradOffset", 293},
    {"shadow1DProjGradOffset", 294},
    {"shadow1DArrayGradOffset", 295},
    {"shadow2DGradOffset", 296},
    {"shadow2DProjGradOffset", 297},
    {"shadow2DArrayGradOffset", 298},
    {"texture2DRectGradOffset", 316},
    {"texture2DRectProjGradOffset", 317},
    {"shadow2DRectGradOffset", 299},
    {"shadow2DRectProjGradOffset", 300},
    {"shadowCube", 221},
    {"texture1DGrad", 301},
    {"texture1DProjGrad", 302},
    {"texture1DArrayGrad", 258},
    {"texture2DGrad", 303},
    {"texture2DProjGrad", 304},
    {"texture2DArrayGrad", 259},
    {"texture3DGrad", 305},
    {"texture3DProjGrad", 306},
    {"textureCubeGrad", 307},
    {"shadow1DGrad", 318},
    {"shadow1DProjGrad", 319},
    {"shadow1DArrayGrad", 260},
    {"shadow2DGrad", 320},
    {"shadow2DProjGrad", 321},
    {"shadow2DArrayGrad", 261},
    {"texture2DRectGrad", 326},
    {"texture2DRectProjGrad", 327},
    {"shadow2DRectGrad", 328},
    {"shadow2DRectProjGrad", 329},
    {"shadowCubeGrad", 222},
};
// gradient lookups, extension names
constexpr OperatorPair kGroup17[] = {
    {"texture1DdP_ARB", 301},
    {"texture1DGradARB", 301},
    {"texture1DProjdP_ARB", 302},
    {"texture1DProjGradARB", 302},
    {"texture2DdP_ARB", 303},
    {"texture2DGradARB", 303},
    {"texture2DProjdP_ARB", 304},
    {"texture2DProjGradARB", 304},
    {"texture3DdP_ARB", 305},
    {"texture3DGradARB", 305},
    {"texture3DProjdP_ARB", 306},
    {"texture3DProjGradARB", 306},
    {"textureCubedP_ARB", 307},
    {"textureCubeGradARB", 307},
    {"shadow1DdP_ARB", 318},
    {"shadow1DGradARB", 318},
    {"shadow1DProjdP_ARB", 319},
    {"shadow1DProjGradARB", 319},
    {"shadow2DdP_ARB", 320},
    {"shadow2DGradARB", 320},
    {"shadow2DProjdP_ARB", 321},
    {"shadow2DProjGradARB", 321},
    {"texture2DRectGradARB", 326},
    {"texture2DRectProjGradARB", 327},
    {"shadow2DRectGradARB", 328},
    {"shadow2DRectProjGradARB", 329},
};
// texture arrays
constexpr OperatorPair kGroup18[] = {
    {"texture1DArray", 199},
    {"texture1DArrayLod", 201},
    {"texture2DArray", 203},
    {"texture2DArrayLod", 205},
    {"shadow1DArray", 213},
    {"shadow1DArrayLod", 215},
    {"shadow2DArray", 217},
};
// cube-map arrays
constexpr OperatorPair kGroup19[] = {
    {"textureCubeArray", 345},
    {"textureCubeArrayLod", 346},
    {"shadowCubeArray", 347},
};
// atomic counters
constexpr OperatorPair kGroup20[] = {
    {"atomicCounterIncrement", 419},
    {"atomicCounterDecrement", 420},
    {"atomicCounter", 421},
};
// half packing
constexpr OperatorPair kGroup21[] = {
    {"packHalf2x16", 437},
    {"unpackHalf2x16", 438},
};
// snorm packing
constexpr OperatorPair kGroup22[] = {
    {"packSnorm2x16", 440},
    {"unpackSnorm2x16", 441},
};
// GLSL 1.30 texture functions
constexpr OperatorPair kGroup23[] = {
    {"textureLod", 333},
    {"textureLodOffset", 338},
    {"textureProjLod", 339},
    {"textureProjLodOffset", 340},
    {"textureSize", 330},
    {"texture", 331},
    {"textureProj", 332},
    {"textureOffset", 334},
    {"texelFetch", 335},
    {"texelFetchOffset", 336},
    {"textureProjOffset", 337},
    {"textureGrad", 341},
    {"textureGradOffset", 342},
    {"textureProjGrad", 343},
    {"textureProjGradOffset", 344},
};
// sparse texture
constexpr OperatorPair kGroup24[] = {
    {"sparseTexture", 425},
    {"sparseTextureProj", 426},
    {"sparseTextureLod", 427},
    {"sparseTextureOffset", 428},
    {"sparseTextureProjOffset", 429},
    {"sparseTextureLodOffset", 430},
    {"sparseTextureProjLod", 431},
    {"sparseTextureProjLodOffset", 432},
    {"sparseTextureGrad", 433},
    {"sparseTextureGradOffset", 434},
    {"sparseTextureProjGrad", 435},
    {"sparseTextureProjGradOffset", 436},
};
// media
constexpr OperatorPair kGroup25[] = {
    {"bitAlignInt", 386},
    {"byteAlignInt", 387},
    {"floatToUint4", 388},
    {"lerpUint", 389},
    {"sad", 390},
    {"sadHi", 391},
    {"sad4", 392},
    {"uByte0Flt", 393},
    {"uByte1Flt", 394},
    {"uByte2Flt", 395},
    {"uByte3Flt", 396},
};
// matrix inverse
constexpr OperatorPair kGroup26[] = {
    {"determinant", 126},
    {"inverse", 127},
};
// bit casts
constexpr OperatorPair kGroup27[] = {
    {"floatBitsToInt", 404},
    {"floatBitsToUint", 404},
    {"intBitsToFloat", 405},
    {"uintBitsToFloat", 405},
};
// version 4.00 common, integer and packing functions
constexpr OperatorPair kGroup28[] = {
    {"fma", 399},
    {"frexp", 400},
    {"ldexp", 401},
    {"bitCount", 377},
    {"findLSB", 378},
    {"findMSB", 414},
    {"bitfieldReverse", 384},
    {"bitfieldInsert", 403},
    {"bitfieldExtract", 402},
    {"packUnorm2x16", 406},
    {"packUnorm4x8", 407},
    {"packSnorm4x8", 408},
    {"unpackUnorm2x16", 409},
    {"unpackUnorm4x8", 410},
    {"unpackSnorm4x8", 411},
    {"uaddCarry", 354},
    {"usubBorrow", 355},
    {"umulExtended", 413},
    {"imulExtended", 412},
    {"textureGatherOffsets", 415},
};
// 64-bit float
constexpr OperatorPair kGroup29[] = {
    {"fma", 399},
    {"packDouble2x32", 128},
    {"unpackDouble2x32", 129},
};
// three-operand minimum, maximum, median
constexpr OperatorPair kGroup30[] = {
    {"min3", 97},
    {"max3", 98},
    {"mid3", 99},
};
// non-standard arithmetic
constexpr OperatorPair kGroup31[] = {
    {"mul", 64},
    {"log10", 85},
};

// The position in this array is the group's number, and StageGroup::afterGroup refers to it, so
// the trailing numbers must stay in step with the order. A name may sit in two groups: "texture4"
// is in 10 and 11, and "fma" in 28 and 29, each time with the same code, so the result does not
// depend on which of the two gates is open. Codes are not unique either: "trunc" and "truncate"
// share 104, so a code cannot be turned back into one name.
constexpr OperatorGroup kCommonGroups[] = {
    {kAlways, kGroup1},  // 1
    {kAlways, kGroup2},  // 2
    {kAlways, kGroup3},  // 3
    {kAlways, kGroup4},  // 4
    {kAlways, kGroup5},  // 5
    {kAlways, kGroup6},  // 6
    {kAlways, kGroup7},  // 7
    {kAlways, kGroup8},  // 8
    {kAlways, kGroup9},  // 9
    {8, kGroup10},  // 10
    {13, kGroup11},  // 11
    {2, kGroup12},  // 12
    {3, kGroup13},  // 13
    {4, kGroup14},  // 14
    {5, kGroup15},  // 15
    {6, kGroup16},  // 16
    {0, kGroup17},  // 17
    {7, kGroup18},  // 18
    {16, kGroup19},  // 19
    {30, kGroup20},  // 20
    {38, kGroup21},  // 21
    {kAlways, kGroup22},  // 22
    {kAlways, kGroup23},  // 23
    {37, kGroup24},  // 24
    {14, kGroup25},  // 25
    {kAlways, kGroup26},  // 26
    {32, kGroup27},  // 27
    {27, kGroup28},  // 28
    {29, kGroup29},  // 29
    {43, kGroup30},  // 30
    {kAlways, kGroup31},  // 31
};

// Stage pairs placed after a group of the common list.
struct StageGroup {
  int stage;
  // A position counted during the walk, not a stored identifier. Inserting a common group ahead of
  // number 19 shifts the later ones up, and the rows that say 19 or 28 would then land one group
  // too early unless they are raised as well.
  int afterGroup;  // 1-based number in the common list; 0 = before it
  // An either-or test. A row that depends on a single byte repeats it, as in 22, 22, because
  // leaving the second field at zero would make byte 0 open the row too.
  int gate1, gate2;  // applied when either byte is set (kAlways: always)
  std::span<const OperatorPair> pairs;
};

// Applied to the fragment stage before common group 1 and without a gate, so these seven pairs are
// visited whatever the support bytes say.
constexpr OperatorPair kFragmentHead[] = {
    {"dFdx", 117}, {"dFdx_Fine", 118}, {"dFdy", 119}, {"dFdy_Fine", 120},
    {"fwidth", 121}, {"fwidth_Fine", 122}, {"textureQueryLod", 422},
};
// Differs from "textureQueryLod" above only in the case of its last letters, yet has its own code,
// 398 against 422, and needs byte 22. Keep the two spellings apart when editing.
constexpr OperatorPair kFragmentQueryLOD[] = {{"textureQueryLOD", 398}};
// Shared by two rows of kStageGroups: tessellation control opens it with byte 24, compute with
// byte 41. A change here reaches both stages.
constexpr OperatorPair kBarrier[] = {{"barrier", 397}};
constexpr OperatorPair kEmit[] = {{"EmitVertex", 352}, {"EndPrimitive", 353}};
// The stream forms take the same codes, 352 and 353, as the plain forms in kEmit, so the code
// alone does not tell which form was called. The gates differ: these need byte 27, the plain ones
// byte 9 or 10, so one set can be mapped without the other.
constexpr OperatorPair kEmitStream[] = {{"EmitStreamVertex", 352}, {"EndStreamPrimitive", 353}};
// Opened by byte 27, the byte that also opens common group 28, directly after which these pairs
// are visited in the fragment stage.
constexpr OperatorPair kInterpolate[] = {
    {"interpolateAtCentroid", 416}, {"interpolateAtSample", 417}, {"interpolateAtOffset", 418}};

// Rows with the same stage and position run in the order written here. In the fragment stage with
// byte 22 set, kFragmentHead comes first, then kFragmentQueryLOD, both ahead of common group 1. A
// stage without a row, such as vertex, gets the common list alone.
constexpr StageGroup kStageGroups[] = {
    {kStageFragment, 0, kAlways, kAlways, kFragmentHead},
    {kStageFragment, 0, 22, 22, kFragmentQueryLOD},
    {kStageTessControl, 0, 24, 24, kBarrier},
    {kStageCompute, 0, 41, 41, kBarrier},
    {kStageGeometry, 19, 9, 10, kEmit},
    {kStageGeometry, 28, 27, 27, kEmitStream},
    {kStageFragment, 28, 27, 27, kInterpolate},
};

// The kAlways test has to come first: the short circuit keeps the marker from being passed on as a
// byte number.
bool Open(const ExtensionSupport& support, int gate) { return gate == kAlways || support.Supports(gate); }

// Resolves the one pair whose code depends on the chip, which a constexpr table cannot hold. That
// pair sits in group 10, so byte 8 decides whether it is visited at all and byte 23 then picks the
// code: with both set it gets 245, with only byte 8 set 246, and with only byte 23 set it is never
// reached.
int32_t CodeOf(const OperatorPair& pair, const ExtensionSupport& support) {
  if (pair.code != kGatherOffsetCode) return pair.code;
  return support.Supports(23) ? 245 : 246;
}

// Calls f(pair) for every pair the stage applies, in list order.
template <class F>
void ForEachPair(int stage, const ExtensionSupport& support, F&& f) {
  // Applies the stage rows that belong after the given common group. It scans the whole of
  // kStageGroups on each call, so the rows there need not be sorted by position; only rows sharing
  // a stage and position depend on their relative order. The two gates are joined by "or" in one
  // condition, so a geometry row with bytes 9 and 10 both set is still applied once.
  auto stagePairs = [&](int afterGroup) {
    for (const StageGroup& g : kStageGroups)
      if (g.stage == stage && g.afterGroup == afterGroup && (Open(support, g.gate1) || Open(support, g.gate2)))
        for (const OperatorPair& p : g.pairs) f(p);
  };
  // Position 0 needs its own call, because the loop below starts counting at 1.
  stagePairs(0);
  int number = 0;
  for (const OperatorGroup& group : kCommonGroups) {
    // Counted for closed groups too, so a number means the same group under any support. Counting
    // only the open ones would move the stage rows from chip to chip.
    ++number;
    if (Open(support, group.gate))
      for (const OperatorPair& p : group.pairs) f(p);
    // Kept outside the gate test above, since a stage row depends on its own gates and not on
    // those of the group it follows. With byte 9 set and byte 16 clear, a geometry walk skips
    // group 19 but still applies kEmit after it.
    stagePairs(number);
  }
}

}  // namespace

// Looks up each visited name in level 0 and sets its code there. The code goes through CodeOf, so
// the -1 marker of "textureGatherOffset" is replaced before it reaches the symbol table. The stage
// is not range-checked: an unknown value matches no stage row and gets the common groups only.
void MapBuiltInOperators(int stage, TSymbolStack& stack, const ExtensionSupport& support) {
  TSymbolTableLevel* level = stack.Level(0);
  // Without a level 0 there is nothing to map; the caller gets no sign that the call did nothing.
  if (level == nullptr) return;
  ForEachPair(stage, support, [&](const OperatorPair& p) { level->SetOperatorByName(p.name, CodeOf(p, support)); });
}

// Counts pairs visited, not functions found or distinct names: with bytes 8 and 13 both set,
// "texture4" counts twice. With no support byte set, the thirteen ungated common groups give 116
// pairs, which is the vertex result, and the fragment stage adds the seven of kFragmentHead to
// reach 123.
int CountOperatorPairs(int stage, const ExtensionSupport& support) {
  int count = 0;
  ForEachPair(stage, support, [&](const OperatorPair&) { ++count; });
  return count;
}

}  // namespace orv::glsl::builtins

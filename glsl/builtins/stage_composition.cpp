/*
 * Decides which generators fill a stage's built-in table, and in what order. RunStageGenerators
 * runs the all-stage list and then the list of the given stage; RunStageFamilies runs the
 * extension families of one column, skipping rows whose support bytes are all clear. Both work
 * from constant tables of function pointers and write through the BuiltInBuilder they are given,
 * keeping no state of their own. The two are separate entry points: RunStageGenerators does not
 * call RunStageFamilies directly.
 */
#include "glsl/builtins/stage_composition.h"

#include <array>
#include <span>

#include "glsl/builtins/generators.h"
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

namespace {

using FamilyFn = void (*)(BuiltInBuilder&, int32_t stageFlag);

// Rows are addressed by index from the column lists below, which count from 1. Row 0 is a filler
// with no flags and a null function; no list names it, and its empty mask would fail AnySupported
// anyway.
struct Family {
  uint64_t flags;  // runs when any of these support bytes is set
  FamilyFn run;
};

// Turns a support byte number into a mask bit, for k from 0 to 63. F(0) | F(17) is 1 + 131072 =
// 131073, which reads as "byte 0 or byte 17".
constexpr uint64_t F(int k) { return uint64_t{1} << k; }

// Rows of the family table, by their number there.
constexpr std::array<Family, 22> kFamilies = {{
    {0, nullptr},
    {F(0) | F(17), BuildBuiltInGradARBFunctions},
    {F(1), [](BuiltInBuilder& b, int32_t) { BuildBuiltInTextureRectFunctions(b); }},
    {F(6), BuildBuiltInLegacyTextureFunctions},
    {F(6), [](BuiltInBuilder& b, int32_t) { BuildBuiltInGlobalMemoryFunctions(b); }},
    {F(7), BuildBuiltInTextureArrayFunctions},
    {F(2), [](BuiltInBuilder& b, int32_t) { BuildBuiltInVertexFetchFunctions(b); }},
    {F(3), [](BuiltInBuilder& b, int32_t) { BuildBuiltInVertexFetchXFunctions(b); }},
    {F(4), [](BuiltInBuilder& b, int32_t) { BuildBuiltInRenderbufferFunctions(b); }},
    {F(5), [](BuiltInBuilder& b, int32_t) { BuildBuiltInMultisampleFunctions(b); }},
    {F(8), [](BuiltInBuilder& b, int32_t) { BuildBuiltInTexture4Functions(b); }},
    {F(8), [](BuiltInBuilder& b, int32_t) { BuildBuiltInTextureGatherFunctions(b); }},
    {F(13), [](BuiltInBuilder& b, int32_t) { BuildBuiltInTexture4OffsetFunctions(b); }},
    {F(13), [](BuiltInBuilder& b, int32_t) { BuildBuiltInCarryFunctions(b); }},
    {F(13), [](BuiltInBuilder& b, int32_t) { BuildBuiltInHalfConversionFunctions(b); }},
    {F(13), [](BuiltInBuilder& b, int32_t) { BuildBuiltInDoubleFunctions(b); }},
    {F(13), [](BuiltInBuilder& b, int32_t) { BuildBuiltInImageFunctions(b); }},
    {F(13), [](BuiltInBuilder& b, int32_t) { BuildBuiltInBitOpFunctions(b); }},
    {F(14), [](BuiltInBuilder& b, int32_t) { BuildBuiltInMediaFunctions(b); }},
    {F(16), BuildBuiltInCubeMapArrayFunctions},
    {F(22), [](BuiltInBuilder& b, int32_t) { BuildBuiltInTextureQueryLODFunctions(b); }},
    {F(30), [](BuiltInBuilder& b, int32_t) { BuildBuiltInAtomicCounterFunctions(b); }},
}};

// Family rows in the order each column runs them.
constexpr int kVertexFamilies[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
// Leaves out rows 6 to 9, 18 and 19, which the vertex column has; a family added to one column
// does not reach the others by itself.
constexpr int kGeometryTessFamilies[] = {1, 2, 3, 5, 10, 11, 12, 13, 14, 15, 16, 17};
// The order is the run order, not numeric: rows 8 and 9 come after 19 here. Rows 4, 20 and 21
// appear in this column only, while the vertex fetch rows 6 and 7 are absent.
constexpr int kFragmentFamilies[] = {1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 8, 9, 20, 21};

// Tests each bit of the mask against the support byte of the same number and stops at the first
// hit. An empty mask gives false, so a row without flags never runs.
bool AnySupported(const BuiltInBuilder& b, uint64_t flags) {
  for (int k = 0; k < 64; ++k)
    if ((flags >> k & 1) != 0 && b.Supports(k)) return true;
  return false;
}

using StageFn = void (*)(BuiltInBuilder&, const StageBuildRequest&);

// All-stage generators; the constants are left out of the compute table.
struct AllStage {
  // A plain function pointer, so the lambdas in these tables must stay captureless; whatever they
  // need has to come from the builder or the request.
  StageFn run;
  bool skipCompute;
};
constexpr AllStage kAllStage[] = {
    {[](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInConstants(b); }, true},
    {[](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInCommonFunctions(b); }, false},
    {[](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInTextureFunctions(b); }, false},
    {[](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInTextureOffsetGradFunctions(b); }, false},
    {[](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInRectBufferTextureFunctions(b); }, false},
    {[](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInSparseTextureFunctions(b); }, false},
    {[](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInMatrixInverseFunctions(b); }, false},
    {[](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInGLSL400Functions(b); }, false},
    {[](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInSnormPackingFunctions(b); }, false},
    {[](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInMinMaxMid3Functions(b); }, false},
};

// The geometry stage's generators take the fixed size 6 except the
// vertices-in constant, which takes the compile's input size.
constexpr int32_t kGeometryBuildSize = 6;

constexpr StageFn kVertexList[] = {
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildVertexStageBuiltIns(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildVertexVaryingOutputs(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildVertexInputVariables(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildVertexSpecialOutputs(b); },
};
// Only the vertices-in constant reads the request, which is why geometryInputSize is part of the
// geometry table's key.
constexpr StageFn kGeometryList[] = {
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildGeometryStageBuiltIns(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildGeometryInputVariables(b, kGeometryBuildSize); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildGeometryVaryingOutputs(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildGeometrySpecialOutputs(b); },
    [](BuiltInBuilder& b, const StageBuildRequest& r) { BuildGeometryVerticesInConstant(b, r.geometryInputSize); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInInvocationIdVariable(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInStreamFunctions(b); },
};
constexpr StageFn kFragmentList[] = {
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildFragmentStageBuiltIns(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildFragmentSpecialInputs(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildFragmentVaryingInputs(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildFragmentOutputs(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildMaxSampleIdConstant(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInSampleMaskInVariable(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInInterpolationFunctions(b); },
};
constexpr StageFn kTessEvaluationList[] = {
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildTessEvaluationStageBuiltIns(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) {
      // The input arrays are sized by the chip limit, whereas the special inputs further down take
      // the patch size of the compile. A table therefore depends on both the limits and the
      // request.
      BuildTessEvaluationInputVariables(b, b.Limits().maxPatchVertices);
    },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildTessEvaluationVaryingOutputs(b); },
    [](BuiltInBuilder& b, const StageBuildRequest& r) {
      BuildTessEvaluationSpecialInputs(b, r.tessEvaluationPatchVertices);
    },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildTessEvaluationSpecialOutputs(b); },
};
constexpr StageFn kTessControlList[] = {
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildTessControlStageBuiltIns(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildTessControlInputVariables(b, b.Limits().maxPatchVertices); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildTessControlOutputVariables(b); },
    [](BuiltInBuilder& b, const StageBuildRequest& r) { BuildTessControlSpecialInputs(b, r.tessControlPatchVertices); },
    [](BuiltInBuilder& b, const StageBuildRequest& r) { BuildTessControlVerticesOut(b, r.tessControlPatchVertices); },
};
// Reuses the fragment stage's function generator, then adds the barrier function and the compute
// variables.
constexpr StageFn kComputeList[] = {
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildFragmentStageBuiltIns(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInComputeBarrierFunction(b); },
    [](BuiltInBuilder& b, const StageBuildRequest&) { BuildBuiltInComputeVariables(b); },
};

// Indexed by stage index.
constexpr std::array<std::span<const StageFn>, kStageCount> kStageLists = {{
    kVertexList,
    kGeometryList,
    kFragmentList,
    kTessEvaluationList,
    kTessControlList,
    kComputeList,
}};

}  // namespace

void RunStageFamilies(BuiltInBuilder& b, FamilyColumn column) {
  std::span<const int> rows;
  // A column value outside the three cases leaves the span empty, and nothing runs.
  switch (column) {
    case FamilyColumn::kVertex: rows = kVertexFamilies; break;
    case FamilyColumn::kGeometryTess: rows = kGeometryTessFamilies; break;
    case FamilyColumn::kFragment: rows = kFragmentFamilies; break;
  }
  // Only rows 1, 3, 5 and 19 receive this flag directly; the lambdas in the other rows drop it.
  // Geometry and tessellation pass 0, just as vertex does.
  const int32_t stageFlag = column == FamilyColumn::kFragment ? 1 : 0;
  for (int row : rows) {
    const Family& family = kFamilies[static_cast<size_t>(row)];
    if (AnySupported(b, family.flags)) family.run(b, stageFlag);
  }
}

// Returns false, with nothing built, for a stage index out of range. True means that the lists
// were run, not that each generator added something. A vertex table takes 10 all-stage calls and 4
// of its own; a compute table takes 9, as the constants are skipped, and 3 of its own.
bool RunStageGenerators(BuiltInBuilder& b, int stage, const StageBuildRequest& request) {
  if (stage < 0 || stage >= kStageCount) return false;
  for (const AllStage& g : kAllStage)
    if (!(g.skipCompute && stage == kStageCompute)) g.run(b, request);
  // Runs after the all-stage generators. The order of kStageLists must match the stage indices,
  // and a stage count raised without a new entry there would give the added stage an empty list
  // and still return true.
  for (StageFn fn : kStageLists[static_cast<size_t>(stage)]) fn(b, request);
  return true;
}

}  // namespace orv::glsl::builtins

// The back-end step over the first slice's pair (fragment and vertex IL of
// a linked program) with a hardware compiler double, and a whole export call
// over the slice (front end, link, back-end step, container, disassembly).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/api.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/backend_step.h"
#include "gl/program/context.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/stage_compilers.h"
#include "ilasm/tests/assemble_helper.h"

namespace {

using namespace orv;

// Computes what kFragmentGlsl does: the sample at v0 times v1, plus v1.
constexpr const char* kPixelIl =
    "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_input_generic_interp(linear) v1\n"
    "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\ndcl_output_generic o0\n"
    "sample_resource(0)_sampler(0) r0, v0\nmul r1, r0, v1\nadd r1, r1, v1\nmov o0, r1\nend\n";
// The position is a matrix product built up column by column: cb0[0] to cb0[3] are scaled by x, y,
// z and w of v0 and summed, and v1 passes through to o1.
constexpr const char* kVertexIl =
    "il_vs_2_0\ndcl_cb cb0[4]\ndcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\n"
    "dcl_output_generic o1\nmul r0, cb0[0], v0.xxxx\nmad r0, cb0[1], v0.yyyy, r0\nmad r0, cb0[2], v0.zzzz, r0\n"
    "mad o0, cb0[3], v0.wwww, r0\nmov o1, v1\nend\n";
constexpr const char* kFragmentGlsl =
    "uniform sampler2D t;\nvarying vec2 uv;\nvarying vec4 tint;\n"
    "void main() { gl_FragColor = texture2D(t, uv) * tint + tint; }\n";

// One static handle serves every Create call, and Destroy frees nothing, so it can be handed out
// again in each iteration.
sc::SCHandle g_handle{};
sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) { return &g_handle; }
int32_t Compile(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput*) { return 0; }
int32_t Destroy(sc::SCHandle*) { return 0; }
// The answer does not depend on the IL: a zeroed record of exactly the requested size and a fixed
// code sequence. The timings therefore hold the work around the hardware compiler, not compilation
// itself.
bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, backend::StageOutputImage& image) {
  image.record.assign(size, 0);
  image.code = {0, 0, 0, 0, 0, 0, 0x20, 0x80};  // end of program
  return true;
}

// Link steps that leave matching and collection empty. The one active step replaces the IL of the
// vertex and fragment stages with the prepared words; another stage would keep its IL and still
// report success.
class SliceSteps final : public SCL::LinkSteps {
 public:
  void MarkBlockMembersActive(SCL::GLStageCompiler&) override {}
  void MatchStageVariables(SCL::GLLinker&, std::span<SCL::GLStageCompiler* const>) override {}
  bool FinishStageDeclarations(SCL::GLStageCompiler& stage, SCL::GLLinker&, std::vector<uint32_t>& il,
                               bool) override {
    if (stage.Stage() == SCL::kStageVertex) il = vertex;
    if (stage.Stage() == SCL::kStageFragment) il = fragment;
    return true;
  }
  void CollectUniformInfos(SCL::GLLinker&, std::span<SCL::GLStageCompiler* const>) override {}
  void CollectProgramInterfaces(SCL::GLLinker&, std::span<SCL::GLStageCompiler* const>) override {}
  // Assembled when the object is constructed, before the timed loops, so the loops pay only for
  // copying the words.
  std::vector<uint32_t> vertex = tamsel::test::Assemble(kVertexIl).words;
  std::vector<uint32_t> fragment = tamsel::test::Assemble(kPixelIl).words;
};

void BM_BackEndStepSlicePair(benchmark::State& state) {
  backend::SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  SCL::SCLCapabilityBlock capabilities;
  capabilities.Init();
  SCL::SCLOptionBlock options;
  SCL::InitOptionBlock(options);
  SCL::SCLContext* context = SCL::SCLContext::GetOrCreate(capabilities, options, SCL::SCLChipKey{0, 1, 1});
  SliceSteps steps;
  SCL::GLLinker linker;
  // The IL is put straight into the linker, so this benchmark runs no front end and no link.
  linker.stageIL[SCL::kStageVertex] = steps.vertex;
  linker.stageIL[SCL::kStageFragment] = steps.fragment;
  ShaderCompileRecord record;
  record.Init();
  SCL::StageShaderCounts counts{};
  // One shader each for vertex and fragment; the other counts stay zero. The index has to come
  // from StageNumber with the program-source order, as the position of a stage depends on the
  // order asked for.
  counts[static_cast<size_t>(SCL::StageNumber(SCL::Stage::kVertex, SCL::StageOrder::kProgramSources))] = 1;
  counts[static_cast<size_t>(SCL::StageNumber(SCL::Stage::kFragment, SCL::StageOrder::kProgramSources))] = 1;
  for (auto _ : state) {
    SCL::SCLLinkResult* link = SCL::RunBackEnd(*context, linker, record, counts, nullptr);
    // The caller frees what RunBackEnd returns: first each result, through the context, then the
    // link object that lists them. The context is released only after the loop, since every
    // iteration needs it.
    for (SCL::SCLCompileResult* r : link->results) SCL::FreeCompileResult(context, r);
    delete link;
  }
  SCL::SCLContext::Release(context);
}
BENCHMARK(BM_BackEndStepSlicePair)->Unit(benchmark::kMicrosecond);

void BM_SliceExportCall(benchmark::State& state) {
  backend::SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  SliceSteps steps;
  // The services receive a pointer to the local steps, which therefore has to outlive every export
  // call in the loop.
  SCL::SetProgramLinkServices({&steps, &SCL::RunBackEnd});
  SCL::ProgramFrontEndInstall install;
  ShaderAnalysisInput in;
  // Fields not set below are passed as zero.
  std::memset(&in, 0, sizeof in);
  in.version = 286;
  in.source = kFragmentGlsl;
  in.shaderKind = 2;
  std::string out(1 << 16, '\0');
  for (auto _ : state) {
    // Passed by address along with the buffer, so it is set back to the full 65,536 bytes before
    // each call.
    int size = static_cast<int>(out.size());
    if (ORV_DisassembleHWShader(&in, 32, out.data(), &size) != 1) state.SkipWithError("the export failed");
  }
}
BENCHMARK(BM_SliceExportCall)->Unit(benchmark::kMillisecond);

}  // namespace

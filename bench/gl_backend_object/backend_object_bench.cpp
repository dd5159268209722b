// A 2,000-instruction fragment program with 200 uniforms and 16 samplers:
// IL information, compile through a compiler double (every other constant
// register read), literal collection, uniform pruning and the container.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string>
#include <vector>

#include "bench/common/warm_heap.h"
#include "gl/backend/backend_object.h"
#include "gl/backend/kivo/kivo_stages.h"
#include "gl/backend/vexan/vexan_helper.h"
#include "gl/backend/vexan/vexan_stages.h"
#include "gl/backend/fragment_il_patcher.h"
#include "gl/backend/il_opcodes.h"
#include "gl/backend/il_registers.h"

namespace {

using namespace orv;
using namespace orv::backend;
using orv::il::IlOperandToken;

constexpr uint32_t kMod = orv::il::kIlModifierFollows;

uint32_t R(uint32_t n) { return IlOperandToken(reg::kTemp, n); }

// The vertex side of the pair: the same moves into the position output.
std::vector<uint32_t> VertexProgram(uint32_t instructions) {
  std::vector<uint32_t> s = {0, 0x200};
  s.insert(s.end(), {IlOp("dcl_output") | usage::kPosition << 16, IlOperandToken(reg::kOutput, 0)});
  for (uint32_t n = 0; n < instructions; ++n) {
    const uint32_t t = n % 64;
    s.insert(s.end(), {IlOp("mov"), R(t) | kMod, kWriteAll, IlOperandToken(reg::kInput, 1)});
  }
  s.insert(s.end(), {IlOp("mov"), IlOperandToken(reg::kOutput, 0) | kMod, kWriteAll, R(0)});
  s.push_back(IlOp("end"));
  return s;
}

std::vector<uint32_t> FragmentProgram(uint32_t instructions) {
  std::vector<uint32_t> s = {0, 0x10200};
  s.insert(s.end(), {IlOp("dcl_input") | usage::kGeneric << 16, IlOperandToken(reg::kInput, 1)});
  for (uint32_t n = 0; n < instructions; ++n) {
    const uint32_t t = n % 64;
    s.insert(s.end(), {IlOp("mov"), R(t) | kMod, kWriteAll, IlOperandToken(reg::kInput, 1)});
  }
  s.push_back(IlOp("end"));
  return s;
}

sc::SCHandle g_handle{};
sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) { return &g_handle; }
int32_t Compile(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput* output) {
  for (uint32_t w = 0; w < 8; ++w) output->bitSetA[w] = 0x55555555u;
  return 0;
}
int32_t Destroy(sc::SCHandle*) { return 0; }
bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, StageOutputImage& image) {
  image.record.assign(size, 0);
  image.code.assign(64, 0);
  return true;
}

void BM_PrepareAndPackage(benchmark::State& state) {
  SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  const std::vector<uint32_t> program = FragmentProgram(2000);
  std::vector<std::string> names;
  for (int i = 0; i < 216; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "u%d", i);
    names.emplace_back(name);
  }
  BackendContext context;
  context.familyCode = 70;
  BackendOptions options;
  options.stageMode = 1;
  for (auto _ : state) {
    StageResult result;
    result.resultKind = 4;
    BeiBase object(BackendStage::kFragment, context, options, &result);
    object.SetIl(program, program);
    object.SetProgramInfo(std::make_unique<ILProgramInfo>(program, 0, StageResourceMap{}, 0));
    for (int i = 0; i < 216; ++i) {
      BeiSymbol s;
      s.symbolClass = 0;
      s.dataType = i < 200 ? 3 : 39 + (i % 4);  // 200 vec4 uniforms, then 16 samplers
      s.arraySize = 1;
      s.name = names[i].c_str();
      s.stageSlots[2].binding = i < 200 ? i : i - 200;
      object.symbols.push_back(s);
      if (i < 200) {
        LiteralDeclaration d;
        d.index = d.location = i;
        object.literals.push_back(d);
      }
    }
    BeiHelper helper(context);
    object.CompileIL(helper);
    if (result.status != 0) state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(result.containerSize);
  }
}
BENCHMARK(BM_PrepareAndPackage)->Unit(benchmark::kMicrosecond);

// A linked program of n vec4 uniforms (every third one initialised, one
// built-in state matrix) and 16 samplers around the same fragment IL.
class Program final : public LinkedProgramView {
 public:
  Program(uint32_t uniforms, std::vector<uint32_t> il, std::vector<uint32_t> vertexIl = {})
      : il_(std::move(il)), vertexIl_(std::move(vertexIl)) {
    for (uint32_t i = 0; i < uniforms; ++i) names_.push_back("u" + std::to_string(i));
    for (uint32_t i = 0; i < 16; ++i) names_.push_back("s" + std::to_string(i));
    for (uint32_t i = 0; i < uniforms; ++i) {
      LinkedUniform u;
      u.name = i == 0 ? "gl_ModelViewProjectionMatrix" : names_[i].c_str();
      u.glType = i == 0 ? 0x8B5C : 0x8B52;
      u.registers[2] = i == 0 ? 0 : static_cast<int32_t>(i + 3) % 256;
      u.sourceIndex = static_cast<int32_t>(i);
      u.builtin = i == 0;
      if (i % 3 == 1) u.initialValues = value_;
      uniforms_.push_back(u);
    }
    for (uint32_t i = 0; i < 16; ++i) {
      LinkedSampler s;
      s.name = names_[uniforms + i].c_str();
      s.glType = 0x8B5E;
      s.units[2] = static_cast<int32_t>(i);
      samplers_.push_back(s);
    }
  }
  std::span<const uint32_t> StageIl(BackendStage stage) const override {
    return stage == BackendStage::kVertex && !vertexIl_.empty() ? vertexIl_ : il_;
  }
  const StageResourceMap& ResourceMap() const override { return map_; }
  std::span<const LinkedUniform> Uniforms() const override { return uniforms_; }
  std::span<const LinkedSampler> Samplers() const override { return samplers_; }
  std::span<const InterfaceItem> ExtraList(int) const override { return {}; }
  std::span<const FragmentOutputItem> FragmentOutputs() const override { return {}; }

 private:
  std::vector<uint32_t> il_;
  std::vector<uint32_t> vertexIl_;
  StageResourceMap map_;
  std::vector<std::string> names_;
  std::vector<LinkedUniform> uniforms_;
  std::vector<LinkedSampler> samplers_;
  const uint32_t value_[4] = {0x3f800000u, 0, 0, 0x3f800000u};
};

// A generation's fragment stage of a linked program: preparation (program
// information, uniform and sampler layout, the patcher), the compile through
// the double, the result steps (literal collection, pruning, interface
// records, the hardware shader record) and the container. The argument is
// the uniform count: the time should grow linearly with it.
template <typename Helper, typename MakeStage>
void PrepareAndPackageGeneration(benchmark::State& state, uint32_t familyCode, MakeStage make) {
  SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  const Program program(static_cast<uint32_t>(state.range(0)), FragmentProgram(2000));
  BackendContext context;
  context.familyCode = familyCode;
  BackendOptions options;
  options.stageMode = 1;
  for (auto _ : state) {
    auto object = make(BackendStage::kFragment, context, options, program, PatchTargetOptions{}, nullptr);
    Helper helper(context);
    if (object->CompileProgram(helper) != 0 || object->StoreContainer() != 0) state.SkipWithError("compile failed");
    benchmark::DoNotOptimize(object->Result()->containerSize);
  }
  state.SetComplexityN(state.range(0));
}

void BM_PrepareAndPackageKivo(benchmark::State& state) {
  PrepareAndPackageGeneration<kivo::BeiKivoHelper>(state, 70, &kivo::CreateKivoStage);
}
BENCHMARK(BM_PrepareAndPackageKivo)->Arg(200)->Arg(400)->Arg(800)->Arg(1600)->Complexity()->Unit(benchmark::kMicrosecond);

// The same program through the third generation's classes; compare with the
// Kivo rows of the same run.
void BM_PrepareAndPackageVexan(benchmark::State& state) {
  PrepareAndPackageGeneration<vexan::BeiVexanHelper>(state, 90, &vexan::CreateVexanStage);
}
BENCHMARK(BM_PrepareAndPackageVexan)->Arg(200)->Arg(400)->Arg(800)->Arg(1600)->Complexity()->Unit(benchmark::kMicrosecond);

// A vertex/fragment pair of one linked program: both stages on one helper,
// as the back-end step runs them. The Vexan rows against the Kivo rows of
// the same run (and against BM_PrepareAndPackageKivo, the fragment alone).
template <typename Helper, typename MakeStage>
void PrepareAndPackagePair(benchmark::State& state, uint32_t familyCode, MakeStage make) {
  SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  const Program program(static_cast<uint32_t>(state.range(0)), FragmentProgram(2000), VertexProgram(2000));
  BackendContext context;
  context.familyCode = familyCode;
  BackendOptions options;
  options.stageMode = 1;
  for (auto _ : state) {
    Helper helper(context);
    for (BackendStage stage : {BackendStage::kVertex, BackendStage::kFragment}) {
      auto object = make(stage, context, options, program, PatchTargetOptions{}, nullptr);
      if (object->CompileProgram(helper) != 0 || object->StoreContainer() != 0) state.SkipWithError("compile failed");
      benchmark::DoNotOptimize(object->Result()->containerSize);
    }
  }
  state.SetComplexityN(state.range(0));
}

void BM_PrepareAndPackagePairKivo(benchmark::State& state) {
  PrepareAndPackagePair<kivo::BeiKivoHelper>(state, 70, &kivo::CreateKivoStage);
}
BENCHMARK(BM_PrepareAndPackagePairKivo)->Arg(200)->Arg(800)->Unit(benchmark::kMicrosecond);

void BM_PrepareAndPackagePairVexan(benchmark::State& state) {
  PrepareAndPackagePair<vexan::BeiVexanHelper>(state, 90, &vexan::CreateVexanStage);
}
BENCHMARK(BM_PrepareAndPackagePairVexan)->Arg(200)->Arg(800)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }

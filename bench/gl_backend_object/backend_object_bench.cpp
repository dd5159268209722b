// A 2,000-instruction fragment program with 200 uniforms and 16 samplers:
// IL information, compile through a compiler double (every other constant
// register read), literal collection, uniform pruning and the container.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gl/backend/backend_object.h"
#include "gl/backend/fragment_il_patcher.h"
#include "gl/backend/il_opcodes.h"
#include "gl/backend/il_registers.h"

namespace {

using namespace orv;
using namespace orv::backend;
using orv::il::IlOperandToken;

constexpr uint32_t kMod = orv::il::kIlModifierFollows;

uint32_t R(uint32_t n) { return IlOperandToken(reg::kTemp, n); }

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

}  // namespace

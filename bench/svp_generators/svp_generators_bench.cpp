// Generation (generators, allocation, list passes, encoding) of flow-heavy
// programs of 1k to 4k instructions: ifs nested 50 deep, while loops with
// conditional breaks, and 50 calls of one function, with bodies from the
// function, integer and conversion families. Doubling the program should
// at most double the instruction records (the "records" counter).
#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "bench/common/svp_generator.h"
#include "svp/codegen/svp_gen_frame.h"
#include "svp/codegen/svp_gen_run.h"
#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_regalloc.h"

namespace {

using namespace orv::svp;
using orv::svp::bench::Generator;

constexpr uint32_t kXyzw = 0xC840;
constexpr uint32_t kDepth = 50, kCalls = 50;

SvpDecodedInst Inst(const char* op, uint32_t dst, std::initializer_list<uint32_t> srcs, uint32_t control = 0) {
  SvpDecodedInst d{};
  d.destination = SvpMakeWord(kSvpTypeTemp, dst);
  d.modes = (orv::il::IlOpcodeByName(op) << 10) | 0x55;
  d.control = control;
  uint32_t i = 0;
  for (uint32_t s : srcs) d.src[i++] = {SvpMakeWord(kSvpTypeTemp, s), kXyzw, 0, 0};
  return d;
}
SvpDecodedInst Flow(const char* op, std::initializer_list<uint32_t> srcs = {}, uint32_t control = 0,
                    uint32_t label = 0) {
  SvpDecodedInst d = Inst(op, 0, srcs, control);
  d.destination = 0;
  d.modes &= ~0xFFu;
  d.extraToken = label;
  return d;
}

void Body(std::vector<SvpDecodedInst>& p) {
  p.push_back(Inst("dp4", 6, {0, 1}));
  p.push_back(Inst("iadd", 7, {6, 2}));
  p.push_back(Inst("flr", 8, {7}));
  p.push_back(Inst("max", 6, {8, 4}));
}

// The main program (nests of ifs, loops with breaks, calls), endmain and
// one function, about n instructions.
std::vector<SvpDecodedInst> Program(uint32_t n) {
  std::vector<SvpDecodedInst> p;
  const uint32_t ge = 2;  // the relation ge of breakc
  while (p.size() + 2 * kDepth + 16 < n) {
    for (uint32_t d = 0; d < kDepth; ++d) p.push_back(Flow("if_logicalnz", {uint32_t(d % 5)}));
    Body(p);
    for (uint32_t d = 0; d < kDepth; ++d) p.push_back(Flow("endif"));
    p.push_back(Flow("whileloop"));
    Body(p);
    p.push_back(Flow("breakc", {6, 3}, ge));
    p.push_back(Flow("endloop"));
    for (uint32_t k = 0; k < kCalls && p.size() + 8 < n; ++k) p.push_back(Flow("call", {}, 0, 1));
  }
  p.push_back(Flow("endmain"));
  p.push_back(Flow("func", {}, 0, 1));
  Body(p);
  p.push_back(Flow("ret"));
  return p;
}

void BM_GenerateFlowHeavy(benchmark::State& state) {
  Generator g;
  const std::vector<SvpDecodedInst> program = Program(uint32_t(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = g.Generate(program);
    if (bytes == 0) state.SkipWithError("generation failed");
  }
  state.counters["code_bytes"] = double(bytes);
  state.counters["records"] = double(g.records);
}
// At 8k instructions the record runs out of list memory (error 3).
BENCHMARK(BM_GenerateFlowHeavy)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

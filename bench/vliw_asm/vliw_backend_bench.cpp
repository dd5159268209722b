// Target: a 10k-instruction straight-line shader through scheduling,
// register allocation and assembly under 150 ms (assembly alone under
// 15 ms), at most 15x the 1k shader.
//
// A generated IL pixel shader (dependent scalar chains over the inputs and
// literals, every value reaching the colour output) compiles for chip 32
// through the product; the driver's step observer reads the thread's CPU
// clock after each step, so the timed region starts when the blocks are
// ordered (or when the barrier placement before that ends) and ends when the
// program is assembled. IL assembly, translation and the IR optimiser run
// outside it. The counter "ir" is the instruction count the scheduler
// receives; the other counters split the region.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "analysis/chips/chip_table.h"
#include "bench/common/thread_clock.h"
#include "bench/common/warm_heap.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/chip_select.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"

namespace {

using namespace orv::sc;
// The compile runs on the calling thread.
using Clock = orv::bench::ThreadCpuClock;

// n IL instructions: eight scalar registers each carry a chain of multiply-adds,
// adds and multiplies over the inputs, the literals and another chain; the
// chains are summed into the colour.
std::string StraightLineShader(int32_t n) {
  std::string s =
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_input_generic_interp(linear) v1\n"
      "dcl_output_generic o0\n"
      "dcl_literal l0, 0x3f8ccccd, 0x3f99999a, 0x3fa66666, 0x3fb33333\n"
      "dcl_literal l1, 0x3e4ccccd, 0x3e99999a, 0x3ecccccd, 0x3f000001\n";
  static const char* const kChan[] = {"x", "y", "z", "w"};
  for (int32_t r = 0; r < 8; ++r)
    s += "mov r" + std::to_string(r) + ".x, v" + std::to_string(r & 1) + "." + kChan[r / 2] + "\n";
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = i % 8;
    const std::string d = "r" + std::to_string(r) + ".x";
    const std::string other = "r" + std::to_string((r + 3 + i / 8) % 8) + ".x";
    const std::string lit = "l" + std::to_string((i / 3) % 2) + "." + kChan[i % 4];
    const std::string in = "v" + std::to_string(i % 2) + "." + kChan[(i / 2) % 4];
    switch (i % 3) {
      case 0: s += "mad " + d + ", " + d + ", " + lit + ", " + other + "\n"; break;
      case 1: s += "add " + d + ", " + d + ", " + in + "\n"; break;
      default: s += "mul " + d + ", " + d + ", " + lit + "\n"; break;
    }
  }
  s += "add r0.x, r0.x, r1.x\nadd r2.x, r2.x, r3.x\nadd r4.x, r4.x, r5.x\nadd r6.x, r6.x, r7.x\n"
       "add r0.x, r0.x, r2.x\nadd r4.x, r4.x, r6.x\nadd r0.x, r0.x, r4.x\nmov o0, r0.xxxx\nend\n";
  return s;
}

struct Stamps {
  Clock::time_point ordered, scheduled, allocated, assemblyStart, assembled;
  int64_t irAtSchedule = 0;
};

void Observe(void* user, const char* step, CFG* cfg) {
  auto* st = static_cast<Stamps*>(user);
  const Clock::time_point now = Clock::now();
  // Block ordering may be off; the barrier placement always runs just before it.
  if (std::strcmp(step, "PlaceSyncBarrier") == 0 || std::strcmp(step, "OrderBlocks") == 0) {
    st->ordered = now;
    int64_t count = 0;
    if (cfg)
      for (const DListNode* b = cfg->blocks.First(); b && b != cfg->blocks.End(); b = b->next)
        count += static_cast<const Block*>(b)->instructions.Count();
    st->irAtSchedule = count;
    st->ordered = Clock::now();  // the count is not the back end's work
  } else if (std::strcmp(step, "ScheduleInstructions") == 0) {
    st->scheduled = now;
  } else if (std::strcmp(step, "AssignRegisters") == 0) {
    st->allocated = now;
  } else if (std::strcmp(step, "RunKivoPass90") == 0) {
    st->assemblyStart = now;
  } else if (std::strcmp(step, "AssembleProgram") == 0) {
    st->assembled = now;
  }
}

void BM_BackEndStraightLine(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  const tamsel::test::Assembled il = tamsel::test::Assemble(StraightLineShader(n).c_str());
  if (il.result != 1) {
    state.SkipWithError("the IL did not assemble");
    return;
  }
  testing::TrackingClient client;
  orv::ChipRecord chip{};
  if (!orv::LookupChipRecord(32, &chip)) {
    state.SkipWithError("no chip 32");
    return;
  }
  client.record.target = ChipToSCTarget(chip.family, chip.revision);
  SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
  if (!handle) {
    state.SkipWithError("no compiler");
    return;
  }
  Stamps stamps;
  SetProductDriverObserver(&Observe, &stamps);
  double assemblySeconds = 0, scheduleSeconds = 0, allocationSeconds = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    SCCompileInput input{};
    input.program = il.words.data();
    input.programWord = static_cast<uint32_t>(il.words.size());
    auto output = std::make_unique<SCCompileOutput>();
    const int32_t status = SCCompileShader(handle, &input, output.get());
    if (status != 0) {
      state.SkipWithError("the compile failed");
      break;
    }
    client.record.release(client.record.userData, output->code);
    state.SetIterationTime(std::chrono::duration<double>(stamps.assembled - stamps.ordered).count());
    assemblySeconds += std::chrono::duration<double>(stamps.assembled - stamps.assemblyStart).count();
    scheduleSeconds += std::chrono::duration<double>(stamps.scheduled - stamps.ordered).count();
    allocationSeconds += std::chrono::duration<double>(stamps.allocated - stamps.scheduled).count();
    ++rounds;
  }
  SetProductDriverObserver(nullptr, nullptr);
  SCDestroyCompiler(handle);
  state.counters["ir"] = static_cast<double>(stamps.irAtSchedule);
  const double perRound = rounds ? 1e3 / static_cast<double>(rounds) : 0.0;
  state.counters["assembly_ms"] = assemblySeconds * perRound;
  state.counters["schedule_ms"] = scheduleSeconds * perRound;
  state.counters["allocation_ms"] = allocationSeconds * perRound;
}
BENCHMARK(BM_BackEndStraightLine)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }

// Instructions per second delivered by ILReader::NextInstruction over a
// synthetic program of about 1,000,000 delivered instructions: ALU work,
// declarations, nested ifs and loops, a switch with a fall-through case and
// a default section, conditional breaks and inlined calls. Target: at least
// 10 million delivered instructions per second on one core, time linear in
// the instructions decoded (the second size shows it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/compiler.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translation_table.h"

namespace {

using namespace orv::sc;

// Tokens of one IL text without its leading word, version token and `end`.
std::vector<uint32_t> Body(const std::string& text) {
  const tamsel::test::Assembled a = tamsel::test::Assemble("il_vs_2_0\n" + text + "end\n");
  if (a.result != 1 || a.words.size() < 3) return {};
  return {a.words.begin() + 2, a.words.end() - 1};
}

// One block delivers 30 instructions.
constexpr const char* kBlock =
    "dcl_literal l0, 1, 2, 3, 4\n"
    "whileloop\n"
    "  break_logicalz r0\n"
    "  mov r1, r2\n"
    "  ifnz r3\n"
    "    add r4, r1, r2\n"
    "    ifnz r5\n"
    "      mad r6, r1, r2, r4\n"
    "    endif\n"
    "  else\n"
    "    mul r4, r1, r2\n"
    "  endif\n"
    "  switch r7\n"
    "  case 1\n"
    "    mov r8, r9\n"
    "  case 2\n"
    "    dp4 r8, r9, r9\n"
    "    break\n"
    "  default\n"
    "    add r8, r9, r9\n"
    "    break\n"
    "  endswitch\n"
    "  call 1\n"
    "  break\n"
    "endloop\n"
    "mov r10, r11\n";
constexpr uint32_t kDeliveredPerBlock = 30;

std::vector<uint32_t> Program(uint32_t blocks) {
  std::vector<uint32_t> words = {0, 0};  // leading word, vertex shader version
  const std::vector<uint32_t> block = Body(kBlock);
  for (uint32_t i = 0; i < blocks; ++i) words.insert(words.end(), block.begin(), block.end());
  const std::vector<uint32_t> tail = Body("endmain\nfunc 1\nmov r12, r13\nadd r12, r12, r13\nret\n");
  words.insert(words.end(), tail.begin(), tail.end());
  words.push_back(40);
  return words;
}

void BM_NextInstruction(benchmark::State& state) {
  const uint32_t blocks = static_cast<uint32_t>(state.range(0));
  const std::vector<uint32_t> words = Program(blocks);
  testing::TrackingClient client;
  testing::TestParts parts;
  Compiler compiler(client.Callbacks(), 0, 0, parts);
  InstallIlTranslationTable(IlTableFamily::Kivo, *compiler.chip);
  testing::SetOption(&compiler, Option::InlineCalls);
  uint64_t delivered = 0;
  for (auto _ : state) {
    uint32_t n = 0;
    const int32_t status = compiler.RunArmed([&] {
      ILReader reader(words.data(), static_cast<uint32_t>(words.size()), &compiler);
      while (reader.NextInstruction()) ++n;
    });
    if (status != 0 || n != blocks * kDeliveredPerBlock) {
      state.SkipWithError("the program did not read as expected");
      break;
    }
    delivered += n;
    benchmark::DoNotOptimize(n);
  }
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  compiler.Cleanup(true);
}
BENCHMARK(BM_NextInstruction)->Arg(33334)->Arg(16667)->Unit(benchmark::kMillisecond);

}  // namespace

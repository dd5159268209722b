// Instructions per second built the way the translator builds them: the IR
// opcode chosen for an IL opcode, its operands translated by descriptor
// (source modifiers, a constant-register source, a partial write mask) and
// the instruction appended with operand binding, 100,000 into one block.
// Target: at least 2 million instructions per second on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/warm_heap.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_operand_translation.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translation_table.h"
#include "bench/common/warm_heap.h"

namespace {

using namespace orv::sc;

constexpr int kInstructions = 100'000;
constexpr uint32_t kIlMad = 64;

void BM_TranslateAndAppend(benchmark::State& state) {
  // One mad covers the operand forms to be measured: a masked destination, a negated source, a
  // swizzled constant register and a replicated component.
  const tamsel::test::Assembled program =
      tamsel::test::Assemble("il_ps_2_0\nmad r2.xz, r1_neg(rgba), c3.yxzw, r4.yyyy\nend\n");
  if (program.result != 1) {
    state.SkipWithError("assembly failed");
    return;
  }
  orv::bench::KeepHeapWarm();
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration gets its own fixture, so its instructions go into an empty block and not
    // behind those of the last round.
    auto f = std::make_unique<testing::CfgFixture>();
    Block* body = f->Plain();
    AddEdge(f->entry, body);
    AddEdge(body, f->exit);
    // Declared out here because it is created inside the armed call and is still needed by the
    // timed loop.
    std::unique_ptr<ILReader> reader;
    InstallIlTranslationTable(IlTableFamily::Kivo, *f->c->chip);  // sizes the instruction's operands
    bool positioned = false;
    const int32_t readStatus = f->c->RunArmed([&] {
      reader = std::make_unique<ILReader>(program.words.data(), static_cast<uint32_t>(program.words.size()), f->c);
      positioned = reader->NextInstruction();
    });
    // The order of the tests matters: if creating the reader failed, the status or the flag ends
    // the check before the null reader is used.
    if (readStatus != 0 || !positioned || reader->CurrentOpcode() != kIlMad) {
      state.SkipWithError(("reader not on the mad: " + std::to_string(readStatus)).c_str());
      break;
    }

    InstallIlTranslationTable(IlTableFamily::Kivo, *f->c->chip);
    f->c->chip->stageRegisterMap = PixelStageMap();
    f->cfg->stage = 1;
    IlBuildState build(f->cfg);
    state.ResumeTiming();

    uint32_t value = 0;
    // The reader is never advanced in here. It stays on the one mad, whose operands are translated
    // again for every instruction, so decoding the stream is not part of the time.
    const int32_t status = f->c->RunArmed([&] {
      for (int i = 0; i < kInstructions; ++i) {
        build.BeginInstruction();
        f->cfg->ilPosition = i;
        IRInst* inst = NewInstForILOpcode(f->cfg, kIlMad);
        // The destination r2 becomes operand 0 of the new instruction; the sources r1, c3 and r4
        // become operands 1 to 3. All four are in place before AppendInst binds them.
        TranslateOperand(build, *reader, 0, false, inst, 0, 0, false, body);
        TranslateOperand(build, *reader, 5, true, inst, 1, kIdentitySwizzle, false, body);
        TranslateOperand(build, *reader, 10, true, inst, 2, kIdentitySwizzle, false, body);
        TranslateOperand(build, *reader, 14, true, inst, 3, kIdentitySwizzle, false, body);
        AppendInst(build, inst, body);
      }
    });
    // Copied now because the error message below is put together after the fixture is gone.
    value = f->c->failureValue;
    state.PauseTiming();
    // The reader was built on the fixture's compiler, so it is released first.
    reader.reset();
    f.reset();
    state.ResumeTiming();
    if (status != 0) {
      const std::string what = "translation failed: " + std::to_string(status) + ", " + std::to_string(value);
      state.SkipWithError(what.c_str());
      break;
    }
  }
  // At 100,000 instructions an iteration, the target of 2 million per second means at most 50 ms
  // per iteration.
  state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_TranslateAndAppend)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }

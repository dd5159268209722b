// The corpus linked on the scalar/vector chips (indexes 22, 28, 30) with
// the peephole step (option 28) on and off. Each stage must end the same way
// in both links; compiled, both codes pass the test decoder's checks. In the
// link with the step, every program from the step on passes the SC program
// check, the programs entering and leaving the step give equal exports and
// stores in the interpreter, and every instruction the step flags uniform
// holds one value in all lanes. The final programs of both links (wave form,
// physical registers) give equal exports and stores on the same inputs, and
// the final program with the step exports and stores what the interpreter
// finds for the program entering the step (both with memories). The
// test prints both links' instruction counts, where each pattern row fired,
// and the rows no corpus program fires.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/backend_step.h"
#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "gl/program/tests/link_driver_double.h"
#include "gl/program/tests/zelvan_corpus.h"
#include "gl/program/translation_link_steps.h"
#include "sc/core/compiler.h"
#include "sc/driver/compile_driver.h"
#include "sc/driver/tests/peephole_observation.h"

namespace orv::SCL {
namespace {

using backend::HwCompilerClient;
using backend::StageOutputImage;
using sc::testing::InterpretedRun;
using sc::testing::PeepholeObserved;
using testing::CheckCompiledStage;
using testing::Corpus;
using testing::FormsOf;
using testing::kZelvanChips;
using testing::LinkWithCompanions;
using testing::Program;
using testing::StageForm;

// One hardware compile of a link and what its steps showed.
struct StageCompile {
  uint32_t recordBytes = 0;
  PeepholeObserved observed;
};

// The product client with option 28 forced on or off in every compiler it
// is handed (its level: the default, or above every mode).
struct PeepholeClient {
  static inline bool withPass = false;
  static inline std::vector<StageCompile> compiles;
  static inline std::vector<StageOutputImage> collected;
  static int32_t Compile(sc::SCHandle* handle, sc::SCCompileInput* input, sc::SCCompileOutput* output) {
    if (handle && handle->compiler) {
      constexpr uint32_t n = sc::OptionNumber(sc::Option::Peephole);
      const uint32_t level = withPass ? sc::OptionDefaultLevel(n) : 3u;
      uint8_t& levels = handle->compiler->options.levels[n / 4];
      levels = static_cast<uint8_t>((levels & ~(3u << (2 * (n % 4)))) | (level << (2 * (n % 4))));
    }
    compiles.emplace_back();
    StageCompile& c = compiles.back();
    c.observed.withPass = withPass;
    sc::SetProductScalarObserver(&sc::testing::ObservePeepholeSteps, &c.observed);
    const int32_t answer = backend::ProductHwCompilerClient().compile(handle, input, output);
    sc::SetProductScalarObserver(nullptr, nullptr);
    c.recordBytes = output ? output->size : 0;
    return answer;
  }
  static bool Collect(sc::SCHandle* handle, const sc::SCCompileOutput* output, uint32_t size, StageOutputImage& image) {
    const bool ok = backend::CollectCompiledStage(handle, output, size, image);
    if (ok) collected.push_back(image);
    return ok;
  }
};

// Where each row (by registration number) fired: the count, its name and
// the first program; and the size of the table the rows came from.
struct RowLog {
  std::map<uint32_t, uint32_t> fired;
  std::map<uint32_t, std::string> firstProgram;
  std::map<uint32_t, const char*> names;
  uint32_t tableRows = 0;
  std::string program;
  static void Applied(void* user, sc::PeepholeOptimizer* optimizer, const sc::PeepholeMatch& m) {
    auto* log = static_cast<RowLog*>(user);
    if (!m.pattern) return;
    const uint32_t row = m.pattern->index;
    if (log->fired[row]++ == 0) log->firstProgram[row] = log->program, log->names[row] = m.pattern->name;
    const sc::PeepholePatternTable* table = optimizer->GetCompiler()->peepholeTable;
    if (table && table->patternCount > log->tableRows) log->tableRows = table->patternCount;
  }
};

// One stage of one link.
struct StageResult {
  int32_t status = -1;
  bool compiled = false;  // code to check: a successful stage of a link that reached it
  uint32_t instructions = 0;
  std::vector<std::string> errors;
  const StageCompile* compile = nullptr;
};

// The stages point into `compiles`, whose elements stay put when the run moves.
struct LinkRun {
  std::vector<StageResult> stages;
  std::vector<StageCompile> compiles;
};

LinkRun Link(SCLContext* context, const Program& p, bool withPass) {
  PeepholeClient::withPass = withPass;
  PeepholeClient::compiles.clear();
  PeepholeClient::collected.clear();
  LinkRun run;
  SCLLinkResult* link = LinkWithCompanions(context, p);
  if (!link) return run;
  run.compiles = PeepholeClient::compiles;
  const std::vector<StageForm> forms = FormsOf(p.kind);
  bool anyFailed = false;
  for (const StageForm& form : forms)
    if (link->At(form.stage) == nullptr || link->At(form.stage)->status != kStatusSuccess) anyFailed = true;
  for (const StageForm& form : forms) {
    StageResult s;
    const SCLCompileResult* r = link->At(form.stage);
    if (r) s.status = r->status;
    for (const StageCompile& c : run.compiles)
      if (c.recordBytes == form.recordBytes) s.compile = &c;
    if (r && r->status == kStatusSuccess && !(anyFailed && r->container == nullptr)) {
      s.compiled = true;
      const StageOutputImage* out = nullptr;
      for (const StageOutputImage& image : PeepholeClient::collected)
        if (image.record.size() == form.recordBytes) out = &image;
      s.errors = CheckCompiledStage(form, *r, out, &s.instructions);
    }
    run.stages.push_back(s);
  }
  for (SCLCompileResult* r : link->results) FreeCompileResult(context, r);
  delete link;
  return run;
}

TEST(ZelvanPeepholeCorpus, OptionTwentyEightOnAndOffAgree) {
  const std::vector<Program> programs = Corpus();
  ASSERT_GT(programs.size(), 50u);
  const ProgramLinkServices previousServices = SetProgramLinkServices({&TranslationLinkStepsInstance(), &RunBackEnd});
  HwCompilerClient client = backend::ProductHwCompilerClient();
  client.compile = &PeepholeClient::Compile;
  client.collect = &PeepholeClient::Collect;
  const HwCompilerClient previousClient = backend::SetHwCompilerClient(client);
  RowLog rows;
  sc::SetPeepholeApplicationLog(&RowLog::Applied, &rows);

  struct Counts {
    uint64_t without = 0, with = 0;
    uint32_t stages = 0, smaller = 0, larger = 0;
  };
  std::map<int32_t, Counts> counts;
  uint32_t stepsRun = 0, compared = 0, finalCompared = 0, againstEntering = 0;
  // Why a program could not be interpreted, and how often (for the
  // machine-code runs to cover).
  std::map<std::string, uint32_t> notInterpreted;
  for (int32_t chip : kZelvanChips) {
    testing::ContextScope context(chip);
    for (const Program& p : programs) {
      SCOPED_TRACE(p.name + " on chip index " + std::to_string(chip));
      rows.program = p.name + "/" + std::to_string(chip);
      const LinkRun without = Link(context.get(), p, false);
      const LinkRun with = Link(context.get(), p, true);
      ASSERT_EQ(without.stages.size(), with.stages.size());
      for (std::size_t k = 0; k < with.stages.size(); ++k) {
        const StageResult& a = without.stages[k];
        const StageResult& b = with.stages[k];
        const std::string where = p.name + " on " + std::to_string(chip) + ", stage " + std::to_string(k);
        EXPECT_EQ(b.status, a.status) << where;
        EXPECT_EQ(b.compiled, a.compiled) << where;
        for (const std::string& e : a.errors) ADD_FAILURE() << where << " without the step: " << e;
        for (const std::string& e : b.errors) ADD_FAILURE() << where << " with the step: " << e;
        if (a.compile) {
          EXPECT_FALSE(a.compile->observed.reachedPeephole) << where << ": option 28 off still ran it";
        }
        if (!a.compiled || !b.compiled || !a.compile || !b.compile) continue;
        Counts& n = counts[chip];
        n.without += a.instructions, n.with += b.instructions, ++n.stages;
        n.smaller += b.instructions < a.instructions;
        n.larger += b.instructions > a.instructions;
        const PeepholeObserved& o = b.compile->observed;
        EXPECT_TRUE(o.reachedPeephole) << where << ": the step did not run with option 28 on";
        if (!o.reachedPeephole) continue;
        ++stepsRun;
        EXPECT_EQ(o.invalidBefore, "") << where;
        EXPECT_EQ(o.invalid, "") << where;
        const InterpretedRun& before = o.beforePeephole;
        const InterpretedRun& after = o.afterPeephole;
        if (before.ran && after.ran) {
          ++compared;
          EXPECT_TRUE(before.exports == after.exports) << where << ": the step changed the exports";
          EXPECT_TRUE(before.memory == after.memory && before.buffers == after.buffers)
              << where << ": the step changed what is stored";
          EXPECT_TRUE(after.notUniform.empty()) << where << ": " << after.notUniform.front() << " is not uniform";
        } else {
          ++notInterpreted["around the step: " + (before.ran ? after.error : before.error)];
        }
        const InterpretedRun& finalWithout = a.compile->observed.final;
        const InterpretedRun& finalWith = o.final;
        if (finalWith.ran && o.entering.ran) {
          ++againstEntering;
          EXPECT_TRUE(finalWith.exports == o.entering.exports) << where << ": the final program's exports differ from the interpreter's";
          EXPECT_TRUE(finalWith.memory == o.entering.memory && finalWith.buffers == o.entering.buffers)
              << where << ": the final program stores other than the interpreter";
        }
        if (finalWithout.ran && finalWith.ran) {
          ++finalCompared;
          EXPECT_TRUE(finalWithout.exports == finalWith.exports) << where << ": the final programs' exports differ";
          EXPECT_TRUE(finalWithout.memory == finalWith.memory && finalWithout.buffers == finalWith.buffers)
              << where << ": the final programs store differently";
        } else {
          ++notInterpreted["final: " + (finalWith.ran ? finalWithout.error : finalWith.error)];
        }
      }
    }
  }
  sc::SetPeepholeApplicationLog(nullptr, nullptr);
  backend::SetHwCompilerClient(previousClient);
  SetProgramLinkServices(previousServices);

  EXPECT_GT(stepsRun, 0u);
  std::printf("peephole step in %u compiled stages; programs around it compared in %u, final programs in %u, "
              "final against the program entering the step in %u\n",
              stepsRun, compared, finalCompared, againstEntering);
  for (const auto& [chip, n] : counts)
    std::printf("chip %d: %u stages, %llu instructions without the step, %llu with; %u smaller, %u larger\n", chip,
                n.stages, static_cast<unsigned long long>(n.without), static_cast<unsigned long long>(n.with),
                n.smaller, n.larger);
  for (const auto& [why, n] : notInterpreted) std::printf("  not interpreted %4u x %s\n", n, why.c_str());
  // Rows by registration number (the position less one).
  std::printf("rows fired (registration number, name, times, first program):\n");
  for (const auto& [index, times] : rows.fired)
    std::printf("  %3u %-36s %6u  %s\n", index, rows.names[index], times, rows.firstProgram[index].c_str());
  std::string never;
  uint32_t neverCount = 0;
  for (uint32_t i = 0; i < rows.tableRows; ++i)
    if (!rows.fired.count(i)) never += (neverCount++ % 12 ? " " : "\n  ") + std::to_string(i);
  std::printf("rows no corpus program fires (%u of %u):%s\n", neverCount, rows.tableRows, never.c_str());
}

}  // namespace
}  // namespace orv::SCL

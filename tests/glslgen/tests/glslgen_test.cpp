// Generated programs from fixed seeds: the front end accepts every one (the
// generator writes valid GLSL), the same seed or bytes give the same text,
// the options hold, and a set of them goes through the exports and the
// differential check on chips 32, 36 and 40 (and on 41 and 48), with the
// outcome counts printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/tree/handles.h"
#include "glsl/tree/info_sink.h"
#include "tests/differential/differential.h"
#include "tests/glslgen/export_compile.h"
#include "tests/glslgen/glsl_generator.h"

namespace orv::glslgen {
namespace {

using namespace orv::glsl;

// Code generation is off: the front end's checks alone.
class NoCompiler : public TCompiler {
 public:
  using TCompiler::TCompiler;
  bool Compile(TIntermNode*, TSymbolStack&) override { return false; }
};

struct FrontEnd {
  // Chips 32-40 have every extension the generator's versions lean on.
  // As the GL layer's preamble does, turn the chip's extensions on.
  FrontEnd() : block(Configured(tables)) { block.desktopPreamble = "#extension all : warn\n"; }
  static builtins::BuiltInTables& Configured(builtins::BuiltInTables& t) {
    SetLimitsGeneration2(t.Limits());
    for (int k = 0; k < ExtensionSupport::kCount; ++k) t.Support().Set(k, true);
    return t;
  }
  // The info log; empty when the source was accepted.
  std::string Refusal(const GeneratedProgram& p) {
    TMessageSink sink;
    NoCompiler compiler(p.stage == Stage::kVertex ? 0 : 2, &sink);
    TCompileInfo request;
    const char* strings[] = {p.source.c_str()};
    if (CompileShaderFrontEnd(block, &compiler, strings, 1, request, 0, 1)) return {};
    return sink.InfoLog().empty() ? "refused without a log" : sink.InfoLog();
  }
  builtins::BuiltInTables tables;
  TFrontEndBlock block;
};

TEST(GlslGenerator, FrontEndAcceptsEveryProgram) {
  FrontEnd fe;
  std::map<int, int> versions;
  int vertex = 0, inverseTrig = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    const GeneratedProgram p = GenerateFromSeed(seed);
    ++versions[p.version];
    vertex += p.stage == Stage::kVertex;
    inverseTrig += p.source.find("asin(") != std::string::npos || p.source.find("acos(") != std::string::npos ||
                   p.source.find("atan(") != std::string::npos;
    const std::string refusal = fe.Refusal(p);
    EXPECT_TRUE(refusal.empty()) << "seed " << seed << "\n" << refusal << "\n" << p.source;
  }
  // Every version and both stages come up.
  EXPECT_EQ(versions.size(), 6u);
  EXPECT_GT(vertex, 30);
  EXPECT_LT(vertex, 270);
  // Noisy functions stay in the programs: only what magnifies their error
  // is kept from their results.
  EXPECT_GT(inverseTrig, 45);
}

TEST(GlslGenerator, SameInputSameProgramAndOptionsHold) {
  EXPECT_EQ(GenerateFromSeed(7).source, GenerateFromSeed(7).source);
  EXPECT_NE(GenerateFromSeed(7).source, GenerateFromSeed(8).source);
  const std::uint8_t bytes[] = {3, 1, 4, 1, 5, 9, 2, 6};
  EXPECT_EQ(GenerateFromBytes(bytes, sizeof bytes).source, GenerateFromBytes(bytes, sizeof bytes).source);
  EXPECT_EQ(FuzzCaseFromInput(bytes, sizeof bytes).chipId, 41);
  EXPECT_EQ(FuzzCaseFromInput(bytes + 1, sizeof bytes - 1).chipId, 36);
  // Empty input still gives a program.
  EXPECT_FALSE(FuzzCaseFromInput(nullptr, 0).program.source.empty());

  GeneratorOptions o;
  o.fragment = false;
  o.minVersion = 140;
  o.maxVersion = 150;
  GeneratorOptions small;
  small.maxStatements = 2;
  small.maxFunctions = 0;
  std::size_t smallTotal = 0, defaultTotal = 0;
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    const GeneratedProgram p = GenerateFromSeed(seed, o);
    EXPECT_EQ(p.stage, Stage::kVertex);
    EXPECT_TRUE(p.version == 140 || p.version == 150) << p.version;
    smallTotal += GenerateFromSeed(seed, small).source.size();
    defaultTotal += GenerateFromSeed(seed).source.size();
  }
  EXPECT_LT(smallTotal * 2, defaultTotal);
}

TEST(GlslGenerator, ProgramsThroughTheExportsAndTheCheck) {
  namespace diff = orv::differential;
  std::map<Outcome, int> counts;
  std::map<diff::Outcome, int> checks;
  std::string failures;
  for (std::uint64_t seed = 1; seed <= 36; ++seed) {
    const GeneratedProgram p = GenerateFromSeed(seed);
    const int chip = kFuzzChips[seed % 3];
    const ExportRun run = CompileThroughExports(p, chip);
    ++counts[run.outcome];
    // The front end accepted it above; the export path must not refuse it.
    EXPECT_NE(run.outcome, Outcome::kRefused) << "seed " << seed << "\n" << run.log << "\n" << p.source;
    EXPECT_NE(run.outcome, Outcome::kDisagree) << "seed " << seed << "\n" << run.log << "\n" << p.source;
    const std::string where = "  seed " + std::to_string(seed) + ", chip " + std::to_string(chip) + ": ";
    if (run.outcome != Outcome::kCompiled) {
      failures += where + OutcomeName(run.outcome) + ": " + run.log.substr(0, run.log.find('\n')) + "\n";
      continue;
    }
    const diff::DifferentialResult check =
        diff::RunDifferential(p.source, p.stage == Stage::kVertex ? 1 : 2, chip, seed, 2);
    ++checks[check.outcome];
    EXPECT_EQ(check.outcome, diff::Outcome::kAgreed) << where << check.report;
    if (check.outcome != diff::Outcome::kAgreed)
      failures += where + "check " + diff::OutcomeName(check.outcome) + ": " +
                  check.report.substr(0, check.report.find('\n')) + "\n";
  }
  for (const auto& [outcome, n] : counts) std::printf("%-26s %d\n", OutcomeName(outcome), n);
  for (const auto& [outcome, n] : checks) std::printf("check %-20s %d\n", diff::OutcomeName(outcome), n);
  std::fputs(failures.c_str(), stdout);
  EXPECT_GT(counts[Outcome::kCompiled], 24);
}

// Generated programs on the Vexan and Wyran chips: a version their contexts
// do not take is refused (counted); every program that compiles agrees.
TEST(GlslGenerator, ProgramsAgreeOnChips41And48) {
  namespace diff = orv::differential;
  std::map<diff::Outcome, int> checks;
  for (std::uint64_t seed = 1; seed <= 600; ++seed) {
    const GeneratedProgram p = GenerateFromSeed(seed);
    for (int chip : {41, 48}) {
      const std::string where = "seed " + std::to_string(seed) + ", chip " + std::to_string(chip);
      const diff::DifferentialResult check =
          diff::RunDifferential(p.source, p.stage == Stage::kVertex ? 1 : 2, chip, seed, 2);
      ++checks[check.outcome];
      if (check.outcome == diff::Outcome::kRefused) continue;
      EXPECT_EQ(check.outcome, diff::Outcome::kAgreed) << where << "\n" << check.report;
    }
  }
  for (const auto& [outcome, n] : checks) std::printf("check %-20s %d\n", diff::OutcomeName(outcome), n);
  EXPECT_GT(checks[diff::Outcome::kAgreed], 1100);
}

// Seeds whose programs once magnified a rounding past the check's bound: a
// signed sum of output terms cancelled what a quotient, a root or a
// refraction had rounded. On the inputs that showed it, their programs agree.
TEST(GlslGenerator, NoCancellationMagnifiesARounding) {
  namespace diff = orv::differential;
  for (const std::uint64_t seed : {410u, 447u, 521u, 558u, 696u, 772u}) {
    const GeneratedProgram p = GenerateFromSeed(seed);
    const diff::DifferentialResult check =
        diff::RunDifferential(p.source, p.stage == Stage::kVertex ? 1 : 2, 32, 1, 4);
    EXPECT_EQ(check.outcome, diff::Outcome::kAgreed) << "seed " << seed << "\n" << check.report;
  }
}

// Seeds whose programs are ill-conditioned on some inputs: a quotient's
// rounding cancelled inside an expression (122, 977), a reflection on a
// normal of length 10 (397), the fraction of a quotient multiplied by a dot
// product (1024). The check draws those inputs again and compares the rest.
TEST(GlslGenerator, IllConditionedInputsAreDrawnAgain) {
  namespace diff = orv::differential;
  for (const std::uint64_t seed : {122u, 397u, 977u, 1024u}) {
    const GeneratedProgram p = GenerateFromSeed(seed);
    const diff::DifferentialResult check =
        diff::RunDifferential(p.source, p.stage == Stage::kVertex ? 1 : 2, 32, 1, 4);
    EXPECT_EQ(check.outcome, diff::Outcome::kAgreed) << "seed " << seed << "\n" << check.report;
    EXPECT_GE(check.illConditionedRounds, 1) << "seed " << seed;
  }
}

}  // namespace
}  // namespace orv::glslgen

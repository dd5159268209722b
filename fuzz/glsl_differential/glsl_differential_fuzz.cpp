// Each input becomes a GLSL program (tests/glslgen) compiled through the
// three exports on the chip the input picks, then run by the differential
// check (tests/differential): IL on the IL evaluator against machine code on
// the VLIW executor. A program the front end refuses, a compile that fails
// or a program the check's tools cannot model is counted, not a failure; a
// difference aborts with its report, and a crash, a sanitizer report or a
// hang is a failure too. The counts are printed when the run ends;
// GLSLGEN_VERBOSE=1 prints each program that did not compile, with its log;
// GLSLGEN_DUMP=1 prints each program before it runs (scripts/diff_long_run.sh
// keeps the program of a failing input that way); GLSLGEN_COUNT_DIFFERENCES=1
// counts differences instead of aborting (for surveying a run by hand).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/differential/differential.h"
#include "tests/glslgen/export_compile.h"
#include "tests/glslgen/glsl_generator.h"

namespace {

using namespace orv::glslgen;

namespace diff = orv::differential;

// Random input sets per program and chip.
constexpr int kRounds = 2;

struct Counts {
  std::map<Outcome, long> byOutcome;
  std::map<diff::Outcome, long> byCheck;
  std::map<std::string, long> byFirstLine;  // why compiles failed
  long illConditioned = 0;                   // input sets the check drew again
  ~Counts() {
    std::fprintf(stderr, "glsl_differential: outcomes of %ld compiles\n", Total());
    for (const auto& [outcome, n] : byOutcome) std::fprintf(stderr, "  %-26s %ld\n", OutcomeName(outcome), n);
    for (const auto& [outcome, n] : byCheck)
      std::fprintf(stderr, "  %-26s %ld\n", (std::string("check ") + diff::OutcomeName(outcome)).c_str(), n);
    std::fprintf(stderr, "  %-26s %ld\n", "ill-conditioned input sets", illConditioned);
    for (const auto& [line, n] : byFirstLine) std::fprintf(stderr, "  %6ld x %s\n", n, line.c_str());
  }
  long Total() const {
    long n = 0;
    for (const auto& [outcome, count] : byOutcome) n += count;
    return n;
  }
};
Counts g_counts;

std::string FirstLine(const std::string& log) {
  std::string line = log.substr(0, log.find('\n'));
  return line.size() > 120 ? line.substr(0, 120) : line;
}

void RunOn(const GeneratedProgram& program, int chip, std::uint64_t seed) {
  static const bool dump = std::getenv("GLSLGEN_DUMP") != nullptr;
  if (dump) std::fprintf(stderr, "---- program\n%s---- end (chip %d)\n", program.source.c_str(), chip);
  const ExportRun run = CompileThroughExports(program, chip);
  ++g_counts.byOutcome[run.outcome];
  static const bool verbose = std::getenv("GLSLGEN_VERBOSE") != nullptr;
  if (run.outcome != Outcome::kCompiled) {
    ++g_counts.byFirstLine[std::string(OutcomeName(run.outcome)) + ": " + FirstLine(run.log)];
    if (verbose)
      std::fprintf(stderr, "---- %s on chip %d\n%s\n---- log\n%s\n", OutcomeName(run.outcome), chip,
                   program.source.c_str(), run.log.c_str());
    return;
  }
  const int kind = program.stage == Stage::kVertex ? 1 : 2;
  const diff::DifferentialResult check = diff::RunDifferential(program.source, kind, chip, seed, kRounds);
  ++g_counts.byCheck[check.outcome];
  g_counts.illConditioned += check.illConditionedRounds;
  static const bool countDifferences = std::getenv("GLSLGEN_COUNT_DIFFERENCES") != nullptr;
  if (check.outcome == diff::Outcome::kDiffers && !countDifferences) {
    std::fprintf(stderr, "---- difference on chip %d\n%s\n", chip, check.report.c_str());
    std::abort();
  }
  if (check.outcome != diff::Outcome::kAgreed) {
    ++g_counts.byFirstLine[std::string("check ") + diff::OutcomeName(check.outcome) + ": " + FirstLine(check.report)];
    if (verbose) std::fprintf(stderr, "---- check %s on chip %d\n%s\n", diff::OutcomeName(check.outcome), chip,
                              check.report.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzCase c = FuzzCaseFromInput(data, size);
  if (c.chipId != 0) {
    RunOn(c.program, c.chipId, c.seed);
    return 0;
  }
  for (int chip : kFuzzChips) RunOn(c.program, chip, c.seed);
  return 0;
}

// Each input becomes a GLSL program (tests/glslgen) compiled through the
// three exports on the chip the input picks. A program the front end
// refuses or a compile that fails is counted, not a failure; a crash, a
// sanitizer report or a hang is. The counts are printed when the run ends;
// GLSLGEN_VERBOSE=1 prints each program that did not compile, with its log;
// GLSLGEN_DUMP=1 prints each program before it runs (scripts/diff_long_run.sh
// keeps the program of a failing input that way).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/glslgen/export_compile.h"
#include "tests/glslgen/glsl_generator.h"

namespace {

using namespace orv::glslgen;

struct Counts {
  std::map<Outcome, long> byOutcome;
  std::map<std::string, long> byFirstLine;  // why compiles failed
  ~Counts() {
    std::fprintf(stderr, "glsl_differential: outcomes of %ld compiles\n", Total());
    for (const auto& [outcome, n] : byOutcome) std::fprintf(stderr, "  %-26s %ld\n", OutcomeName(outcome), n);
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

void RunOn(const GeneratedProgram& program, int chip) {
  static const bool dump = std::getenv("GLSLGEN_DUMP") != nullptr;
  if (dump) std::fprintf(stderr, "---- program\n%s---- end (chip %d)\n", program.source.c_str(), chip);
  const ExportRun run = CompileThroughExports(program, chip);
  ++g_counts.byOutcome[run.outcome];
  if (run.outcome == Outcome::kCompiled) return;
  ++g_counts.byFirstLine[std::string(OutcomeName(run.outcome)) + ": " + FirstLine(run.log)];
  if (std::getenv("GLSLGEN_VERBOSE"))
    std::fprintf(stderr, "---- %s on chip %d\n%s\n---- log\n%s\n", OutcomeName(run.outcome), chip,
                 program.source.c_str(), run.log.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzCase c = FuzzCaseFromInput(data, size);
  if (c.chipId != 0) {
    RunOn(c.program, c.chipId);
    return 0;
  }
  for (int chip : kFuzzChips) RunOn(c.program, chip);
  return 0;
}

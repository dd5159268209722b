// glslgen_run [--chip N] FILE...: compiles GLSL files through the three
// exports (all of chips 32, 36, 40 unless one is named), runs the compiled
// ones through the differential check and prints each outcome with the first
// line of its log (the whole report of a difference) and how many input sets
// were drawn again as ill-conditioned; for reducing findings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/differential/differential.h"
#include "tests/glslgen/export_compile.h"

int main(int argc, char** argv) {
  using namespace orv::glslgen;
  std::vector<int> chips(std::begin(kFuzzChips), std::end(kFuzzChips));
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--chip") == 0) {
    chips = {std::atoi(argv[2])};
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    GeneratedProgram p;
    p.source = text.str();
    p.stage = p.source.find("gl_Position") != std::string::npos ? Stage::kVertex : Stage::kFragment;
    for (int chip : chips) {
      const ExportRun run = CompileThroughExports(p, chip);
      if (run.outcome != Outcome::kCompiled) {
        std::printf("%s chip %d: %s: %s\n", argv[i], chip, OutcomeName(run.outcome),
                    run.log.substr(0, run.log.find('\n')).c_str());
        continue;
      }
      namespace diff = orv::differential;
      const diff::DifferentialResult check =
          diff::RunDifferential(p.source, p.stage == Stage::kVertex ? 1 : 2, chip, 1, 4);
      const std::string report = check.outcome == diff::Outcome::kDiffers
                                     ? "\n" + check.report
                                     : check.report.substr(0, check.report.find('\n'));
      const std::string redrawn = check.illConditionedRounds == 0
                                      ? ""
                                      : " (" + std::to_string(check.illConditionedRounds) +
                                            " ill-conditioned input sets drawn again)";
      std::printf("%s chip %d: compiled, check %s%s: %s\n", argv[i], chip, diff::OutcomeName(check.outcome),
                  redrawn.c_str(), report.c_str());
    }
  }
  return 0;
}

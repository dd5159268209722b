// Runs a generated program through the three exports with the product's
// front end, translation, back end and hardware compiler, and sorts the
// outcome. Test-only; free of GoogleTest so the fuzz build links it too.
#pragma once

#include <string>

#include "tests/glslgen/glsl_generator.h"

namespace orv::glslgen {

enum class Outcome {
  kCompiled,  // the exports answered (the IL export is asked on chip 32 only)
  kRefused,   // the front end reported an error
  kFailed,    // translation or the hardware compile failed with a message
  kDisagree,  // the exports disagree: one compiled where another failed
};

struct ExportRun {
  Outcome outcome = Outcome::kFailed;
  std::string log;  // the failing export's text, or the disassembly
};

const char* OutcomeName(Outcome outcome);

// Installs the product's front end and link services on first use.
ExportRun CompileThroughExports(const GeneratedProgram& program, int chipId);

}  // namespace orv::glslgen

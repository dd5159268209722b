/*
 * Runs one generated program through the disassembly and statistics exports, and on chip 32 also
 * the IL export, then reduces their answers to one Outcome. The hardware disassembly decides
 * first: if it fails, its text tells a front end error from a later failure and the other exports
 * are not asked. If it succeeds, a failure of another export counts as a disagreement.
 */
#include "tests/glslgen/export_compile.h"

#include <cstring>
#include <vector>

#include "analysis/api.h"
#include "gl/program/backend_step.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/link_driver.h"
#include "gl/program/translation_link_steps.h"

namespace orv::glslgen {
namespace {

// What the shipped library binds when it loads.
void InstallProductFrontEnd() {
  // A function-local static runs its initialiser once, on the first call, so the services are set
  // a single time however many programs are compiled. The install object is static as well and
  // lives on after the lambda returns.
  static const bool installed = [] {
    static SCL::ProgramFrontEndInstall install;
    SCL::SetProgramLinkServices({&SCL::TranslationLinkStepsInstance(), &SCL::RunBackEnd});
    return true;
  }();
  (void)installed;
}

bool FrontEndError(const std::string& log) { return log.find("error(#") != std::string::npos; }

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kCompiled: return "compiled";
    case Outcome::kRefused: return "refused by the front end";
    case Outcome::kFailed: return "compile failed";
    case Outcome::kDisagree: return "exports disagree";
  }
  return "?";
}

ExportRun CompileThroughExports(const GeneratedProgram& program, int chipId) {
  InstallProductFrontEnd();
  ShaderAnalysisInput in;
  // Clears every field not set below, so the exports do not read stack leftovers.
  std::memset(&in, 0, sizeof in);
  in.version = 286;
  in.source = program.source.c_str();
  in.shaderKind = program.stage == Stage::kVertex ? ORV_KIND_GLSL_VERTEX : ORV_KIND_GLSL_FRAGMENT;

  // Starts out zero-filled, so reading it as a string gives an empty log if an export writes
  // nothing.
  std::vector<char> text(1 << 18);
  int size = static_cast<int>(text.size());
  const int hw = ORV_DisassembleHWShader(&in, chipId, text.data(), &size);
  ExportRun run;
  run.log = text.data();
  // A reported size above the buffer's means the text was cut short, not that the compile failed.
  if (!hw && size > static_cast<int>(text.size())) {
    // A long text that did not fit; a second call with room for it.
    text.resize(static_cast<std::size_t>(size));
    size = static_cast<int>(text.size());
    const int again = ORV_DisassembleHWShader(&in, chipId, text.data(), &size);
    run.log = text.data();
    if (!again) {
      run.outcome = FrontEndError(run.log) ? Outcome::kRefused : Outcome::kFailed;
      return run;
    }
  } else if (!hw) {
    run.outcome = FrontEndError(run.log) ? Outcome::kRefused : Outcome::kFailed;
    return run;
  }
  HwStatsRecord stats;
  std::memset(&stats, 0, sizeof stats);
  stats.version = 287;
  const int statsOk = ORV_CalcHWStats(&in, chipId, &stats);
  // The IL export names no chip: asked once, with the first chip.
  size = static_cast<int>(text.size());
  // Other chips count as answered, so a missing IL call is not taken for a disagreement.
  const int il = chipId == 32 ? ORV_DisassembleILShader(&in, text.data(), &size) : 1;
  // An IL text that merely did not fit is let through as well.
  if (!statsOk || (!il && size <= static_cast<int>(text.size()))) {
    run.outcome = Outcome::kDisagree;
    run.log = std::string(!statsOk ? "ORV_CalcHWStats" : "ORV_DisassembleILShader") +
              " failed where ORV_DisassembleHWShader compiled\n" + (!il ? std::string(text.data()) : std::string());
    return run;
  }
  run.outcome = Outcome::kCompiled;
  return run;
}

}  // namespace orv::glslgen

// The evaluator's entry points, compiled once: the engine behind them is
// large, and every test that includes the header would otherwise generate
// it again.
#include "gl/compiler/tests/il_evaluator.h"

namespace orv::SCL::testing {

// Turns word lists into a decoded Program and runs the header's engine over it. RunWithFlow joins
// literals and code into one stream parsed from word 0, while RunProgram and RunQuad use
// ParseImage, which steps over the image header first. RunQuad alternates between running each
// lane up to its next derivative and computing that derivative from all four.
bool IlEvaluator::RunWithFlow(const std::vector<uint32_t>& literals, const std::vector<uint32_t>& code,
                              size_t maxSteps) {
  Program program;
  program.words = literals;
  program.words.insert(program.words.end(), code.begin(), code.end());
  if (!Parse(program, 0)) return false;
  return RunAlone(program, maxSteps);
}

bool IlEvaluator::RunProgram(const std::vector<uint32_t>& image, size_t maxSteps) {
  Program program;
  if (!ParseImage(image, program)) return false;
  return RunAlone(program, maxSteps);
}

bool IlEvaluator::RunQuad(std::array<IlEvaluator, 4>& lanes, const std::vector<uint32_t>& image,
                          std::string* error, size_t maxSteps) {
  Program program;
  if (!lanes[0].ParseImage(image, program)) {
    *error = lanes[0].error;
    return false;
  }
  std::array<Lane, 4> state{};
  for (IlEvaluator& lane : lanes) lane.Begin(program);
  for (;;) {
    std::array<Step, 4> at{};
    for (size_t l = 0; l < 4; ++l) {
      at[l] = state[l].done ? Step::Done : lanes[l].Execute(program, state[l], maxSteps, true);
      if (at[l] == Step::Failed) {
        *error = "lane " + std::to_string(l) + ": " + lanes[l].error;
        return false;
      }
    }
    size_t done = 0;
    for (size_t l = 0; l < 4; ++l) done += at[l] == Step::Done ? 1 : 0;
    if (done == 4) return true;
    const size_t pc = state[0].pc;
    // Lane 0 sets the position to match; a lane that has finished, or waits at another
    // instruction, fails the run.
    for (size_t l = 0; l < 4; ++l)
      if (at[l] != Step::Derivative || state[l].pc != pc) {
        *error = "derivative in divergent control flow (instruction " + std::to_string(state[0].pc) + ")";
        return false;
      }
    if (!Derive(lanes, program, program.insts[pc])) {
      *error = "derivative: " + lanes[0].fault_ + lanes[1].fault_ + lanes[2].fault_ + lanes[3].fault_;
      return false;
    }
    // Execute leaves pc on the derivative, so without this step the lanes would stop there again
    // until their steps ran out.
    for (Lane& s : state) ++s.pc;
  }
}

}  // namespace orv::SCL::testing

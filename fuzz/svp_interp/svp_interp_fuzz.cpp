// The IL interpreter over patched programs: any register, relative mode,
// unbalanced or deep flow, recursion, endless loops and sampler numbers. The
// walk ends, touches nothing outside the register file and the state, and a
// failure word always comes with an ended program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/runtime/tests/svp_test_program.h"

using namespace orv::svp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  test::TestProgram program;
  if (data[0] == 't') {
    // IL text after the marker byte.
    program = test::AssembleProgram(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    std::vector<uint32_t> words((size - 1) / 4);
    if (!words.empty()) std::memcpy(words.data(), data + 1, words.size() * 4);
    program = test::BuildProgram(words);
  }
  if (program.lengths.empty()) return 0;
  test::TestMachine machine(data[0] & 1 ? 17 : 0);
  // Register contents from the input too, so relative indices and loop counts vary.
  for (size_t i = 0; i < machine.file.size() && i < size; ++i) machine.file[i] = data[i] * 0x01010101u;
  const test::WalkEnd end = test::Run(machine, program, 20000);
  if (end == test::WalkEnd::kFailure && machine.state.failure == kSvpFailNone) std::abort();
  if (machine.state.callDepth > kSvpReturnStackDepth || machine.state.loopDepth > kSvpMaxLoopDepth) std::abort();
  return 0;
}

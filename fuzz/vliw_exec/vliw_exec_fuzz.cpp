// libFuzzer over the VLIW executor: arbitrary words run as a program on each
// Kivo encoding. The first byte picks the stage and strictness; every run
// ends (with a message or at its end) within the step budget.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/vliwexec/vliw_executor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  // An exact-size copy so reads past the code are caught.
  std::vector<std::uint8_t> code(data + 1, data + size);
  orv::vliwexec::ExecEnvironment env;
  for (std::uint32_t l = 0; l < 4; ++l) {
    std::vector<orv::vliwexec::LaneGpr> in;
    for (std::uint32_t r = 0; r < 4; ++r) in.push_back({r, {l, r, 0x3f800000u, 0xbf800000u}});
    env.laneInputs.push_back(in);
  }
  env.constants.resize(16);
  env.constantBuffers[0].resize(16);
  env.intConstants[0] = {3, 0, 1, 0};
  env.buffers[0] = {std::vector<std::uint32_t>(64, 0x3f000000u), 16};
  env.textures[0] = {};
  env.scratchElements = 8;
  env.ringElements = 16;
  env.fetchShaderNoOp = true;
  env.strict = (flags & 4) != 0;
  env.stepBudget = 2000;
  env.copyProgram.code = code.empty() ? nullptr : code.data();
  env.copyProgram.size = static_cast<std::uint32_t>(code.size());
  for (std::uint32_t t = 0; t <= static_cast<std::uint32_t>(orv::DisasmTarget::UlvanB); ++t) {
    orv::vliwexec::ExecProgram p;
    p.target = static_cast<orv::DisasmTarget>(t);
    p.code = code.empty() ? nullptr : code.data();
    p.size = static_cast<std::uint32_t>(code.size());
    p.stage = static_cast<orv::vliw::StageKind>(flags & 3);
    env.copyProgram.target = p.target;
    const orv::vliwexec::ExecResult r =
        (flags & 3) == orv::vliw::kStageGeometry ? RunGeometry(p, env) : RunProgram(p, env);
    if (!r.ok && r.error.empty()) __builtin_trap();  // a stop always says why
  }
  return 0;
}

// Seeded material of the generated-program tests: the generator's bytes, input
// sets drawn from a list of values, one run's trace and the traces of the
// program as generated.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"
#include "sc/opt/tests/program_generator.h"

namespace orv::sc::testing {

struct GeneratedCase {
  std::vector<uint8_t> bytes;
  std::vector<std::vector<Word4>> inputSets;  // a value per input and channel
};

inline GeneratedCase MakeGeneratedCase(uint32_t seed, size_t sets, std::span<const uint32_t> values) {
  std::mt19937 random(seed);
  GeneratedCase k{std::vector<uint8_t>(160), std::vector<std::vector<Word4>>(sets)};
  for (uint8_t& b : k.bytes) b = static_cast<uint8_t>(random());
  for (auto& set : k.inputSets)
    for (int n = 0; n < 2; ++n) {
      Word4 v;
      for (uint32_t& w : v) w = values[random() % values.size()];
      set.push_back(v);
    }
  return k;
}

// The exports and memory one run leaves; an opcode the interpreter lacks fails.
inline std::string RunGenerated(OptGraph& f, const ProgramGenerator& g, const std::vector<Word4>& set,
                                bool legacyProducts = false) {
  IrInterpreter interpreter(f.cfg);
  if (legacyProducts) interpreter.LegacyProducts();
  for (size_t n = 0; n < g.Inputs().size(); ++n) interpreter.SetInput(g.Inputs()[n], set[n]);
  std::string trace = interpreter.Run() + "| " + interpreter.MemoryImage();
  EXPECT_TRUE(interpreter.Unsupported().empty());
  return trace;
}

// The traces of the program as generated, one per input set; empty when it
// exports nothing or an if tests a code with no comparison.
inline std::vector<std::string> ReferenceTraces(const GeneratedCase& k, bool legacyProducts = false) {
  OptFixture f;
  ByteSource src{k.bytes.data(), k.bytes.size()};
  ProgramGenerator g(f, src);
  g.Build();
  std::vector<std::string> want;
  for (const auto& set : k.inputSets) want.push_back(RunGenerated(f, g, set, legacyProducts));
  if (want[0] == "| " || want[0].find("stuck") != std::string::npos) want.clear();
  return want;
}

}  // namespace orv::sc::testing

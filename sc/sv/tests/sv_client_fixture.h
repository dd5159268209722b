// An SvFixture whose compiler reads a client description (compile-input
// record slot 0) the test fills word by word.
#pragma once

#include <vector>

#include "sc/core/sc_interface.h"
#include "sc/sv/tests/sv_fixture.h"

namespace orv::sc::testing {

struct SvClientFixture : SvFixture {
  SCHandle handle{};
  SCCompileInput input{};
  std::vector<uint32_t> words = std::vector<uint32_t>(2640, 0);

  SvClientFixture() {
    handle.inputSlots[kStageSlotOrder[0]] = &input;
    compiler.handle = &handle;
    Describe();
  }
  // Points the input record at the words (after the vector changed size).
  void Describe() {
    input.targetDescription = words.data();
    input.targetDescriptionWords = static_cast<uint32_t>(words.size());
  }
  void NoDescription() { input.targetDescription = nullptr; }
};

}  // namespace orv::sc::testing

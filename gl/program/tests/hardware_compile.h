// Compiles an IL program with the hardware compiler through its C interface
// on a chip of the table and answers how far it got.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "sc/core/chip_select.h"
#include "sc/core/compiler.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"

namespace orv::SCL::testing {

// What one compile left behind. The defaults are also what a caller gets when no compiler could be
// created, so a status of 0 with no steps does not mean success.
struct HardwareCompile {
  int32_t internalStatus = 0;
  uint32_t value = 0;
  std::vector<std::string> steps;

  bool Ran(const char* step) const {
    for (const std::string& s : steps)
      if (s == step) return true;
    return false;
  }
};

// The user pointer must be the HardwareCompile given when the observer was set. Names are copied
// into strings, so they outlive the compile.
inline void RecordStep(void* user, const char* step, sc::CFG*) {
  static_cast<HardwareCompile*>(user)->steps.emplace_back(step);
}

inline HardwareCompile CompileOnChip(std::vector<uint32_t> il, int chipId = 32) {
  HardwareCompile out;
  ChipRecord chip{};
  EXPECT_TRUE(LookupChipRecord(chipId, &chip));
  sc::testing::TrackingClient client;
  // The target has to be in the client record before the compiler is created from it.
  client.record.target = sc::ChipToSCTarget(chip.family, chip.revision);
  sc::SCHandle* handle = ::SCCreateCompiler(&client.record, &client, 0);
  EXPECT_NE(handle, nullptr);
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
  // hence the explicit return.
  if (handle == nullptr) return out;
  sc::SetProductDriverObserver(&RecordStep, &out);
  sc::SCCompileInput input{};
  input.program = il.data();
  input.programWord = static_cast<uint32_t>(il.size());
  auto output = std::make_unique<sc::SCCompileOutput>();
  ::SCCompileShader(handle, &input, output.get());
  // The observer holds the address of a local, so it is removed before this function returns.
  sc::SetProductDriverObserver(nullptr, nullptr);
  client.record.release(client.record.userData, output->code);
  client.record.release(client.record.userData, output->copyShaderCode);
  // Status and failure value live in the compiler that the handle owns, so they are read before
  // the handle is destroyed.
  out.internalStatus = handle->compiler->status;
  out.value = handle->compiler->failureValue;
  EXPECT_EQ(::SCDestroyCompiler(handle), 0);
  return out;
}

}  // namespace orv::SCL::testing

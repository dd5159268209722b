// What the tests that watch the steps of the product's scalar/vector
// compiles share: the shaders they compile, the compile with an observer,
// and the interpreter inputs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/compiler.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"
#include "sc/sv/tests/sc_interpreter.h"

namespace orv::sc::testing::sv_product {

// A scalar/vector family with a revision that has a wave size: Ondrel, and
// Faskel's two families (125 has a wave from revision 1).
struct Family {
  uint32_t family, revision;
};
inline constexpr Family kFamilies[] = {{110, 0}, {120, 0}, {125, 1}};

// Inputs by their record's kind and number, so two compiles of one shader
// (and their physical registers) read the same lanes; `seed` picks another
// set.
inline void SetInputs(SCInterpreter& interp, const SCCFG* cfg, uint64_t seed = 0) {
  for (const DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      const SCOperand* d = i->GetDstOperand(0);
      if (!d || (i->opcode != SCOpcode::init_opnd && i->opcode != SCOpcode::sys_input)) continue;
      std::mt19937_64 rng(static_cast<uint64_t>(d->kind) * 7919 + static_cast<uint64_t>(d->number) +
                          seed * 0x9E3779B97F4A7C15ull);
      LaneWords lanes{};
      for (uint64_t& w : lanes) w = rng() & (rng() % 3 ? 0xffu : 0xffffffffu);
      interp.SetInput(d, lanes);
      if (!SCOperand::IsKind1Or7(d) || d->size <= 8) continue;
      // A wide vector input (a vertex's four channels): its other dwords.
      std::vector<LaneWords> dwords(d->size / 4u);
      for (size_t l = 0; l < lanes.size(); ++l) {
        dwords[0][l] = lanes[l] & 0xffffffffu;
        dwords[1][l] = lanes[l] >> 32;
      }
      for (size_t k = 2; k < dwords.size(); ++k) {
        for (uint64_t& w : dwords[k]) w = rng() & (rng() % 3 ? 0xffu : 0xffffffffu);
      }
      interp.SetInputDwords(d, dwords);
    }
  }
}

// Compiles `il` for the chip `chip` writes into the client record (its
// target, or family and revision) with `observe` on every scalar/vector
// step; `beforeCompile`, when given, changes the compiler first. Answers the
// compiler's status (0 when no compiler was made).
inline int32_t CompileObservingStepsOn(const std::vector<uint32_t>& il,
                                       const std::function<void(SCClientRecord&)>& chip, SCDriverObserver observe,
                                       void* user, const std::function<void(Compiler*)>& beforeCompile = nullptr) {
  TrackingClient client;
  chip(client.record);
  SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
  EXPECT_NE(handle, nullptr);
  if (!handle) return 0;
  if (beforeCompile) beforeCompile(handle->compiler);
  SetProductScalarObserver(observe, user);
  SCCompileInput input{};
  input.program = il.data();
  input.programWord = static_cast<uint32_t>(il.size());
  auto output = std::make_unique<SCCompileOutput>();
  SCCompileShader(handle, &input, output.get());
  SetProductScalarObserver(nullptr, nullptr);
  const int32_t status = handle->compiler->status;
  if (output->code) client.record.release(&client, output->code);
  if (output->copyShaderCode) client.record.release(&client, output->copyShaderCode);
  SCDestroyCompiler(handle);
  return status;
}

inline int32_t CompileObservingSteps(const std::vector<uint32_t>& il, uint32_t target, SCDriverObserver observe,
                                     void* user, const std::function<void(Compiler*)>& beforeCompile = nullptr) {
  return CompileObservingStepsOn(
      il, [&](SCClientRecord& r) { r.target = target; }, observe, user, beforeCompile);
}

using NamedShaders = std::vector<std::pair<std::string, std::vector<uint32_t>>>;

// The IL programs of scc's test folder (or its `sub` folder) that assemble,
// by name, sorted; with `mustAssemble` one that does not fails the test.
// Empty when the folder is missing.
inline NamedShaders FolderShaders(const char* sub, bool mustAssemble) {
  namespace fs = std::filesystem;
  const char* root = std::getenv("ORV_SOURCE_DIR");
  const fs::path folder = fs::path(root ? root : ".") / "tools" / "scc" / "testdata" / sub;
  NamedShaders shaders;
  if (!fs::exists(folder)) return shaders;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".il") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const tamsel::test::Assembled il = tamsel::test::Assemble(text.str());
    if (mustAssemble) {
      EXPECT_EQ(il.result, 1) << entry.path() << ": " << il.error;
    }
    if (il.result == 1) shaders.emplace_back(entry.path().filename().string(), il.words);
  }
  std::sort(shaders.begin(), shaders.end());
  return shaders;
}

// The scc test shaders that assemble, by name, then `own` (name, IL text).
// Empty when the test shaders' folder is missing.
inline NamedShaders TestShaders(std::span<const char* const[2]> own) {
  NamedShaders shaders = FolderShaders("", false);
  for (const auto& shader : own) {
    const tamsel::test::Assembled il = tamsel::test::Assemble(shader[1]);
    EXPECT_EQ(il.result, 1) << shader[0] << ": " << il.error;
    if (il.result == 1) shaders.emplace_back(shader[0], il.words);
  }
  return shaders;
}

}  // namespace orv::sc::testing::sv_product

// Test support: IL text in (through the IL assembler), IL text out (through
// the IL disassembler), and a front-end context of the tests' own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "gl/backend/fragment_il_patcher.h"
#include "gl/backend/pre_fragment_il_patcher.h"
#include "ilasm/tests/assemble_helper.h"

namespace orv::backend::test {

// Driver constants of kind k live at keys 100 k + 4 index + component unless a test says otherwise.
struct TestContext final : PatchContext {
  int32_t family = 90;
  std::map<int32_t, DriverConstantLayout> layouts;
  std::vector<int32_t> slots{0, 1, 2, 3, 4, 5, 6, 7};
  bool scalarOutputs = false;

  int32_t FamilyCode() const override { return family; }
  DriverConstantLayout ConstantLayout(int32_t kind) const override {
    auto it = layouts.find(kind);
    return it != layouts.end() ? it->second : DriverConstantLayout{100 * kind, 4};
  }
  int32_t RenderTargetSlot(int32_t n) const override {
    return n >= 0 && static_cast<size_t>(n) < slots.size() ? slots[n] : n;
  }
  bool ScalarOutputs() const override { return scalarOutputs; }
};

inline std::vector<uint32_t> Assemble(const std::string& text) {
  tamsel::test::Assembled a = tamsel::test::Assemble(text);
  EXPECT_EQ(a.result, 1) << a.error << "\n" << text;
  return a.words;
}

// Replaces the register type of every operand token equal to `token`.
inline void Retype(std::vector<uint32_t>& tokens, uint32_t token, uint32_t type) {
  for (uint32_t& t : tokens)
    if (t == token) t = (t & ~0x3F0000u) | type << 16;
}

// A patched program must read back to its end; a failed patch may leave damage.
inline std::string Disassemble(const std::vector<uint32_t>& tokens, bool mustBeWhole = true) {
  il::IlDisasmOutcome outcome;
  std::string text = il::DisassembleIlText(tokens, &outcome);
  if (mustBeWhole) {
    EXPECT_FALSE(outcome.truncated) << text;
  }
  return text;
}

// Joins lines with newlines (expected texts read one instruction per line).
inline std::string Lines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) {
    s += l;
    s += '\n';
  }
  return s;
}

// One program through the program information and one patcher.
struct Patched {
  int32_t status = 0;
  std::string text;
  std::vector<uint32_t> tokens;
  std::vector<LiteralDeclaration> literals;
};

struct FragmentRun {
  TestContext context;
  PatchTargetOptions options;
  StageResourceMap map;
  FragmentStageResult stageResult;
  int32_t generation = 1, depthMode = 0, fogMode = 0;
  std::function<void(std::vector<uint32_t>&)> edit;  // damages or extends the assembled tokens
  std::function<void(ILProgramInfo&)> adjust;        // what a creator changes before patching

  Patched Run(const std::string& text) {
    Patched p;
    p.tokens = Assemble(text);
    if (edit) edit(p.tokens);
    ILProgramInfo info(p.tokens, 0, map, 0);
    info.fogMode = fogMode;
    if (adjust) adjust(info);
    FragmentILPatcher patcher(context, p.tokens, info, p.literals, options, stageResult,
                              generation, 0, depthMode);
    p.status = patcher.RunPasses();
    p.text = Disassemble(p.tokens, p.status == 0);
    return p;
  }
};

struct PreFragmentRun {
  TestContext context;
  PatchTargetOptions options;
  StageResourceMap map;
  int32_t stageCode = PreFragmentILPatcher::kVertex, generation = 1, creatorWord = 0;
  int32_t positionInput = -1;
  std::function<void(std::vector<uint32_t>&)> edit;
  std::function<void(ILProgramInfo&)> adjust;

  Patched Run(const std::string& text) {
    Patched p;
    p.tokens = Assemble(text);
    if (edit) edit(p.tokens);
    ILProgramInfo info(p.tokens, 0, map, creatorWord);
    info.positionInput = positionInput;
    if (adjust) adjust(info);
    PreFragmentILPatcher patcher(context, p.tokens, info, p.literals, options, stageCode,
                                 generation);
    p.status = patcher.RunPasses();
    p.text = Disassemble(p.tokens, p.status == 0);
    return p;
  }
};

}  // namespace orv::backend::test

// Test support for the IL reader: a compiler over the configurable test chip
// with the Kivo-family translation table installed, IL assembled from text
// with the project's assembler, and the reader run to its end or failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/il/il_opcode_names.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/compiler.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc::testing {

struct ReaderFixture {
  TrackingClient client;
  TestParts parts;
  Compiler* compiler = nullptr;

  explicit ReaderFixture(IlTableFamily family = IlTableFamily::Kivo) {
    compiler = new Compiler(client.Callbacks(), 0, 0, parts);
    InstallIlTranslationTable(family, *compiler->chip);
    SetOption(compiler, Option::InlineCalls);
    SetOption(compiler, Option::RecordLiteralDefinitions);
  }
  ~ReaderFixture() {
    compiler->Cleanup(true);
    delete compiler;
  }
  ReaderFixture(const ReaderFixture&) = delete;
  ReaderFixture& operator=(const ReaderFixture&) = delete;
};

// Tokens of an IL text (leading word, version token, instructions).
inline std::vector<uint32_t> AssembleIl(const std::string& text) {
  tamsel::test::Assembled a = tamsel::test::Assemble(text);
  EXPECT_EQ(a.result, 1) << a.error << "\n" << text;
  return a.words;
}

// The name an opcode prints with, or the reader's own form by number.
inline std::string OpcodeName(uint32_t opcode) {
  if (opcode == kIlOpBreakFromSwitch) return "break_from_switch";
  if (opcode >= kIlOpMatrix4x4 && opcode <= kIlOpMatrix4x4 + 4) return "matrix" + std::to_string(opcode);
  const auto& names = il::IlOpcodeNames();
  if (opcode < names.size() && *names[opcode].name) return names[opcode].name;
  return "op" + std::to_string(opcode);
}

struct ReaderRun {
  int32_t status = 0;
  uint32_t value = 0;
  std::vector<std::string> delivered;  // opcode names in delivery order
};

// Runs NextInstruction to the end; `each` sees the reader after every delivery.
template <class Each>
ReaderRun RunReader(ReaderFixture& f, const std::vector<uint32_t>& words, Each each) {
  ReaderRun run;
  run.status = f.compiler->RunArmed([&] {
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), f.compiler);
    while (reader.NextInstruction()) {
      run.delivered.push_back(OpcodeName(reader.CurrentOpcode()));
      each(reader);
    }
  });
  run.value = f.compiler->failureValue;
  return run;
}

inline ReaderRun RunReader(ReaderFixture& f, const std::vector<uint32_t>& words) {
  return RunReader(f, words, [](ILReader&) {});
}

// The delivered names of an IL text, or a failure noted in the list.
inline std::vector<std::string> Delivered(ReaderFixture& f, const std::string& text) {
  ReaderRun run = RunReader(f, AssembleIl(text));
  if (run.status != 0) run.delivered.push_back("FAIL " + std::to_string(run.status));
  return run.delivered;
}

}  // namespace orv::sc::testing

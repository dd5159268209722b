// The IL factories with the shipped hardware compiler: the slice's IL becomes
// a container whose ".text" is the stage's hardware shader record, its header
// words taken from the compile's stage record and the compiled code after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/container/container_reader.h"
#include "analysis/vliw/printers.h"
#include "gl/backend/kivo/kivo_stages.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/chip_select.h"
#include "sc/driver/tests/slice_il.h"

namespace orv::backend::kivo {
namespace {

// The lookup is checked with EXPECT because ASSERT cannot be used in a function that returns a
// value. After a failed lookup the test goes on with a zeroed chip record.
BackendContext ContextOf(int chip) {
  ChipRecord record{};
  EXPECT_TRUE(LookupChipRecord(chip, &record));
  BackendContext c;
  c.familyCode = record.family;
  c.revision = record.revision;
  c.targetCode = sc::ChipToSCTarget(record.family, record.revision);
  return c;
}

// The ".text" section of a stage result's container.
std::vector<uint8_t> TextSection(const StageResult& result) {
  // The loader fills all of the tables, but only the code bytes are kept. They are copied before
  // Release, so the returned vector does not depend on the loader's output. A failed load gives an
  // empty vector, which the caller's size check then reports.
  HwShaderOutput output;
  output.Init();
  ContainerInputTable inputs;
  ContainerFetchInputTable fetchInputs;
  ContainerConstantTable constants;
  ContainerLoopConstantTable loops;
  ContainerOutputTable outputs;
  uint32_t osAbi = 0;
  std::vector<uint8_t> text;
  if (gsl::LoadProgramBinary(result.container, result.containerSize, &osAbi, output, inputs, fetchInputs, constants,
                             loops, outputs))
    text.assign(output.code, output.code + output.codeSize);
  output.Release();
  return text;
}

// Reads the word with index n, not byte offset n, and gives 0 when the record ends before it. Word
// 383, for example, needs at least 1536 bytes.
uint32_t Word(const std::vector<uint8_t>& bytes, uint32_t n) {
  uint32_t v = 0;
  if (4u * n + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + 4u * n, 4);
  return v;
}

// The printer passes its first argument back as the user pointer, here the listing string.
// Appending lets the text arrive in any number of calls.
int CollectText(void* user, const char*, const char* text, void*) {
  *static_cast<std::string*>(user) += text;
  return 0;
}

TEST(KivoCompile, TheSliceIlBecomesAHardwareShaderRecordOnEveryKivoChip) {
  const struct {
    const char* il;
    bool fragment;
    uint32_t headerBytes;
  } stages[] = {{sc::testing::kSlicePixelIl, true, kFragmentHeaderBytes},
                {sc::testing::kSliceVertexIl, false, kVertexHeaderBytes}};
  // One compile record serves all chips and both stages, so each compile must leave it fit for the
  // next one.
  ShaderCompileRecord record;
  record.Init();
  for (int chip = 32; chip <= 40; ++chip) {
    for (const auto& s : stages) {
      SCOPED_TRACE("chip " + std::to_string(chip) + (s.fragment ? " pixel" : " vertex"));
      const tamsel::test::Assembled il = tamsel::test::Assemble(s.il);
      ASSERT_EQ(il.result, 1) << il.error;
      const auto compile = s.fragment ? &CompileILFragmentBackEnd : &CompileILVertexBackEnd;
      // The back end takes the IL length in bytes, hence the factor 4 on the word count. The
      // returned result is owned here and freed at the end of each round.
      std::unique_ptr<StageResult> result(compile(record, il.words.data(), static_cast<uint32_t>(il.words.size() * 4),
                                                  ContextOf(chip), &MakeKivoIlStage));
      ASSERT_NE(result, nullptr);
      ASSERT_EQ(result->status, 0) << result->log.CStr();

      const std::vector<uint8_t> text = TextSection(*result);
      // This must hold before the code is handed to the printer below: it proves that the header
      // is complete and that at least one byte of code follows it.
      ASSERT_GT(text.size(), s.headerBytes);
      EXPECT_EQ(Word(text, 0), s.headerBytes);
      // Word 383 holds the code size in bytes for both stages. Header and code together must fill
      // the section exactly, so padding or trailing data would fail the next check.
      const uint32_t codeBytes = Word(text, 383);
      EXPECT_EQ(text.size(), s.headerBytes + codeBytes);
      vliw::CompileOutputView view;
      // The view has to agree with the printer chosen below: stage 1 goes with the pixel printer
      // and stage 0 with the vertex printer.
      view.stage = s.fragment ? 1 : 0;
      view.codeSize = codeBytes;
      std::string listing;
      const vliw::OutputCallback sink{&CollectText};
      const auto print = s.fragment ? &vliw::PrintHwPixelShader : &vliw::PrintHwVertexShader;
      // The printer gets a pointer past the header, since the header words are not instructions.
      EXPECT_EQ(print(&listing, &view, text.data() + s.headerBytes, &sink, 0, ChipToDisasmTarget(chip)), 0)
          << listing;
      // A zero return alone is not enough: the listing must also be free of error text and must
      // reach the end of the program.
      EXPECT_EQ(listing.find("ERROR"), std::string::npos) << listing;
      EXPECT_NE(listing.find("END_OF_PROGRAM"), std::string::npos) << listing;
    }
  }
}

}  // namespace
}  // namespace orv::backend::kivo

namespace orv::backend::kivo {
namespace {

// The two constant-usage sets of the last compile.
uint32_t g_readDirect[8], g_readIndexed[8];
// Runs the real compile and then saves both sets, whatever the status. The hook has no user
// argument, so the sets go to globals. It calls the product client directly, because the installed
// client's compile is this function and would recurse.
int32_t KeepUsage(sc::SCHandle* handle, sc::SCCompileInput* input, sc::SCCompileOutput* output) {
  const int32_t status = ProductHwCompilerClient().compile(handle, input, output);
  std::memcpy(g_readDirect, output->bitSetA, sizeof g_readDirect);
  std::memcpy(g_readIndexed, output->bitSetB, sizeof g_readIndexed);
  return status;
}

// Lists the set registers in ascending order, so the expected lists must be sorted as well.
// Register 37, for example, is bit 5 of word 1.
std::vector<uint32_t> Bits(const uint32_t (&set)[8]) {
  std::vector<uint32_t> out;
  for (uint32_t r = 0; r < 256; ++r)
    if ((set[r / 32] >> (r % 32)) & 1u) out.push_back(r);
  return out;
}

// The compile reports the constants its code reads, which the back end prunes
// uniforms by: constant-file reads in the first set, the bases of indexed
// reads in the second; constant-buffer fetches in the second.
TEST(KivoCompile, TheCompileReportsTheConstantsItsCodeReads) {
  // In the first program c2 is the only plain constant read. The indexed reads have the bases 4,
  // 5, 6, 7 and 1, and only the bases are reported, not the registers that a0 might reach.
  const struct {
    const char* il;
    std::vector<uint32_t> direct, indexed;
  } cases[] = {
      {"il_vs_2_0\ndcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\ndcl_output_generic o1\n"
       "mova a0.xy, v1.xy\ndp4 r0.x, v0, c[a0.x+4]\ndp4 r0.y, v0, c[a0.x+5]\ndp4 r0.z, v0, c[a0.y+6]\n"
       "dp4 r0.w, v0, c[a0.y+7]\nmov o0, r0\nmad o1, c[a0.y+1], c2, v1\nend\n",
       {2}, {1, 4, 5, 6, 7}},
      {sc::testing::kSliceVertexIl, {}, {0, 1, 2, 3}},
  };
  // Only the compile entry is replaced; the other entries stay those of the product client, so the
  // result still goes through the real path.
  HwCompilerClient client = ProductHwCompilerClient();
  client.compile = &KeepUsage;
  const HwCompilerClient previous = SetHwCompilerClient(client);
  ShaderCompileRecord record;
  record.Init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.il);
    // Cleared for each case, so that a compile that never reaches the hook cannot pass with the
    // bits of the case before.
    std::memset(g_readDirect, 0, sizeof g_readDirect);
    std::memset(g_readIndexed, 0, sizeof g_readIndexed);
    const tamsel::test::Assembled il = tamsel::test::Assemble(c.il);
    ASSERT_EQ(il.result, 1) << il.error;
    std::unique_ptr<StageResult> result(CompileILVertexBackEnd(
        record, il.words.data(), static_cast<uint32_t>(il.words.size() * 4), ContextOf(32), &MakeKivoIlStage));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, 0) << result->log.CStr();
    EXPECT_EQ(Bits(g_readDirect), c.direct);
    EXPECT_EQ(Bits(g_readIndexed), c.indexed);
  }
  // The client is shared state that outlives this test, so the earlier one is put back for the
  // tests that run later.
  SetHwCompilerClient(previous);
}

}  // namespace
}  // namespace orv::backend::kivo

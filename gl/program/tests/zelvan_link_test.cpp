// GLSL programs linked on the scalar/vector chips (chip indexes 22, 28 and
// 30: families 110, 120 and 125) reach the Zelvan stage classes through the
// back-end step's factories: first with a compiler double that fills the
// generation's records, then with the product compiler. Each container is
// read back by the container reader and its code decoded word by word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/container/container_reader.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/backend_step.h"
#include "gl/program/context.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/compile_entries.h"
#include "gl/program/link_driver.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/link_driver_double.h"
#include "gl/program/translation_link_steps.h"
#include "sc/sv/tests/sv_word_decoder.h"

namespace orv::SCL {
namespace {

using backend::HwCompilerClient;
using backend::StageOutputImage;

// CodeDecodes looks for this word at the last instruction's start, and the double ends its code
// with it, so both compilers are held to the same ending.
constexpr uint32_t kEndProgram = 0xBF810000u;  // s_endpgm
// The fields add up as 0x7E000000 for the one-operand vector form, 1 << 17 for destination v1, 1
// << 9 for the move opcode and 0x80 for the inline constant 0. It needs no literal, so it stays
// one word.
constexpr uint32_t kVectorMove = 0x7E020280u;  // v_mov_b32 v1, 0

// The output uv has the name and type of the fragment shader's input, which lets the two stages
// link as a pair; rename them together.
constexpr const char* kVertexGlsl =
    "#version 330\nin vec4 p;\nout vec2 uv;\nvoid main() { uv = p.xy; gl_Position = p; }\n";
constexpr const char* kFragmentGlsl =
    "#version 330\nin vec2 uv;\nout vec4 c;\nvoid main() { c = vec4(uv, 0.0, 1.0); }\n";

// The index counts 32-bit words, and a write past the end is dropped without a report. Word 578
// needs 4 * 578 + 4 = 2316 bytes, so it fits the smaller, 2648-byte vertex record.
void PutWord(std::vector<uint8_t>& bytes, uint32_t word, uint32_t v) {
  if (4 * word + 4 <= bytes.size()) std::memcpy(bytes.data() + 4 * word, &v, 4);
}
// A word outside the given size reads as 0. The values the tests expect are all nonzero, so a
// short or empty section fails the comparison instead of being read out of bounds.
uint32_t WordAt(const uint8_t* bytes, uint32_t size, uint32_t word) {
  uint32_t v = 0;
  if (4 * word + 4 <= size) std::memcpy(&v, bytes + 4 * word, 4);
  return v;
}

// The compiler double: each compile answers 0 and leaves a record of the
// size asked for with its code size, and two words of code.
struct ZelvanDouble {
  // The client table holds plain function pointers, so what the double sees is kept in statics.
  // They outlive a test, and each test using the double clears them before it links.
  static inline std::vector<uint32_t> sizes;
  static inline std::vector<bool> hadDescription;
  // Create hands out this one object for every request, which is why Destroy has nothing to
  // release.
  static inline sc::SCHandle handle{};
  static sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) { return &handle; }
  static int32_t Compile(sc::SCHandle*, sc::SCCompileInput* input, sc::SCCompileOutput* output) {
    sizes.push_back(output->size);
    // The description is the generation's, with the client buffers beside it.
    hadDescription.push_back(input->targetDescription && input->targetDescriptionWords == 10548 / 4 &&
                             input->inputRegisterEntries && input->inputRegisterCapacity == 16);
    // Entry word k is expected at header word 385 + k: the kind 3 comes back at word 385 and the
    // register 7 at word 387. Word 1 of the entry is not set here and not checked.
    if (input->inputRegisterEntries) {
      // One resource entry: kind 3, register 7.
      input->inputRegisterEntries[0] = 3;
      input->inputRegisterEntries[2] = 7;
    }
    return 0;
  }
  static int32_t Destroy(sc::SCHandle*) { return 0; }
  static bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, StageOutputImage& image) {
    // Zero filling first gives every word not set below a known value, whichever stage's size is
    // asked for.
    image.record.assign(size, 0);
    PutWord(image.record, 0, size);
    // This is the byte length of the two-word code array below, expected again in header word 383;
    // a longer array needs a new value here and in the test's size checks.
    PutWord(image.record, 576, 8);
    PutWord(image.record, 578, 1);
    const uint32_t code[] = {kVectorMove, kEndProgram};
    image.code.resize(sizeof code);
    std::memcpy(image.code.data(), code, sizeof code);
    return true;
  }
};

class ZelvanLink : public ::testing::TestWithParam<int32_t> {
 protected:
  ZelvanLink() : context_(GetParam()) {
    // The services are global to the process, so the previous ones are kept and the destructor
    // puts them back for the tests that follow.
    previousServices_ = SetProgramLinkServices({&TranslationLinkStepsInstance(), &RunBackEnd});
    record_.Init();
  }
  ~ZelvanLink() override {
    SetProgramLinkServices(previousServices_);
    sources_.Destroy();
  }
  void AddShader(int slot, const char* text) {
    ProgramSources::Slot& s = sources_.slots[slot];
    // The slot gets its single element here, before sources[0] is written below, and shaderCount
    // has to agree with it.
    s.sources.InitSized(1);
    s.shaderCount = 1;
    s.sources[0].PushCStr(text);
  }
  // Fills both slots of the fixture's sources and links them. The result belongs to the caller,
  // who checks it for null before handing it to Free, since Free reads through it.
  SCLLinkResult* LinkPair() {
    AddShader(ProgramSources::kVertexSlot, kVertexGlsl);
    AddShader(ProgramSources::kFragmentSlot, kFragmentGlsl);
    return SCLLinkProgram(context_.get(), sources_, record_, nullptr, nullptr);
  }
  // The results are released through the context first, because the list of them lives in the link
  // that is deleted last.
  void Free(SCLLinkResult* link) {
    for (SCLCompileResult* r : link->results) FreeCompileResult(context_.get(), r);
    delete link;
  }

  ProgramLinkServices previousServices_{};
  testing::ContextScope context_;
  ShaderCompileRecord record_;
  // Initialized as a member, so the destructor's Destroy meets initialized sources even in a test
  // that adds no shader.
  ProgramSources sources_ = [] {
    ProgramSources s;
    s.Init();
    return s;
  }();
};

// The ".text" of a container as the reader gives it: header, then code.
struct ReadText {
  std::vector<uint8_t> text;
  bool loaded = false;
};
// A failed load is recorded without ending the test, and the caller decides through loaded whether
// to go on. A container without code gives an empty text, which CodeDecodes rejects.
ReadText ReadBack(const SCLCompileResult& r) {
  ReadText out;
  gsl::LoadedProgramBinary binary;
  const char* reason = nullptr;
  out.loaded = binary.Load(r.container, r.containerSize, &reason);
  EXPECT_TRUE(out.loaded) << (reason ? reason : "");
  // The bytes are copied because the reader object that provides them ends with this function.
  if (binary.output.code) out.text.assign(binary.output.code, binary.output.code + binary.output.codeSize);
  return out;
}

// Every code word decodes, and the program ends in s_endpgm.
::testing::AssertionResult CodeDecodes(const std::vector<uint8_t>& text, uint32_t headerBytes) {
  // The first comparison also guards the unsigned subtraction after it, which would wrap for a
  // text shorter than its header. The double's vertex text of 2136 bytes leaves 8, that is two
  // words.
  if (text.size() <= headerBytes || (text.size() - headerBytes) % 4 != 0)
    return ::testing::AssertionFailure() << "no code after the " << headerBytes << "-byte header";
  std::vector<uint32_t> code((text.size() - headerBytes) / 4);
  std::memcpy(code.data(), text.data() + headerBytes, code.size() * 4);
  const std::vector<sc::testing::DecodedInst> insts = sc::testing::DecodeAll(code);
  for (const auto& d : insts)
    if (d.format == sc::testing::DecodedFormat::Unknown)
      return ::testing::AssertionFailure() << "unknown word at " << d.position;
  // The word at the last instruction's start is compared, not the last word of the code, so a
  // trailing literal that happens to equal s_endpgm does not pass. The empty check must come
  // first, as back() needs an element.
  if (insts.empty() || code[insts.back().position] != kEndProgram)
    return ::testing::AssertionFailure() << "does not end in s_endpgm";
  return ::testing::AssertionSuccess();
}

TEST_P(ZelvanLink, TheDoubleFillsZelvanRecordsAndTheContainersCarryThem) {
  // The record sizes and header offsets below hold for this generation only, so another one ends
  // the test here.
  ASSERT_EQ(BackendContextFor(*context_).generation, 2);
  ZelvanDouble::sizes.clear();
  ZelvanDouble::hadDescription.clear();
  const HwCompilerClient previous = backend::SetHwCompilerClient(
      {&ZelvanDouble::Create, &ZelvanDouble::Compile, &ZelvanDouble::Destroy, &ZelvanDouble::Collect});
  SCLLinkResult* link = LinkPair();
  // The client is put back before the first assertion after the link, since a failing ASSERT
  // returns at once and would leave the double installed for later tests.
  backend::SetHwCompilerClient(previous);
  ASSERT_NE(link, nullptr);
  // Fragment first, then vertex: the pixel and vertex record sizes.
  EXPECT_EQ(ZelvanDouble::sizes, (std::vector<uint32_t>{3836, 2648}));
  EXPECT_EQ(ZelvanDouble::hadDescription, (std::vector<bool>{true, true}));
  const struct {
    Stage stage;
    uint32_t headerBytes;
  } stages[] = {{Stage::kVertex, 2128}, {Stage::kFragment, 3440}};
  for (const auto& s : stages) {
    SCOPED_TRACE(static_cast<int>(s.stage));
    const SCLCompileResult* r = link->At(s.stage);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->status, kStatusSuccess) << r->log.Text();
    const ReadText t = ReadBack(*r);
    ASSERT_TRUE(t.loaded);
    ASSERT_EQ(t.text.size(), s.headerBytes + 8u);
    // The size check above makes it valid to pass the header size as the bound, which keeps these
    // reads out of the code. The highest one, word 529, ends at byte 2120 of the vertex header's
    // 2128.
    EXPECT_EQ(WordAt(t.text.data(), s.headerBytes, 0), s.headerBytes);
    EXPECT_EQ(WordAt(t.text.data(), s.headerBytes, 380), s.headerBytes);
    EXPECT_EQ(WordAt(t.text.data(), s.headerBytes, 383), 8u);
    // The resource entry the compile reported.
    EXPECT_EQ(WordAt(t.text.data(), s.headerBytes, 384), 1u);
    EXPECT_EQ(WordAt(t.text.data(), s.headerBytes, 385), 3u);
    EXPECT_EQ(WordAt(t.text.data(), s.headerBytes, 387), 7u);
    if (s.stage == Stage::kVertex) {
      EXPECT_EQ(WordAt(t.text.data(), s.headerBytes, 529), 4u);  // the vertex stage
    }
    EXPECT_TRUE(CodeDecodes(t.text, s.headerBytes));
  }
  Free(link);
}

// With the product compiler: a stage either compiles into code the decoder
// reads through, or takes the refusal path with its message and a
// container all the same.
TEST_P(ZelvanLink, TheProductCompilerAnswersCodeOrItsRefusal) {
  // No client is installed here, so the link runs with the one already in place; this relies on
  // the other tests restoring theirs.
  SCLLinkResult* link = LinkPair();
  ASSERT_NE(link, nullptr);
  const struct {
    Stage stage;
    uint32_t headerBytes;
    const char* refusal;
  } stages[] = {{Stage::kVertex, 2128, "Vertex shader not supported by hardware"},
                {Stage::kFragment, 3440, "Fragment Shader not supported by HW"}};
  for (const auto& s : stages) {
    SCOPED_TRACE(static_cast<int>(s.stage));
    const SCLCompileResult* r = link->At(s.stage);
    ASSERT_NE(r, nullptr);
    // Required for a refused stage too, because the container is read back before the status is
    // looked at.
    ASSERT_NE(r->container, nullptr) << r->log.Text();
    const ReadText t = ReadBack(*r);
    if (r->status == kStatusSuccess) {
      // The bound is the real text size, as no length has been asserted yet; an empty text reads
      // as 0 and fails.
      EXPECT_EQ(WordAt(t.text.data(), static_cast<uint32_t>(t.text.size()), 0), s.headerBytes);
      EXPECT_TRUE(CodeDecodes(t.text, s.headerBytes));
    } else {
      EXPECT_EQ(r->status, 12);
      EXPECT_NE(std::string(r->log.Text()).find(s.refusal), std::string::npos) << r->log.Text();
    }
  }
  Free(link);
}

INSTANTIATE_TEST_SUITE_P(ScalarVectorChips, ZelvanLink, ::testing::Values(22, 28, 30));

// Family 110 from revision 60 has wave size 0 in the chip tables: the
// stages are refused with their text before any compile sees a zero wave.
// Revision 59 still compiles, with a wave of 64.
struct WaveRecorder {
  static inline std::vector<uint32_t> waves;
  static int32_t Compile(sc::SCHandle* h, sc::SCCompileInput* input, sc::SCCompileOutput* output) {
    // Word 0 of the description is taken as the wave size. A missing description is logged as
    // 0xFFFFFFFF, so it cannot pass for the expected 64.
    waves.push_back(input->targetDescription ? input->targetDescription[0] : 0xFFFFFFFFu);
    return ZelvanDouble::Compile(h, input, output);
  }
};

TEST(ZelvanRevision, AChipWithoutAWaveRefusesItsStages) {
  // 59 and 60 stand on either side of the limit, and 200 shows that the refusal continues well
  // above it.
  const struct {
    int32_t revision;
    bool compiles;
  } cases[] = {{59, true}, {60, false}, {200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    const ProgramLinkServices previousServices =
        SetProgramLinkServices({&TranslationLinkStepsInstance(), &RunBackEnd});
    const HwCompilerClient previous = backend::SetHwCompilerClient(
        {&ZelvanDouble::Create, &WaveRecorder::Compile, &ZelvanDouble::Destroy, &ZelvanDouble::Collect});
    WaveRecorder::waves.clear();
    ZelvanDouble::sizes.clear();
    ZelvanDouble::hadDescription.clear();
    testing::ContextScope context(22, c.revision);
    ShaderCompileRecord record;
    record.Init();
    ProgramSources sources;
    sources.Init();
    for (const auto& [slot, text] : {std::pair{ProgramSources::kVertexSlot, kVertexGlsl},
                                     std::pair{ProgramSources::kFragmentSlot, kFragmentGlsl}}) {
      ProgramSources::Slot& s = sources.slots[slot];
      s.sources.InitSized(1);
      s.shaderCount = 1;
      s.sources[0].PushCStr(text);
    }
    SCLLinkResult* link = SCLLinkProgram(context.get(), sources, record, nullptr, nullptr);
    // Client and services are restored inside the loop and ahead of the assertions, so neither a
    // failing case nor the next one starts from replaced globals.
    backend::SetHwCompilerClient(previous);
    SetProgramLinkServices(previousServices);
    sources.Destroy();
    ASSERT_NE(link, nullptr);
    if (c.compiles) {
      EXPECT_EQ(WaveRecorder::waves, (std::vector<uint32_t>{64, 64}));
    } else {
      // The double would answer any compile with success, so the empty list is what shows that the
      // refusal came before the compiler was called.
      EXPECT_TRUE(WaveRecorder::waves.empty());
    }
    const struct {
      Stage stage;
      const char* refusal;
    } stages[] = {{Stage::kVertex, "Vertex shader not supported by hardware"},
                  {Stage::kFragment, "Fragment Shader not supported by HW"}};
    for (const auto& s : stages) {
      const SCLCompileResult* r = link->At(s.stage);
      ASSERT_NE(r, nullptr);
      ASSERT_NE(r->container, nullptr);
      if (c.compiles) {
        EXPECT_EQ(r->status, kStatusSuccess) << r->log.Text();
        continue;
      }
      EXPECT_EQ(r->status, 12);
      EXPECT_NE(std::string(r->log.Text()).find(s.refusal), std::string::npos) << r->log.Text();
    }
    for (SCLCompileResult* r : link->results) FreeCompileResult(context.get(), r);
    delete link;
  }
}

}  // namespace
}  // namespace orv::SCL

// The ARB drivers over a test binding of the back end: it makes the back
// end's calls on the program in their order (symbols, slots, IL, then the
// preparation's reads) and compiles nothing, so what the driver hands over
// can be checked without a context's hardware compile.
#include "gl/program/arb_compile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/frontend/resource_limits.h"
#include "analysis/il/il_disassembler.h"
#include "analysis/il/tests/il_text_round_trip.h"
#include "ilasm/tests/assemble_helper.h"
#include "gl/program/arb_backend_program.h"
#include "gl/program/context.h"
#include "gl/program/tests/link_driver_double.h"

namespace orv::SCL {
namespace {

using testing::ContextScope;

// What the binding saw of the last program.
struct Seen {
  // The binding resets the whole record before counting, so this is 1 after a run however many
  // came before, and 0 means the back end was not reached since the last reset.
  int calls = 0;
  std::vector<std::string> order;
  std::vector<uint32_t> tokens;
  std::vector<backend::ArbParameterBinding> parameters;
  std::vector<backend::BeiSymbol> symbols;
  // Filled by AppendSymbols, then read by FillSlots, and kept so a test can follow an input to its
  // register.
  std::vector<int32_t> slotMap;
  std::array<int32_t, 3> inputs{};
  std::array<uint8_t, 32> freeConstants{};
  backend::StageResourceMap map;
  backend::SamplerTables samplers;
  uint8_t flagByte = 0;
  // Stays -1 when a step fails before the words are read.
  int32_t instructionWord = -1;
  int32_t programWord = -1;
  std::string stepLog;
  std::vector<std::array<float, 4>> literalValues;  // read while the program lives
};
// A global because the driver takes the binding as a plain function, which has no place for a
// fixture pointer.
Seen g_seen;
// The attribute limit the binding hands to AppendSymbols; negative: the stage's.
int32_t g_attributeLimit = -1;

// Runs symbols, then slots, then the reads of the preparation, noting each stage reached in the
// order list. A failed step ends the run with its status and its message in the result's log, so a
// driver test sees the same kind of failure a real back end would hand back.
int32_t TestBinding(const ArbBackEndCall& call, backend::ArbProgram& program, backend::StageResult& result) {
  g_seen = Seen{};
  ++g_seen.calls;
  const bool vertex = call.stage == arb::ArbStage::kVertex;
  // One zeroed buffer serves both steps: what AppendSymbols leaves in it is passed on to
  // FillSlots.
  std::vector<int32_t> scratch(backend::ArbProgram::kSlotEntries, 0);
  // A fragment program gets these map defaults before its symbols are built, a vertex program only
  // once its symbols have succeeded. In both cases they are in place before FillSlots uses the
  // map.
  if (!vertex) g_seen.map.SetFragmentOnlyDefaults();
  ResourceLimits limits = call.limits;
  // Changes a local copy, so the caller's limits stay as they were. Zero is a usable override
  // because just negative values mean none.
  if (g_attributeLimit >= 0) limits.words[ResourceLimits::kWordAttributes] = g_attributeLimit;
  // Only the vertex stage is given limits; a fragment program passes null.
  backend::ArbStepStatus step =
      program.AppendSymbols(g_seen.slotMap, scratch, g_seen.symbols, vertex ? &limits : nullptr);
  g_seen.order.push_back("symbols");
  // After a failure here the slots are not filled, and the order list ends at "symbols".
  if (step.Ok()) {
    if (vertex) g_seen.map.SetFragmentOnlyDefaults();
    step = program.FillSlots(g_seen.slotMap, scratch, g_seen.map);
    g_seen.order.push_back("slots");
  }
  result.resultKind = vertex ? 0 : 1;
  // Catches a failure of either step, since both store their outcome in the same variable.
  if (!step.Ok()) {
    g_seen.stepLog = step.message;
    result.status = step.status;
    result.log.Append(step.message.c_str());
    return step.status;
  }
  // The spans look into the program, which the tests cannot reach once the driver has returned, so
  // their contents are copied.
  const std::span<const uint32_t> tokens = program.Tokens();
  g_seen.tokens.assign(tokens.begin(), tokens.end());
  g_seen.inputs = program.InputNumbers();
  g_seen.freeConstants = program.FreeConstants(0);
  const std::span<const backend::ArbParameterBinding> parameters = program.Parameters();
  g_seen.parameters.assign(parameters.begin(), parameters.end());
  // A binding without literal data has a null value and is skipped, so literalValues can be
  // shorter than the parameter list and its indices are not slot numbers.
  for (const backend::ArbParameterBinding& p : parameters)
    if (p.value) g_seen.literalValues.push_back({p.value[0], p.value[1], p.value[2], p.value[3]});
  program.SetSamplerTypes(g_seen.samplers);
  g_seen.instructionWord = program.Word(backend::ArbWord::kInstructionCount);
  g_seen.programWord = program.Word(backend::ArbWord::kProgramWord);
  g_seen.flagByte = program.FlagByte();
  g_seen.order.push_back("prepared");
  result.status = 0;
  return 0;
}

class ArbDriver : public ::testing::Test {
 protected:
  ArbDriver() {
    record_.Init();
    SetResourceLimits(LimitValueSet::A, vertexLimits_, fragmentLimits_);
    g_seen = Seen{};
    // The override is global too; resetting it here and in the destructor keeps one test's limit
    // out of the next.
    g_attributeLimit = -1;
  }
  ~ArbDriver() override {
    record_.Destroy();
    g_attributeLimit = -1;
  }

  // Picks the limits that go with the stage and puts the test binding where the hardware back end
  // would be. The caller gives the result back through Free.
  SCLCompileResult* Compile(arb::ArbStage stage, const std::string& text, arb::ArbCompileSwitches switches = {}) {
    const ResourceLimits& limits = stage == arb::ArbStage::kVertex ? vertexLimits_ : fragmentLimits_;
    return CompileArbProgramText(*context_, stage, text, record_, limits, switches, &TestBinding);
  }
  void Free(SCLCompileResult* r) { FreeCompileResult(context_.get(), r); }

  ContextScope context_{0};
  ShaderCompileRecord record_;
  ResourceLimits vertexLimits_{}, fragmentLimits_{};
};

std::string Il(const std::vector<uint32_t>& tokens) { return il::DisassembleIlText(tokens); }

TEST_F(ArbDriver, AnErrorAnswersItsLinePositionAndMessage) {
  std::string text = "!!ARBvp1.0\n";
  for (int i = 0; i < 10; ++i) text += "TEMP t" + std::to_string(i) + ";\n";
  text += "TEMP t2;\nMOV result.position, vertex.position;\nEND\n";
  SCLCompileResult* r = Compile(arb::ArbStage::kVertex, text);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->errorFlag, 1u);
  EXPECT_EQ(r->errorWord, static_cast<int32_t>(text.rfind("t2;")));
  EXPECT_STREQ(r->log.CStr(), "line 12: redeclared variable name");
  EXPECT_EQ(r->resultKind, kKindArbVertex);
  EXPECT_EQ(g_seen.calls, 0);
  Free(r);
}

TEST_F(ArbDriver, AnEmptyVertexProgramFailsWithoutALog) {
  SCLCompileResult* r = Compile(arb::ArbStage::kVertex, "!!ARBvp1.0\nEND");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 1);
  // No offset goes with this failure, so -1 together with an empty log is what sets it apart from
  // a syntax error.
  EXPECT_EQ(r->errorWord, -1);
  // The log's text may be null when nothing was appended, and a null counts as empty here.
  EXPECT_STREQ(r->log.CStr() ? r->log.CStr() : "", "");
  EXPECT_EQ(g_seen.calls, 0);
  Free(r);

  // Position-invariant, it has the transform to compile.
  r = Compile(arb::ArbStage::kVertex, "!!ARBvp1.0\nOPTION ARB_position_invariant;\nEND\n");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 0) << r->log.CStr();
  EXPECT_EQ(g_seen.calls, 1);
  const std::string il = Il(g_seen.tokens);
  // The transform must end with a dp4 that writes just the w component of the position, so the
  // search starts at the last one.
  const std::size_t last = il.rfind("dp4");
  ASSERT_NE(last, std::string::npos) << il;
  EXPECT_NE(il.find("o0.___w", last), std::string::npos) << il;
  Free(r);
}

TEST_F(ArbDriver, AWarningAloneReachesTheBackEnd) {
  SCLCompileResult* r =
      Compile(arb::ArbStage::kVertex, "!!ARBvp1.0\nPARAM c = {1, 2};\nMOV result.position, c;\nEND\n");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 0) << r->log.CStr();
  // A position here would make the warning look like an error to the caller.
  EXPECT_EQ(r->errorWord, -1);
  EXPECT_EQ(g_seen.calls, 1);
  // The full list shows that both steps succeeded and that the reads came after them.
  EXPECT_EQ(g_seen.order, (std::vector<std::string>{"symbols", "slots", "prepared"}));
  Free(r);
}

TEST_F(ArbDriver, TheBindingSeesTheProgramTheBackEndNeeds) {
  const std::string text =
      "!!ARBvp1.0\n"
      "PARAM m = state.matrix.modelview.inverse.row[1];\n"
      "PARAM k = {0.5, 0.25, 2, -1};\n"
      "TEMP t;\n"
      "MUL t, vertex.position, m;\n"
      "ADD result.position, t, k;\n"
      "MOV result.pointsize, k.x;\n"
      "END\n";
  SCLCompileResult* r = Compile(arb::ArbStage::kVertex, text);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->status, 0) << r->log.CStr();
  ASSERT_EQ(g_seen.tokens.size() >= 2, true);
  EXPECT_EQ(g_seen.tokens[0], 1u);
  EXPECT_EQ(g_seen.tokens[1], 0x200u);
  // MUL, ADD and MOV are counted; the PARAM and TEMP declarations are not.
  EXPECT_EQ(g_seen.instructionWord, 3);
  EXPECT_EQ(g_seen.programWord, 0);
  EXPECT_EQ(g_seen.flagByte, 1);  // result.pointsize written

  // The inverse's rows start 12 registers into the modelview block.
  bool matrixSeen = false;
  for (std::size_t slot = 0; slot < g_seen.parameters.size(); ++slot) {
    const backend::ArbParameterBinding& p = g_seen.parameters[slot];
    // The list is dense and in slot order, so an entry's index and its slot number are the same.
    EXPECT_EQ(p.slot, static_cast<int32_t>(slot));
    if (p.kind == arb::kCodeMatrixModelview) {
      matrixSeen = true;
      EXPECT_EQ(p.index, 0);
      // Twelve registers to the inverse's first row plus row 1 gives 13.
      EXPECT_EQ(p.subIndex, 12 + 1);
    }
  }
  EXPECT_TRUE(matrixSeen);
  // Two instructions use k, one of them through a swizzle, yet the literal takes a single entry.
  EXPECT_EQ(g_seen.literalValues, (std::vector<std::array<float, 4>>{{0.5f, 0.25f, 2.0f, -1.0f}}));
  // Used parameter slots are not free.
  EXPECT_EQ(g_seen.freeConstants[0] & 1u, 0u);
  // The position's entry maps to the register its symbol names.
  ASSERT_GE(g_seen.inputs[0], 0);
  ASSERT_LT(static_cast<std::size_t>(g_seen.inputs[0]), g_seen.slotMap.size());
  bool positionSymbol = false;
  // Follows the position both ways: the input number indexes the slot map, which gives a register,
  // and the symbol with the position semantic must be bound to that same register.
  for (const backend::BeiSymbol& s : g_seen.symbols)
    if (s.symbolClass == arb::kArbSemanticPosition)
      positionSymbol = s.stageSlots[0].binding == g_seen.slotMap[static_cast<std::size_t>(g_seen.inputs[0])];
  EXPECT_TRUE(positionSymbol);
  Free(r);
}

TEST_F(ArbDriver, FragmentProgramsHandOverTheirTexcoordsAndSamplers) {
  const std::string text =
      "!!ARBfp1.0\n"
      "OPTION ARB_fragment_program_shadow;\n"
      "TEMP c;\n"
      "TEX c, fragment.texcoord[2], texture[3], SHADOW2D;\n"
      "MOV result.color, c;\n"
      "END\n";
  SCLCompileResult* r = Compile(arb::ArbStage::kFragment, text);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->status, 0) << r->log.CStr();
  EXPECT_EQ(r->resultKind, kKindArbFragment);
  ASSERT_GE(g_seen.tokens.size(), 2u);
  EXPECT_EQ(g_seen.tokens[1], 0x10200u);
  // The masks have one bit per texture unit, so texture[3] alone gives 8. The shadow mask has the
  // same bit because the target is SHADOW2D.
  EXPECT_EQ(g_seen.samplers.usedMask, 1u << 3);
  EXPECT_EQ(g_seen.samplers.shadowMask, 1u << 3);
  EXPECT_EQ(g_seen.samplers.dimension[3], 1);
  // Indexed by the texcoord's own number, 2, and not by the order of use or the texture unit.
  EXPECT_GE(g_seen.map.ArrayEntry(backend::mapword::kTexCoordInputArray, 2), 0);
  // The input numbers belong to vertex programs; a fragment program leaves all three at -1.
  EXPECT_EQ(g_seen.inputs, (std::array<int32_t, 3>{-1, -1, -1}));
  Free(r);
}

TEST_F(ArbDriver, OutOfInputRegistersFailsWithItsLine) {
  // More attributes than the back end's limit leaves registers for.
  std::string text = "!!ARBvp1.0\nTEMP t;\nMOV t, vertex.position;\nADD t, t, vertex.normal;\n";
  // With position and normal the four texcoords make six attributes, two more than the limit set
  // below.
  for (int a = 0; a < 4; ++a) text += "ADD t, t, vertex.texcoord[" + std::to_string(a) + "];\n";
  text += "MOV result.position, t;\nEND\n";
  // Must be set before the compile, because the binding reads it while the driver runs.
  g_attributeLimit = 4;
  SCLCompileResult* r = Compile(arb::ArbStage::kVertex, text);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, backend::kArbStatusOutOfInputs);
  // The registers run out while the symbols are built, so the slots are never filled.
  EXPECT_EQ(g_seen.order, std::vector<std::string>{"symbols"});
  EXPECT_EQ(g_seen.stepLog, kArbOutOfInputsText);
  // Looks for the message within the log, since the driver may put a line in front of it.
  EXPECT_NE(std::string(r->log.CStr() ? r->log.CStr() : "").find(kArbOutOfInputsText), std::string::npos);
  Free(r);
}

// The corpus programs with their "# arbc: " switches.
struct CorpusProgram {
  std::string name;
  std::string text;
  arb::ArbStage stage;
  arb::ArbCompileSwitches switches;
};
// Reads the programs from the source tree named by the environment, or from the working directory
// if it is not set. The order is whatever the directory iteration gives, so tests must not depend
// on it.
std::vector<CorpusProgram> ValidCorpus() {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  std::vector<CorpusProgram> programs;
  const std::filesystem::path dir = std::filesystem::path(root ? root : ".") / "tests/arb/valid";
  // With the error code a missing directory yields an empty list instead of an exception; the
  // caller's minimum size then turns that into a test failure.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // Binary mode keeps the bytes and line ends as they are in the file.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    CorpusProgram p{entry.path().filename().string(), text.str(), arb::ArbStage::kVertex, {}};
    p.stage = entry.path().extension() == ".fp" ? arb::ArbStage::kFragment : arb::ArbStage::kVertex;
    const std::size_t options = p.text.find("# arbc: ");
    if (options != std::string::npos) {
      // Takes the rest of the line after the 8 characters of the marker. For "# arbc: --switch
      // name" the words are "--switch", which is dropped, and "name", which is set. Without a
      // newline the length is far too large and substr stops at the end of the text.
      std::istringstream words(p.text.substr(options + 8, p.text.find('\n', options) - options - 8));
      for (std::string w; words >> w;)
        if (w != "--switch") arb::SetArbSwitch(p.switches, w);
    }
    programs.push_back(std::move(p));
  }
  return programs;
}

// Every valid corpus program reaches the back end; its tokens survive the
// disassembler and the assembler but for what IL text cannot carry.
TEST_F(ArbDriver, TheValidCorpusCompilesAndItsIlRoundTrips) {
  const std::vector<CorpusProgram> corpus = ValidCorpus();
  ASSERT_GE(corpus.size(), 30u);
  for (const CorpusProgram& p : corpus) {
    SCOPED_TRACE(p.name);
    // A program with nothing to compile does not call the binding, so without the reset it would
    // show the calls and tokens of the one before.
    g_seen = Seen{};
    SCLCompileResult* r = Compile(p.stage, p.text, p.switches);
    ASSERT_NE(r, nullptr);
    // A declarations-only vertex program has nothing to compile.
    const bool empty = p.stage == arb::ArbStage::kVertex && r->status == 1 && r->errorWord == -1 &&
                       (!r->log.CStr() || !*r->log.CStr()) && g_seen.calls == 0;
    if (!empty) { EXPECT_EQ(r->status, 0) << r->log.CStr(); }
    if (r->status == 0) {
      il::IlDisasmOutcome outcome;
      const std::string text = il::DisassembleIlText(g_seen.tokens, &outcome);
      EXPECT_EQ(outcome.errorCount, 0u) << text;
      EXPECT_TRUE(outcome.reachedEnd) << text;
      const tamsel::test::Assembled back = tamsel::test::Assemble(text);
      EXPECT_EQ(back.result, 1) << back.error << "\n" << text;
      // The word comparison makes sense only for a text that assembled.
      if (back.result == 1) {
        const auto difference = il::round_trip::FirstDifferenceBeyondText(g_seen.tokens, back.words);
        // The message dereferences the difference, which is fine because gtest evaluates the
        // streamed part only when the expectation fails, and then a difference exists.
        EXPECT_FALSE(difference.has_value())
            << text << "\nwritten " << il::round_trip::WordsAround(g_seen.tokens, difference->written)
            << "\nassembled " << il::round_trip::WordsAround(back.words, difference->assembled);
      }
    }
    Free(r);
  }
}

// The newest generation has no ARB stage classes yet: refused, with the
// stage's text, before any hardware compile.
TEST(ArbBackEnd, AGenerationWithoutArbClassesRefusesTheStage) {
  ContextScope context(22);
  // The test rests on this chip index being of that generation, so it stops here if the chip table
  // says otherwise.
  ASSERT_TRUE(context->IsChipGeneration(2));
  ShaderCompileRecord record;
  record.Init();
  ResourceLimits vertex{}, fragment{};
  SetResourceLimits(LimitValueSet::A, vertex, fragment);
  struct Case {
    arb::ArbStage stage;
    const char* text;
    backend::BackendStage backendStage;
  };
  for (const Case& c : {Case{arb::ArbStage::kVertex, "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n",
                             backend::BackendStage::kVertex},
                        Case{arb::ArbStage::kFragment, "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n",
                             backend::BackendStage::kFragment}}) {
    const ResourceLimits& limits = c.stage == arb::ArbStage::kVertex ? vertex : fragment;
    // Uses the real back end instead of the test binding. Both programs are valid, so the refusal
    // cannot come from the parser.
    SCLCompileResult* r = CompileArbProgramText(*context, c.stage, c.text, record, limits, {}, &CompileArbBackEnd);
    ASSERT_NE(r, nullptr);
    // A status of its own, different from the 1 that a parse error gives.
    EXPECT_EQ(r->status, kStatusStageUnsupported);
    EXPECT_EQ(r->errorFlag, 1u);
    EXPECT_EQ(r->container, nullptr);
    EXPECT_NE(std::string(r->log.CStr() ? r->log.CStr() : "").find(backend::UnsupportedText(c.backendStage)),
              std::string::npos);
    FreeCompileResult(context.get(), r);
  }
  record.Destroy();
}

TEST(ArbCompileInput, ExactPositionOnlyOnItsChips) {
  struct Case {
    int32_t chipIndex;
    bool exact;
  };
  arb::ArbCompileSwitches on;
  on.exactPosition = true;
  ResourceLimits limits{};
  // The switch is requested for each chip, but must survive only on 4, 27 and 10.
  for (const Case c : {Case{4, true}, Case{27, true}, Case{10, true}, Case{0, false}, Case{3, false}}) {
    ContextScope context(c.chipIndex);
    const arb::ArbCompileInput in = ArbCompileInputFor(*context, arb::ArbStage::kVertex, limits, on);
    EXPECT_EQ(in.switches.exactPosition, c.exact) << c.chipIndex;
    EXPECT_EQ(in.chipGeneration0, context->IsChipGeneration(0));
    // The chip alone does not turn it on: without the request it is off on all of them.
    EXPECT_FALSE(ArbCompileInputFor(*context, arb::ArbStage::kVertex, limits, {}).switches.exactPosition);
  }
}

TEST(ArbCompileEntry, HandlersAnswerThroughTheEntry) {
  // Starts from the handlers in place and replaces the two ARB entries, so the others keep
  // working. The previous set is put back at the end.
  CompileHandlers handlers = GetCompileHandlers();
  handlers.arbVertex = &CompileArbVertexProgram;
  handlers.arbFragment = &CompileArbFragmentProgram;
  const CompileHandlers previous = SetCompileHandlers(handlers);
  ContextScope context(0);
  ShaderCompileRecord record;
  record.Init();
  ResourceLimits vertex{}, fragment{};
  SetResourceLimits(LimitValueSet::A, vertex, fragment);
  const char* text = "!!ARBfp1.0\nMOV result.color, undefinedName;\nEND\n";
  SCLCompileRequest request;
  request.text = "!!ARBvp1.0\nEND";
  // Ten characters of header, a newline and "END", without the terminating null.
  request.length = 14;
  request.kind = kKindArbVertex;
  SCLCompileResult* r = SCLCompileShader(context.get(), request, record, &vertex);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->resultKind, kKindArbVertex);
  FreeCompileResult(context.get(), r);
  // No limits: refused, not read.
  r = SCLCompileShader(context.get(), request, record, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 1);
  EXPECT_STREQ(r->log.CStr(), kArbNoLimitsText);
  FreeCompileResult(context.get(), r);
  request.text = text;
  // The length is measured through a string and so leaves out the terminating null, like the 14
  // above.
  request.length = static_cast<uint32_t>(std::string(text).size());
  request.kind = kKindArbFragment;
  r = SCLCompileShader(context.get(), request, record, &fragment);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->resultKind, kKindArbFragment);
  // Searching backwards from position 0 can match only at the start, so this tests the log's
  // prefix. The undefined name is on the second line.
  EXPECT_EQ(std::string(r->log.CStr()).rfind("line 2: ", 0), 0u) << r->log.CStr();
  FreeCompileResult(context.get(), r);
  record.Destroy();
  SetCompileHandlers(previous);
}

}  // namespace
}  // namespace orv::SCL

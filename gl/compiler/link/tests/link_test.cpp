// Link-time consolidation and program assembly over function records and
// symbols of the tests' own, against a fake linker that keeps what it was
// told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/link/program_link.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "gl/compiler/tests/function_record_compiler.h"
#include "gl/compiler/writer.h"
#include "glsl/tree/diagnostics.h"

namespace orv::SCL {
namespace {

// Runs uniform placement, sampler and image numbering, function linking, literal packing, pruning,
// limit checks and uniform information over hand-written IL words and symbols. LinkCompiler
// supplies the function records and owns most of the symbols, FakeLinker records the reports and
// failures, and Assemble runs AssembleProgram between the two. A test fills the register maps and
// the call order itself before it links, because no translation has done so, and then compares the
// words or maps with written-out expectations. Tests that link one compiler twice call Reset in
// between and put the call order back first.
class FakeLinker final : public LinkServices {
 public:
  // The expected numbers of the limit tests rest on this generation: 32 vertex inputs, 4096 vertex
  // constant registers and 120 patch components.
  FakeLinker() { glsl::SetLimitsGeneration2(limits); }

  // Keeps the number and the first argument at the same index of two lists, so arguments[k]
  // belongs to reports[k].
  int Report(int number, const char* first, const char* second, const char*) override {
    reports.push_back(number);
    // A null argument is kept as an empty string, because std::string cannot be built from a null
    // pointer.
    arguments.emplace_back(first != nullptr ? first : "");
    (void)second;
    // 276 is the number WarnUsageMismatch sends, so a warning leaves the link successful while the
    // other numbers fail it.
    if (number != 276) success = false;
    return 0;
  }
  // Failures with free text are kept apart from numbered reports, so a test can tell an "internal
  // error" message from a diagnostic. Both clear the success flag.
  void Fail(const std::string& text) override {
    failures.push_back(text);
    success = false;
  }
  glsl::TMessageSink& Sink() override { return sink; }
  bool Succeeded() const override { return success; }
  void ClearSuccess() override { success = false; }
  int32_t ErrorCode() const override { return errorCode; }
  void SetErrorCode(int32_t code) override { errorCode = code; }
  int32_t OptionWord() const override { return 0; }
  const glsl::ImplementationLimits& Limits() const override { return limits; }
  // Gives the same answer for each pair of stage variables; interface matching is not what these
  // tests examine.
  int LinkStageVariables(GLSymbol&, GLSymbol&) override { return pairResult; }
  // Both mismatch calls pass through Report, so a test sees a uniform conflict as 277 in `reports`
  // with the symbol's name as its argument.
  void ReportUsageMismatch(const GLSymbol& s, int32_t) override { Report(277, s.name.c_str(), nullptr, nullptr); }
  void WarnUsageMismatch(const GLSymbol& s, int32_t) override { Report(276, s.name.c_str(), nullptr, nullptr); }
  // The comparison services from here on agree to whatever they are given. A mismatch report in
  // these tests therefore has to come from the consolidation code's own comparison, such as that
  // of initializers.
  bool CheckQualifierMatch(const _ShInterfaceMemberInfo&, const GLSymbol&) override { return true; }
  bool CheckInterpolationMatch(const GLSymbol&, const GLSymbol&) override { return true; }
  bool CheckPrecisionMatch(const GLSymbol&, const GLSymbol&) override { return true; }
  bool CompareMemberLists(GLSymbol&, GLSymbol&) override { return true; }
  bool CompareUniformLists(SharedRef<RefCountedVecShStructElementInfo>, SharedRef<RefCountedVecShStructElementInfo>,
                           bool, bool, bool) override {
    return true;
  }
  UniformInfoList& UniformInfos() override { return infos; }

  glsl::TMessageSink sink;
  glsl::ImplementationLimits limits;
  bool success = true;
  int32_t errorCode = 0;
  int pairResult = 2;
  std::vector<int> reports;
  std::vector<std::string> arguments;
  std::vector<std::string> failures;
  // BuildUniformInfo delivers its records here through UniformInfos(), and the uniform tests read
  // them after the call.
  UniformInfoList infos;
};

constexpr uint32_t kFunc = IlOp("func");
constexpr uint32_t kEndmain = IlOp("endmain");
constexpr uint32_t kMov = IlOp("mov");
// The id in main's `func` frame. Main's frame is dropped when it is linked, so this word does not
// appear in an assembled program.
constexpr uint32_t kMainId = 0xFFFFFFFFu;
// Register types as operand tokens carry them: 4 disassembles as r, as in `mov r10`.
constexpr uint32_t kTemp = 4, kOutput = 34;

uint32_t Reg(uint32_t type, uint32_t number) { return il::IlOperandToken(type, number); }

// A compiler whose functions are records the test writes and whose symbols live as long as it
// does. Functions are told apart by their position in `functions`, which is the key of the
// symbols' use sets, so the order of Add calls matters to the pruning tests.
class LinkCompiler : public testing::FunctionRecordCompiler {
 public:
  // Marks the compile as succeeded up front, since no source is translated here.
  explicit LinkCompiler(int32_t stage = kStageFragment) : FunctionRecordCompiler(stage) { compileSucceeded = 1; }

  // Appends one function record and, when `reached` is set, enters it in the call order. Position
  // 0 is the first function added, normally main. An empty body makes a function that is declared
  // but has no code, which a call of it reports as 401.
  GLFunction* Add(const std::string& name, std::vector<uint32_t> body, std::vector<uint32_t> literals = {},
                  bool reached = true) {
    testing::FunctionRecord& r = NewRecord(name);
    r.body = std::move(body);
    r.literals = std::move(literals);
    // The pointer addresses a FunctionRecord and serves as a handle; tests get the record back
    // with Of() to set its id, parameters or sampler arguments.
    GLFunction* f = reinterpret_cast<GLFunction*>(&r);
    functions.push_back(f);
    // Linking and pruning take reached functions from this list, so leaving a function out is how
    // a test makes it unreached.
    if (reached) callGraph.callOrder.push_back(f);
    return f;
  }
  // Records the compiler makes itself (internal subroutines) are not reached
  // through the call graph.
  GLFunction* AddFunctionRecord(const std::string& name) override { return Add(name, {}, {}, false); }
  // main framed as the translator writes it.
  GLFunction* AddMain(std::vector<uint32_t> code, std::vector<uint32_t> literals = {}) {
    // The frame is `func`, the main id, the code, then `endmain`. Linking drops the first two
    // words and places the epilogue relative to the last.
    std::vector<uint32_t> body = {kFunc, kMainId};
    body.insert(body.end(), code.begin(), code.end());
    body.push_back(kEndmain);
    return Add("main(", body, std::move(literals));
  }
  // Makes a float symbol owned by this compiler. The third argument is the shape, not the basic
  // kind: Symbol("a", 3, 14) has shape 14 and stays a float until the test sets
  // typeDesc.basicKind. The returned pointer is valid until the compiler is destroyed, so maps can
  // hold it without owning it.
  GLSymbol* Symbol(const std::string& name, int32_t reg, int32_t shape = kShapeVec4, bool array = false,
                   int32_t arraySize = 1) {
    // Arrays need the derived class, because used elements and element extents are kept there and
    // pruning finds it with a dynamic_cast. The explicit unique_ptr<GLSymbol> gives both branches
    // of the conditional the same type.
    std::unique_ptr<GLSymbol> s = array ? std::unique_ptr<GLSymbol>(new GLArraySymbol) : std::make_unique<GLSymbol>();
    s->name = name;
    s->registerNumber = reg;
    s->typeDesc.basicKind = glsl::kTypeFloat;
    s->typeDesc.shape = shape;
    s->typeDesc.arraySize = arraySize;
    owned_.push_back(std::move(s));
    return owned_.back().get();
  }

 private:
  std::vector<std::unique_ptr<GLSymbol>> owned_;
};

// Assembles with the compiler's own link options as the last stage before the fragment stage. The
// words come back even when the link fails; the 1 or 0 answer goes to `result` when the caller
// asks for it.
std::vector<uint32_t> Assemble(LinkCompiler& c, FakeLinker& linker, int32_t* result = nullptr) {
  std::vector<uint32_t> out;
  const int32_t r = AssembleProgram(c, c.linkOptions, out, linker, true);
  if (result != nullptr) *result = r;
  return out;
}

// ---- layout

TEST(ProgramAssembly, MainAloneEndsWithItsEpilogueAndOneEndmain) {
  // One move is enough to show where main's code ends and what the assembly adds around it.
  const uint32_t move[] = {kMov, Reg(kOutput, 0), Reg(kTemp, 1)};
  struct Row {
    int32_t stage;
    uint32_t version;
    bool epilogue;  // the epilogue goes before endmain
    bool end;       // `end` closes the program
  } rows[] = {
      {kStageFragment, 0x10200, true, false}, {kStageVertex, 0x200, true, false},
      {kStageTessControl, 0x40200, true, true}, {kStageTessEvaluation, 0x50200, true, true},
      {kStageGeometry, 0x20200, false, false}, {kStageCompute, 0x30200, true, false},
  };
  // Each stage needs a new compiler and linker, because assembly leaves its token lists and
  // highest registers in the compiler.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stage);
    LinkCompiler c(row.stage);
    FakeLinker linker;
    c.AddMain({std::begin(move), std::end(move)});
    // `nop` marks the epilogue, as it occurs nowhere else in the program. The geometry row expects
    // it to be left out, since that stage writes its outputs at each emit instead.
    c.mainEpilogueTokens = {IlOp("nop")};
    int32_t result = 0;
    const std::vector<uint32_t> program = Assemble(c, linker, &result);
    EXPECT_EQ(result, 1);
    // The language token 1 and the stage's version token come first. Main's `func` and id are
    // gone, and the move follows at once because nothing is declared.
    std::vector<uint32_t> expected = {1, row.version, kMov, Reg(kOutput, 0), Reg(kTemp, 1)};
    if (row.epilogue) expected.push_back(IlOp("nop"));
    expected.push_back(kEndmain);
    if (row.end) expected.push_back(IlOp("end"));
    EXPECT_EQ(program, expected);
  }
}

// An emitted strip has to be ended, so assembly adds the cut itself when main has none.
TEST(ProgramAssembly, GeometryThatEmitsButNeverCutsGetsACut) {
  for (int32_t streams : {1, 4}) {
    LinkCompiler c(kStageGeometry);
    FakeLinker linker;
    // The number of vertex streams in the limits picks the opcode: 1 gives `cut`, 4 gives
    // `cut_stream`.
    linker.limits.vertexStreamCount = streams;
    c.AddMain({IlOp("emit")});
    const std::vector<uint32_t> program = Assemble(c, linker);
    ASSERT_GE(program.size(), 2u);
    // The added cut stands directly before `endmain`, the last word.
    EXPECT_EQ(program[program.size() - 2], streams > 1 ? IlOp("cut_stream") : IlOp("cut"));
    EXPECT_EQ(program.back(), kEndmain);
  }
}

// A cached compiler can be linked more than once, so nothing of the first link may show in the
// second: the literal has to become the same register again and copies have to be numbered from
// the same id.
TEST(ProgramAssembly, AssemblingAgainAfterResetGivesTheSameWords) {
  LinkCompiler c(kStageVertex);
  FakeLinker linker;
  c.nextFunctionId = 3;
  c.AddMain({kMov, Reg(kOutput, 0), Reg(kIlRegLiteral, 7)},
            {kIlOpDclLiteral, Reg(kIlRegLiteral, 7), 1, 2, 3, 4});
  const std::vector<uint32_t> first = Assemble(c, linker);
  // The call order is saved before Reset and put back after it, as linking needs it to find main.
  const std::vector<GLFunction*> order = c.callGraph.callOrder;
  c.Reset();
  c.callGraph.callOrder = order;
  EXPECT_EQ(Assemble(c, linker), first);
  // No function was copied, so the next copy id equals nextFunctionId, 3, after the second link as
  // well.
  EXPECT_EQ(c.nextCloneId, 3);
}

// ---- the double-conversion prologue

// Stand-in input conversion: each word doubled, so the evaluator can tell
// which IEEE words reached which converted temporary.
void DoubleTheWords(GLCompiler& c, const GLOperand* p, const GLOperand& r) {
  // Adds the source to itself as integers, so a word w arrives as 2w: the pair 1, 2 becomes 2, 4.
  // The add goes to the instruction stream of the current function, which makes it part of the
  // conversion subroutine's body.
  il::IlInstruction add;
  add.Init(IlOp("iadd"), nullptr);
  const GLOperand sources[2] = {p[0], p[0]};
  c.WriteILInstruction(*c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions), add, r, sources, 2, 0,
                       false, false);
}

constexpr int32_t kConvertInputSlot = 1;

// Binds an input-conversion body for the length of a scope. BindEmulationBody answers the body
// bound before, and the destructor binds that one again, so tests that run later see the binding
// they would have had. The object must outlive the Assemble call that uses the body.
class BoundConversion {
 public:
  explicit BoundConversion(EmulationBodyEmitter body) : saved_(BindEmulationBody(kConvertInputSlot, body)) {}
  ~BoundConversion() { BindEmulationBody(kConvertInputSlot, saved_); }

 private:
  EmulationBodyEmitter saved_;
};

// A source token whose modifier word follows.
uint32_t Modified(uint32_t type, uint32_t number) { return Reg(type, number) | il::kIlModifierFollows; }

// Under double emulation every double constant and input main reads is read
// from a temporary that a prologue before main converts once: a read of the
// second double widens the conversion, a repeated read converts nothing.
TEST(ConversionPrologue, DoubleReadsGoThroughTemporariesConvertedBeforeMain) {
  // Bound before assembly, since the conversion subroutine is written while the program is being
  // linked.
  const BoundConversion bound(&DoubleTheWords);
  LinkCompiler c(kStageVertex);
  c.Request().doubleEmulationRequested = 1;
  c.emulateDoubles = 1;
  // The first internal subroutine takes the next function id, hence the `func 4` and `call 4`
  // looked for below.
  c.nextFunctionId = 4;
  // Starting above r14 keeps the converted temporaries clear of r10 to r14, which main writes.
  c.nextTempRegister = 20;
  FakeLinker linker;
  constexpr uint32_t kUniform = 0x8000, kInput = 3, kConstant = 1, kInputType = 33;
  // The declared number 0x8000 is placed at c5. The search for "c5" below depends on this
  // placement.
  c.symbolMaps.patchRegisterMap[kUniform] = 5;
  // A null entry means the register holds a double that has no converted temporary yet. Register
  // 0x8001 gets no entry, so its read has to stay an ordinary one.
  c.convertedConstants[kUniform] = nullptr;
  c.convertedInputs[kInput] = nullptr;
  // Modifier words hold one selector per nibble, lowest first: 0x1010 is x, y, x, y and 0x3232 is
  // z, w, z, w. A double takes two components, so these select the first and the second double of
  // a register.
  c.AddMain({kMov, Reg(kTemp, 10), Modified(kConstant, kUniform), 0x1010,   // .xyxy: first double
             kMov, Reg(kTemp, 11), Modified(kConstant, kUniform), 0x3232,   // .zwzw: widens
             kMov, Reg(kTemp, 12), Modified(kInputType, kInput), 0x1010,    // input, one double
             kMov, Reg(kTemp, 13), Modified(kConstant, kUniform), 0x1010,   // converted already
             kMov, Reg(kTemp, 14), Modified(kConstant, 0x8001), 0x1010});  // no double
  c.symbolMaps.patchRegisterMap[0x8001] = 6;
  int32_t result = 0;
  const std::vector<uint32_t> program = Assemble(c, linker, &result);
  // The text after << is evaluated only when the check fails, so failures[0] is not read from an
  // empty list.
  ASSERT_TRUE(linker.failures.empty()) << linker.failures[0];
  EXPECT_EQ(result, 1);
  // Disassembles the program and checks that it survives the round trip; the text serves the
  // searches below.
  const std::string text = testing::ExpectRoundTrip(program);

  // The prologue: one conversion per double, each a call of the one
  // input-conversion subroutine, which follows main.
  ASSERT_NE(c.internalSubroutines[kConversionSlot], nullptr);
  // The prologue is kept as a record in its own slot, with its fixed name and id -2, and not as a
  // function of the call graph.
  EXPECT_EQ(LinkCompiler::Of(c.internalSubroutines[kConversionSlot]).name, kConversionName);
  EXPECT_EQ(LinkCompiler::Of(c.internalSubroutines[kConversionSlot]).id, -2);
  auto count = [](const std::vector<uint32_t>& words, uint32_t op) {
    return std::count_if(words.begin(), words.end(), [&](uint32_t w) { return w == op; });
  };
  // The first read converts one double, the widening both, the input one.
  EXPECT_EQ(count(c.conversionTokens, IlOp("call")), 4) << text;
  EXPECT_NE(text.find("func 4\n"), std::string::npos) << text;
  // Subroutines are placed after main, so their text has to come after `endmain`.
  EXPECT_LT(text.find("endmain"), text.find("func 4")) << text;
  // Main reads no IEEE double any more, only the prologue does; the other
  // uniform keeps its place.
  const size_t mainStart = text.find("mov r10");
  ASSERT_NE(mainStart, std::string::npos) << text;
  // The last mention of c5 lies before main's first move, so main no longer reads it. rfind
  // answers npos, the largest value, when nothing is found, so this also fails if the prologue
  // does not read c5 at all.
  EXPECT_LT(text.rfind("c5"), mainStart) << text;
  EXPECT_LT(text.rfind("v3"), mainStart) << text;
  EXPECT_LT(text.find("call 4"), mainStart) << text;
  EXPECT_NE(text.find("c6.xyxy"), std::string::npos) << text;
  // Linking uses up both conversion maps, so they have to be filled again before the second link
  // below.
  EXPECT_TRUE(c.convertedConstants.empty());
  EXPECT_TRUE(c.convertedInputs.empty());

  // Prologue and main on the evaluator: each temporary holds the converted
  // double it stands for.
  const size_t codeStart = 2 + c.declarationTokens.size();
  testing::IlEvaluator e;
  e.Reg(kConstant, 5) = {1, 2, 3, 4};
  e.Reg(kConstant, 6) = {7, 7, 7, 7};
  e.Reg(kInputType, kInput) = {10, 20, 30, 40};
  ASSERT_TRUE(e.RunWithFlow(c.declarationTokens, {program.begin() + static_cast<std::ptrdiff_t>(codeStart),
                                                  program.end()}))
      << e.error << "\n" << text;
  // c5 holds {1, 2, 3, 4}: its first double 1, 2 arrives doubled as 2, 4 and its second, 3, 4, as
  // 6, 8. r12 gets 20, 40 from the input's 10, 20, and r14 keeps the 7s because c6 is not
  // converted.
  EXPECT_EQ(e.Reg(kTemp, 10), (testing::IlEvaluator::Value{2, 4, 2, 4}));
  EXPECT_EQ(e.Reg(kTemp, 11), (testing::IlEvaluator::Value{6, 8, 6, 8}));
  EXPECT_EQ(e.Reg(kTemp, 12), (testing::IlEvaluator::Value{20, 40, 20, 40}));
  EXPECT_EQ(e.Reg(kTemp, 13), (testing::IlEvaluator::Value{2, 4, 2, 4}));
  EXPECT_EQ(e.Reg(kTemp, 14), (testing::IlEvaluator::Value{7, 7, 7, 7}));

  // A cached compiler linked again converts the same way into the same words.
  const std::vector<GLFunction*> order = {c.callGraph.callOrder.front()};
  c.Reset();
  c.callGraph.callOrder = order;
  c.symbolMaps.patchRegisterMap[kUniform] = 5;
  c.symbolMaps.patchRegisterMap[0x8001] = 6;
  c.convertedConstants[kUniform] = nullptr;
  c.convertedInputs[kInput] = nullptr;
  const std::vector<uint32_t> again = Assemble(c, linker);
  // Equal words also mean equal temporaries: the second link has to number them from the same
  // start as the first.
  EXPECT_EQ(again, program) << il::DisassembleIlText(again);
}

TEST(ConversionPrologue, WithoutAnInputConversionSubroutineTheLinkFails) {
  // Binding null removes the conversion body, so a double that needs converting cannot be.
  const BoundConversion bound(nullptr);
  LinkCompiler c(kStageVertex);
  c.Request().doubleEmulationRequested = 1;
  c.emulateDoubles = 1;
  FakeLinker linker;
  c.convertedConstants[0x8000] = nullptr;
  c.AddMain({kMov, Reg(kTemp, 1), Reg(1, 0x8000)});
  // Starts at 1, so the 0 checked below must have been written by the assembly.
  int32_t result = 1;
  Assemble(c, linker, &result);
  EXPECT_EQ(result, 0);
  // One missing conversion gives one message, and the message names both the emulated form and the
  // subroutine that was needed.
  ASSERT_EQ(linker.failures.size(), 1u);
  EXPECT_NE(linker.failures[0].find("emulated form"), std::string::npos) << linker.failures[0];
  EXPECT_NE(linker.failures[0].find("CONVERTINPUT"), std::string::npos) << linker.failures[0];
}

// Without emulation nothing is converted and no prologue is written.
TEST(ConversionPrologue, NoEmulationNoPrologue) {
  LinkCompiler c(kStageVertex);
  FakeLinker linker;
  // The double is still entered in the map, so this shows that the emulation switch decides and
  // not the entry.
  c.emulateDoubles = 0;
  c.convertedConstants[0x8000] = nullptr;
  c.symbolMaps.patchRegisterMap[0x8000] = 2;
  c.AddMain({kMov, Reg(kTemp, 1), Reg(1, 0x8000)});
  const std::vector<uint32_t> program = Assemble(c, linker);
  // The read goes straight to c2, where 0x8000 was placed, and the conversion slot stays empty.
  EXPECT_EQ(program, (std::vector<uint32_t>{1, 0x200, kMov, Reg(kTemp, 1), Reg(1, 2), kEndmain}));
  EXPECT_EQ(c.internalSubroutines[kConversionSlot], nullptr);
}

// Placing uniforms enters the registers of double values for conversion:
// a double's own, a structure's double members per element; only with
// emulation requested.
TEST(ConversionPrologue, PlacedDoubleUniformsAreEnteredForConversion) {
  // The same three uniforms are placed twice; without emulation requested the list has to stay
  // empty.
  for (bool emulated : {true, false}) {
    SCOPED_TRACE(emulated);
    LinkCompiler c(kStageVertex);
    c.Request().doubleEmulationRequested = emulated ? 1 : 0;
    GLSymbol* d = c.Symbol("d", 0x8000, kShapeVec3);
    // Three doubles are six words, which fill one register and half of the next: 0x8000 and
    // 0x8001.
    d->typeDesc.basicKind = glsl::kTypeDouble;  // two registers
    GLSymbol* f = c.Symbol("f", 0x8010, kShapeVec4);
    // A structure array needs a symbol that is both array and structure, which Symbol() does not
    // make, so the test owns this one itself.
    std::unique_ptr<GLSymbol> s(NewGLSymbol(true, true));
    s->name = "s";
    s->registerNumber = 0x8020;
    s->typeDesc.basicKind = glsl::kTypeStruct;
    s->typeDesc.shape = kShapeStruct;
    s->typeDesc.arraySize = 2;
    // Each element takes two registers, one for .f and one for .d, so element 1 begins at 0x8022.
    s->typeDesc.memberRegisters = 2;
    // Marking element 1 makes both elements count as used, as elements are placed up to the
    // largest one used.
    s->MarkElementUsed(1);
    auto members = SharedRef<RefCountedVecUniformInfo>::Make();
    for (const auto& [name, kind] : {std::pair{".f", glsl::kTypeFloat}, std::pair{".d", glsl::kTypeDouble}}) {
      // Each member takes 16 bytes, a full register, which puts .d one register after .f in the
      // element.
      ShUniformInfo* m = members->AppendNew();
      m->name = name;
      m->basicKind = kind;
      m->shape = kShapeScalar;
      m->byteSize = 16;
    }
    s->SetMemberInfo(members);
    c.symbolTables.uniformSymbols["d"] = d;
    c.symbolTables.uniformSymbols["f"] = f;
    c.symbolTables.uniformSymbols["s"] = s.get();
    AssignConstantRegisters(c, 0);
    std::vector<int32_t> entered;
    // The map is ordered by register. The structure gives 0x8020 + 1 = 0x8021 and 0x8022 + 1 =
    // 0x8023, and the float vector at 0x8010 gives nothing.
    for (const auto& [reg, temp] : c.convertedConstants) entered.push_back(reg);
    EXPECT_EQ(entered, emulated ? (std::vector<int32_t>{0x8000, 0x8001, 0x8021, 0x8023}) : std::vector<int32_t>{});
  }
}

// ---- image declarations

// One dcl_uav per image and per used element of an image array, at its
// final number, with the dimension and format of its image type.
TEST(ImageDeclarations, EachImageElementTakesOneWordAtItsFinalNumber) {
  // The image kinds are set over the float kind that Symbol() gives, because the declaration takes
  // its dimension and format from the basic kind.
  LinkCompiler c(kStageFragment);
  FakeLinker linker;
  constexpr int32_t kImage2D = 63, kIImageCube = 73 + 4, kUImage2DArray = 84 + 7;
  GLSymbol* a = c.Symbol("a", 0);
  a->typeDesc.basicKind = kImage2D;
  // The array starts at register 4, so elements 0 and 3 are registers 4 and 7. Those two have
  // entries in uavMap below, and elements 1 and 2 get no declaration.
  GLSymbol* b = c.Symbol("b", 4, kShapeVec4, true, 4);
  b->typeDesc.basicKind = kUImage2DArray;
  b->MarkElementUsed(0);
  b->MarkElementUsed(3);
  GLSymbol* cube = c.Symbol("cube", 9);
  cube->typeDesc.basicKind = kIImageCube;
  for (GLSymbol* image : {a, b, cube}) c.symbolTables.imageSymbols[image->name] = image;
  c.symbolMaps.uavMap = {{0, 2}, {4, 3}, {7, 6}, {9, 15}};
  c.AddMain({kMov, Reg(kTemp, 1), Reg(kTemp, 2)});
  const std::vector<uint32_t> program = Assemble(c, linker);
  ASSERT_TRUE(linker.failures.empty()) << linker.failures[0];
  constexpr uint32_t kDclUav = IlOp("dcl_uav");
  // The UAV number sits from bit 16, the format from bit 20 and the dimension from bit 24. The
  // words follow the images' names, and the array's elements stand side by side.
  const std::vector<uint32_t> expected = {
      kDclUav | 2u << 16 | 2u << 24 | 5u << 20,   // image2D
      kDclUav | 3u << 16 | 9u << 24 | 4u << 20,   // uimage2DArray, element 0
      kDclUav | 6u << 16 | 9u << 24 | 4u << 20,   // element 3
      kDclUav | 15u << 16 | 4u << 24 | 3u << 20,  // iimageCube
  };
  EXPECT_EQ(c.declarationTokens, expected);
  testing::ExpectRoundTrip(program);

  // A number the four-bit field cannot hold fails the link.
  LinkCompiler d(kStageFragment);
  FakeLinker second;
  GLSymbol* far = d.Symbol("far", 0);
  far->typeDesc.basicKind = kImage2D;
  d.symbolTables.imageSymbols["far"] = far;
  // 16 is the first number that does not fit: shifted by 16 it would set bit 20, which belongs to
  // the format.
  d.symbolMaps.uavMap[0] = 16;
  d.AddMain({});
  int32_t result = 1;
  Assemble(d, second, &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(second.failures.size(), 1u);
  // The message names the image and the number it was given.
  EXPECT_NE(second.failures[0].find("image 'far' takes image unit 16"), std::string::npos) << second.failures[0];
}

// ---- function tables

// Implementations take tables in name order whatever their ids; each
// uniform lists the tables of its type's implementations.
TEST(FunctionTables, TablesInNameOrderAndOnePointerPerUniform) {
  LinkCompiler c(kStageFragment);
  SubroutineTables tables;
  // The map sorts by name, so a, b and c get tables 0, 1 and 2 although their ids are 7, 3 and 5.
  tables.functionIds = {{"b", 3}, {"a", 7}, {"c", 5}};
  // The types refer to function ids, which have to be turned into table numbers: ids 7 and 3
  // become tables 0 and 1, id 5 becomes table 2.
  tables.types = {{"Shade", {7, 3}}, {"Other", {5}}};
  GLSymbol* plain = c.Symbol("u", 2);
  plain->typeName = "Shade";
  // The uniform v is an array of three, so its declaration has to carry that size.
  GLSymbol* array = c.Symbol("v", 4, kShapeVec4, true, 3);
  array->typeName = "Other";
  GLSymbol* unknown = c.Symbol("w", 9);
  unknown->typeName = "Missing";
  tables.uniforms = {plain, array, unknown};
  std::vector<uint32_t> words;
  DeclareFunctionTables(tables, words);
  const uint32_t body = IlOp("dcl_function_body"), table = IlOp("dcl_function_table"),
                 pointer = IlOp("dcl_interface_ptr");
  // A table declaration holds its number in the upper half, then a count and the function id. A
  // pointer holds its register there, then two size words, the number of tables and the tables
  // themselves. Bit 13 of the upper half is set for the array alone.
  const std::vector<uint32_t> expected = {
      body, 7, body, 3, body, 5,                                   // a, b, c
      table, 1, 7, table | 1u << 16, 1, 3, table | 2u << 16, 1, 5,  // a: 0, b: 1, c: 2
      pointer | 2u << 16, 1, 1, 2, 0, 1,                            // u: Shade = {a, b}
      pointer | (4u | 1u << 13) << 16, 3, 1, 1, 2,                  // v[3]: Other = {c}
      pointer | 9u << 16, 1, 1, 0,                                  // w: no such type
  };
  EXPECT_EQ(words, expected);
  // Puts the two header words and `end` around the declarations so that they can be disassembled
  // as a program.
  std::vector<uint32_t> program = {0, 0x10200};
  program.insert(program.end(), words.begin(), words.end());
  program.push_back(IlOp("end"));
  const std::string text = testing::ExpectRoundTrip(program);
  EXPECT_NE(text.find("dcl_function_table_id(1) = { 3 }"), std::string::npos) << text;

  // Program assembly writes them after the other declarations when the
  // stage hands its subroutines over.
  FakeLinker linker;
  c.AddMain({});
  StageLinkHooks hooks;
  // The hook hands out a pointer to the test's own tables, which therefore have to outlive the
  // AssembleProgram call.
  hooks.subroutineTables = [&] { return &tables; };
  std::vector<uint32_t> out;
  AssembleProgram(c, c.linkOptions, out, linker, false, hooks);
  // Main is empty and declares nothing, so the subroutine declarations make up the whole list.
  EXPECT_EQ(c.declarationTokens, expected);
}

// ---- function linking

TEST(FunctionLinking, LiteralsAreNumberedInTheOrderTheyAreMetFromTheBase) {
  LinkCompiler c(kStageVertex);
  FakeLinker linker;
  // Literals are numbered after the stage's uniforms; 10 plays the part of the first free
  // register.
  c.literalRegisterBase = 10;
  // The two declared numbers, 40 and 30, run against the order of linking, so the result shows
  // that the order met counts: 40 becomes 10 in main, and 30 becomes 11 in f.
  GLFunction* main = c.AddMain({kMov, Reg(kTemp, 1), Reg(kIlRegLiteral, 40), IlOp("call"), 0},
                               {kIlOpDclLiteral, Reg(kIlRegLiteral, 40), 5, 5, 5, 5});
  GLFunction* f = c.Add("f(", {kFunc, 0, kMov, Reg(kTemp, 2), Reg(kIlRegLiteral, 30), IlOp("endfunc")},
                        {kIlOpDclLiteral, Reg(kIlRegLiteral, 30), 6, 6, 6, 6});
  (void)main;
  // The operand of `call` is a function id, so this id is what joins main's call to f.
  LinkCompiler::Of(f).id = 0;
  const std::vector<uint32_t> program = Assemble(c, linker);
  // Both literal declarations are gathered ahead of the code. Main loses its `func` frame while f
  // keeps its own.
  const std::vector<uint32_t> expected = {
      1, 0x200, kIlOpDclLiteral, Reg(kIlRegLiteral, 10), 5, 5, 5, 5, kIlOpDclLiteral, Reg(kIlRegLiteral, 11), 6, 6, 6, 6,
      kMov, Reg(kTemp, 1), Reg(kIlRegLiteral, 10), IlOp("call"), 0, kEndmain,
      kFunc, 0, kMov, Reg(kTemp, 2), Reg(kIlRegLiteral, 11), IlOp("endfunc")};
  EXPECT_EQ(program, expected);
}

TEST(FunctionLinking, MainsDynamicReturnFollowsTheEpilogue) {
  LinkCompiler c(kStageVertex);
  FakeLinker linker;
  // Main leaves in two places, the dynamic return and its end, and the epilogue has to run before
  // either, so `nop` is expected twice.
  c.AddMain({IlOp("ret_dyn")});
  c.mainEpilogueTokens = {IlOp("nop")};
  EXPECT_EQ(Assemble(c, linker),
            (std::vector<uint32_t>{1, 0x200, IlOp("nop"), IlOp("ret_dyn"), IlOp("nop"), kEndmain}));
}

TEST(FunctionLinking, ACallOfABodilessFunctionReports401) {
  LinkCompiler c(kStageVertex);
  FakeLinker linker;
  c.AddMain({IlOp("call"), 4});
  // An empty body makes g known by name and id but without code to link.
  GLFunction* g = c.Add("g(", {});
  LinkCompiler::Of(g).id = 4;
  int32_t result = 0;
  Assemble(c, linker, &result);
  // The failure is left in assemblyOk and in the report, which carries the name of the function
  // called.
  EXPECT_EQ(c.assemblyOk, 0);
  ASSERT_EQ(linker.reports, (std::vector<int>{401}));
  EXPECT_EQ(linker.arguments[0], "g(");
}

TEST(FunctionLinking, SamplersAreRenumberedAndARunTimeIndexNeedsShaderModel5) {
  // A resource chosen at run time: the type word, then destination and
  // source, then the index twice as two more sources (yyyy); the walk goes on
  // with the next instruction.
  constexpr uint32_t kSample = IlOp("sample");
  // The index is read as r7.yyyy, an operand token plus a modifier word, and it stands twice: once
  // for the resource and once for the sampler.
  const uint32_t index = Reg(kTemp, 7) | il::kIlModifierFollows;
  // The resource number is in bits 16 to 23 and the sampler number in bits 24 to 27. Bit 28 marks
  // the run-time index, which adds four words after the usual operands. A walk that missed them
  // would take an operand for the next instruction.
  const uint32_t code[] = {kSample | (3u << 16) | (3u << 24) | (1u << 28), 2, Reg(kTemp, 1), Reg(kTemp, 2),
                           index, 0x1111, index, 0x1111, kMov, Reg(kTemp, 3), Reg(kTemp, 1)};
  for (int32_t model5 : {0, 1}) {
    LinkCompiler c(kStageFragment);
    FakeLinker linker;
    c.Request().shaderModel5 = model5;
    // Declared number 3 becomes 5, which has to show in both fields of the instruction word.
    c.symbolMaps.resourceMap[3] = 5;
    c.AddMain({std::begin(code), std::end(code)});
    const std::vector<uint32_t> program = Assemble(c, linker);
    ASSERT_GE(program.size(), 2u + std::size(code));
    EXPECT_EQ(program[2], kSample | (5u << 16) | (5u << 24) | (1u << 28));
    // Beyond that word nothing may change, so the index operands and the following move have to
    // come through as they were.
    EXPECT_EQ(std::vector<uint32_t>(program.begin() + 3, program.begin() + 2 + std::size(code)),
              std::vector<uint32_t>(std::begin(code) + 1, std::end(code)));
    EXPECT_TRUE(linker.failures.empty()) << linker.failures[0];
    // Without shader model 5 the words are still written, but 15 is reported and assemblyOk is
    // cleared. It is a numbered report, so the list of failures stays empty in both runs.
    EXPECT_EQ(linker.reports, model5 ? std::vector<int>{} : std::vector<int>{15});
    EXPECT_EQ(c.assemblyOk, model5);
  }
}

// Subroutine implementations are reached through tables, not bound per
// call: a sampler parameter samples what calls of the type pass, and the
// literal that carried the sampler's number into the call holds its final
// number. The tables come from the translation's record.
TEST(FunctionLinking, SubroutinesSampleWhatTheirTypeIsPassed) {
  // The sampler has declared number 3 and final number 6. Both the subroutine's sample and the
  // literal that main passes have to end up with 6.
  constexpr uint32_t kSample = IlOp("sample");
  LinkCompiler c(kStageFragment);
  c.Request().shaderModel5 = 1;
  FakeLinker linker;
  GLSymbol* a = c.Symbol("a", 3, 14);
  c.symbolMaps.resourceMap = {{3, 6}};
  SubroutineRecord& record = c.symbolTables.subroutineRecord;
  auto type = std::make_unique<SubroutineType>();
  type->name = "look";
  // Id 4 is the implementation added below; the record finds it under its plain name "plain",
  // without the parameter part.
  type->functionIds = {4};
  type->samplerBindings = {{a, 20}};
  record.AddSubroutineType(std::move(type));
  record.subroutineFunctionIds["plain"] = 4;
  GLSymbol* uniform = c.Symbol("pick", 0, kShapeScalar);
  uniform->typeName = "look";
  record.subroutineUniforms = {uniform};
  // Marks literal 9 as holding the sampler number 3. Without this entry it would be an ordinary
  // literal whose value has to be left alone.
  record.samplerLiterals[9] = 3;
  const uint32_t literal = Reg(kIlRegLiteral, 9);
  c.AddMain({kMov, Reg(kTemp, 20), literal, IlOp("fcall"), literal | il::kIlModifierFollows, 0x3210, 0},
            {kIlOpDclLiteral, literal, 3, 3, 3, 3});
  // The sample names 0x80, the number of a sampler parameter, which the type's binding has to
  // replace.
  GLFunction* plain = c.Add("plain(s21;vf2;", {kFunc, 4, kSample | (0x80u << 16), Reg(kTemp, 1), Reg(kTemp, 2),
                                               IlOp("ret_dyn"), IlOp("endfunc")});
  LinkCompiler::Of(plain).id = 4;
  int32_t result = 0;
  const std::vector<uint32_t> program = Assemble(c, linker, &result);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(linker.failures.empty()) << linker.failures[0];
  const std::string text = testing::ExpectRoundTrip(program);
  // The literal becomes l0, as there are no uniforms before it, and its four components change
  // from 3 to 6.
  EXPECT_NE(text.find("dcl_literal l0, 0x00000006, 0x00000006, 0x00000006, 0x00000006"), std::string::npos) << text;
  // The final number goes into both the resource and the sampler field, although the body set the
  // resource field alone.
  EXPECT_NE(text.find("sample_resource(6)_sampler(6)"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_function_body 4"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_function_table_id(0) = { 4 }"), std::string::npos) << text;
  // The single implementation has table 0, and the uniform "pick" at register 0 lists it.
  EXPECT_NE(text.find("dcl_interface_ptr_id(0)_dynamic(0)[1][1] = { 0 }"), std::string::npos) << text;
}

// Each call of a function with a sampler parameter samples what it passes:
// a second binding calls a copy of the function (numbered from the next
// function id), a binding met again reuses its copy, and a sampler passed
// on binds the inner callee of the copy too.
TEST(FunctionLinking, ASamplerParameterSamplesWhatTheCallPasses) {
  constexpr uint32_t kSample = IlOp("sample");
  constexpr uint32_t kCall = IlOp("call");
  constexpr uint32_t kEndfunc = IlOp("endfunc");
  // The resource each function body (by its func id) samples, and the ids called, in order.
  auto read = [&](const std::vector<uint32_t>& program, std::map<uint32_t, std::vector<uint32_t>>& samples,
                  std::vector<uint32_t>& calls) {
    // Main's frame is dropped in the assembled program, so whatever comes before the first `func`
    // belongs to main.
    uint32_t current = kMainId;
    // Looks at the words one by one and not instruction by instruction, so the operands in these
    // programs must not read as one of the three opcodes. The id after `func` and `call` is
    // stepped over for the same reason.
    for (size_t i = 0; i + 1 < program.size(); ++i) {
      const uint32_t op = il::IlOpcodeOf(program[i]);
      if (op == kFunc) current = program[++i];
      else if (op == kCall) calls.push_back(program[++i] & 0xFFFF);
      else if (op == IlOp("sample")) samples[current].push_back((program[i] >> 16) & 0xFF);
    }
  };
  {
    SCOPED_TRACE("one level");
    LinkCompiler c(kStageFragment);
    // Copies are numbered from here, so the first one is function 5.
    c.nextFunctionId = 5;
    FakeLinker linker;
    GLSymbol* a = c.Symbol("a", 2, 14);
    GLSymbol* b = c.Symbol("b", 3, 14);
    c.symbolMaps.resourceMap = {{2, 6}, {3, 7}};
    GLFunction* main = c.AddMain({kCall, 0, kCall, 0, kCall, 0, kCall, 0});
    // The arguments of main's calls stand in one list in call order, one for each call here
    // because f takes one sampler.
    LinkCompiler::Of(main).links.samplerArgs = {a, b, a, b};
    LinkCompiler::Of(main).links.samplerArgWords = {0, 0, 0, 0};
    GLFunction* f = c.Add("f(s21;", {kFunc, 0, kSample | (0x80u << 16), Reg(kTemp, 1), Reg(kTemp, 2), kEndfunc});
    LinkCompiler::Of(f).id = 0;
    // The parameter's register, 0x80, is the number the sample in the body carries.
    LinkCompiler::Of(f).parameters = {c.Symbol("p", 0x80, 14)};
    const std::vector<uint32_t> program = Assemble(c, linker);
    EXPECT_TRUE(linker.failures.empty()) << linker.failures[0];
    std::map<uint32_t, std::vector<uint32_t>> samples;
    std::vector<uint32_t> calls;
    read(program, samples, calls);
    // The first call binds f itself to a. The second passes b and needs a copy, 5. The third and
    // fourth meet bindings that exist already and reuse f and the copy.
    EXPECT_EQ(calls, (std::vector<uint32_t>{0, 5, 0, 5}));
    // f samples a's final number 6 and the copy samples b's 7; main samples nothing and has no
    // entry.
    EXPECT_EQ(samples, (std::map<uint32_t, std::vector<uint32_t>>{{0, {6}}, {5, {7}}}));
    // One copy was made, so the next id is 6.
    EXPECT_EQ(c.nextCloneId, 6);
  }
  {
    SCOPED_TRACE("passed on");
    LinkCompiler c(kStageFragment);
    c.nextFunctionId = 5;
    FakeLinker linker;
    GLSymbol* a = c.Symbol("a", 2, 14);
    GLSymbol* b = c.Symbol("b", 3, 14);
    c.symbolMaps.resourceMap = {{2, 6}, {3, 7}};
    // Main calls g with a and then with b; f is reached through g alone.
    GLFunction* main = c.AddMain({kCall, 1, kCall, 1});
    LinkCompiler::Of(main).links.samplerArgs = {a, b};
    LinkCompiler::Of(main).links.samplerArgWords = {0, 0};
    // g(s) samples s and calls f(s).
    GLFunction* g = c.Add("g(s21;", {kFunc, 1, kSample | (0x80u << 16), Reg(kTemp, 1), Reg(kTemp, 2), kCall, 0,
                                     kEndfunc});
    LinkCompiler::Of(g).id = 1;
    LinkCompiler::Of(g).parameters = {c.Symbol("q", 0x80, 14)};
    // The argument g passes on is a symbol of its own that shares the name and register of g's
    // parameter. Linking has to replace it by whatever g was given for that call.
    GLSymbol* passed = c.Symbol("q", 0x80, 14);
    passed->kind = kSymTemporary;
    LinkCompiler::Of(g).links.samplerArgs = {passed};
    LinkCompiler::Of(g).links.samplerArgWords = {0};
    GLFunction* f = c.Add("f(s21;", {kFunc, 0, kSample | (0x80u << 16), Reg(kTemp, 3), Reg(kTemp, 4), kEndfunc});
    LinkCompiler::Of(f).id = 0;
    LinkCompiler::Of(f).parameters = {c.Symbol("p", 0x80, 14)};
    const std::vector<uint32_t> program = Assemble(c, linker);
    EXPECT_TRUE(linker.failures.empty()) << linker.failures[0];
    std::map<uint32_t, std::vector<uint32_t>> samples;
    std::vector<uint32_t> calls;
    read(program, samples, calls);
    // Main calls g and its copy 5. g calls f itself, bound to a, while the body of copy 5 calls f
    // with b and so gets copy 6.
    EXPECT_EQ(calls, (std::vector<uint32_t>{1, 5, 0, 6}));
    EXPECT_EQ(samples, (std::map<uint32_t, std::vector<uint32_t>>{{0, {6}}, {1, {6}}, {5, {7}}, {6, {7}}}));
  }
}

// A function called with more different samplers than copies may be made
// fails the link with a message (no internal error) instead of growing.
TEST(FunctionLinking, SpecialisedCopiesAreBounded) {
  constexpr uint32_t kCall = IlOp("call");
  LinkCompiler c(kStageFragment);
  FakeLinker linker;
  std::vector<uint32_t> code;
  FunctionLinks links;
  // Runs from 0 to 257, which is 258 different samplers. The first binds f itself, the next 256
  // use up the copies allowed, and the last would need a 257th.
  for (int32_t k = 0; k <= static_cast<int32_t>(kMaxFunctionClones) + 1; ++k) {
    code.insert(code.end(), {kCall, 0});
    links.samplerArgs.push_back(c.Symbol("s" + std::to_string(k), 2 + k, 14));
    links.samplerArgWords.push_back(0);
    // The final numbers repeat after 16, so bindings cannot be told apart by them alone; otherwise
    // 15 copies would be enough and the limit would not be met.
    c.symbolMaps.resourceMap[2 + k] = k % 16;
  }
  GLFunction* main = c.AddMain(code);
  LinkCompiler::Of(main).links = links;
  GLFunction* f = c.Add("f(s21;", {kFunc, 0, IlOp("sample") | (0x80u << 16), Reg(kTemp, 1), Reg(kTemp, 2),
                                   IlOp("endfunc")});
  LinkCompiler::Of(f).id = 0;
  LinkCompiler::Of(f).parameters = {c.Symbol("p", 0x80, 14)};
  int32_t result = 1;
  Assemble(c, linker, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c.assemblyOk, 0);
  ASSERT_EQ(linker.failures.size(), 1u);
  // The message names the function by its full record name, parameter part included.
  EXPECT_NE(linker.failures[0].find("'f(s21;' is called with more different sampler"), std::string::npos)
      << linker.failures[0];
}

TEST(FunctionLinking, AnUnwalkableInstructionIsAnInternalError) {
  // Three ways for a walk to lose its place: no length for the opcode, or an input that ends
  // inside an instruction or a declaration.
  const std::vector<std::vector<uint32_t>> bodies = {
      {0xFFFF},                    // no such opcode
      {kMov, Reg(kTemp, 1)},       // the source is missing
      {kIlOpDclLiteral, 1, 2},     // a literal declaration cut short
  };
  for (const auto& body : bodies) {
    LinkCompiler c(kStageVertex);
    FakeLinker linker;
    // Goes in through Add, without main's frame, so nothing follows the broken words. After
    // AddMain the `endmain` word would be taken for the source that the move lacks.
    c.Add("main(", body);
    int32_t result = 1;
    Assemble(c, linker, &result);
    EXPECT_EQ(result, 0);
    // The walk stops at the first such word, so there is one message and no stream of follow-ups.
    ASSERT_EQ(linker.failures.size(), 1u);
    EXPECT_NE(linker.failures[0].find("internal error"), std::string::npos) << linker.failures[0];
  }
}

TEST(FunctionLinking, ARelativelyAddressedUniformArrayCountsItsWholeExtent) {
  LinkCompiler c(kStageVertex);
  FakeLinker linker;
  GLSymbol* u = c.Symbol("u", 0x8000, kShapeVec4, true, 300);
  c.symbolTables.uniformSymbols["u"] = u;
  c.symbolMaps.patchRegisterMap[0x8000] = 0;
  // Bit 23 marks relative addressing, and the address register r2 follows as a further word. The
  // element is not known at link time, so the last one the array could reach has to count.
  c.AddMain({kMov, Reg(kTemp, 1), Reg(1, 0x8000) | (1u << 23), Reg(kTemp, 2)});
  int32_t result = 1;
  Assemble(c, linker, &result);
  // Placed at 0 with 300 elements, the array ends at register 299, although the code names its
  // first register alone.
  EXPECT_EQ(c.highestConstantRegister, 299);
  // 299 is below the stage's 4096 registers but above 255, so it is the constant-mode check that
  // fails and sets the error code.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(linker.reports, std::vector<int>{376});
  EXPECT_EQ(linker.errorCode, kLinkErrorConstantFile);
}

// The per-sampler internal arrays are read at the sampler's final resource
// number, whatever element the translation named before the renumbering.
TEST(FunctionLinking, PerSamplerArraysAreReadAtTheFinalResourceNumber) {
  constexpr uint32_t kSample = IlOp("sample");
  // The arrays' declared numbers begin at 0xC000, apart from the ordinary uniforms at 0x8000.
  constexpr uint32_t kInternal = 0xC000, kCb = 31;
  struct Case {
    const char* name;
    bool bufferForm;        // cb0[immediate] instead of c[register]
    uint32_t element;       // what the translation named
    bool sampleFirst;       // a resource instruction precedes the read
    int32_t arraySize;
    int32_t finalResource;
    int32_t expected;       // -1: the link fails
  };
  // The element the translation named must not matter: with resource 31 the expected register is
  // 200 + 31 = 231 for elements 0, 3 and 7. Without a resource instruction before it, the read
  // takes element 0, at 200. A 16-element array has no element 31, so that link fails.
  const Case cases[] = {
      {"highest resource", false, 0, true, 32, 31, 200 + 31},
      {"named the declared number", false, 7, true, 32, 31, 200 + 31},
      {"buffer form", true, 3, true, 32, 31, 200 + 31},
      {"no resource before it", false, 4, false, 32, 31, 200},
      {"element past the array", false, 0, true, 16, 31, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LinkCompiler c(kStageFragment);
    FakeLinker linker;
    // A plain uniform first, so the internal array does not start at 0.
    c.symbolTables.uniformSymbols["u"] = c.Symbol("u", 0x8000);
    c.symbolMaps.patchRegisterMap[0x8000] = 150;
    GLSymbol* array = c.Symbol("__ZEV_TexCompareParam2DArray", kInternal + 8, kShapeVec4, true, k.arraySize);
    c.symbolTables.uniformSymbols[array->name] = array;
    // Gives each element its own place from 200 on, so the register read shows which element was
    // chosen.
    for (int32_t i = 0; i < k.arraySize; ++i) c.symbolMaps.patchRegisterMap[int32_t(kInternal) + 8 + i] = 200 + i;
    // The sample below names resource 2, and this makes 31 its final number.
    c.symbolMaps.resourceMap[2] = k.finalResource;
    std::vector<uint32_t> code;
    if (k.sampleFirst) code = {kSample | (2u << 16) | (2u << 24), Reg(kTemp, 1), Reg(kTemp, 2)};
    code.push_back(kMov);
    code.push_back(Reg(kTemp, 3));
    if (k.bufferForm) {
      // Bit 26 marks an immediate index, which follows as a word of its own and is the word that
      // has to be rewritten.
      code.push_back(Reg(kCb, 0) | (1u << 26));
      code.push_back(kInternal + 8 + k.element);
    } else {
      code.push_back(Reg(1, kInternal + 8 + k.element));
    }
    code.insert(code.end(), {kMov, Reg(kTemp, 4), Reg(1, 0x8000)});
    c.AddMain(code);
    int32_t result = 1;
    const std::vector<uint32_t> program = Assemble(c, linker, &result);
    if (k.expected < 0) {
      ASSERT_EQ(linker.failures.size(), 1u);
      // Names the final resource number, 31, for which the array has no element.
      EXPECT_NE(linker.failures[0].find("resource 31"), std::string::npos) << linker.failures[0];
      EXPECT_EQ(result, 0);
      continue;
    }
    ASSERT_TRUE(linker.failures.empty()) << linker.failures[0];
    // Index of the source operand: the two header words, the three of the sample when there is
    // one, then the move and its destination.
    const size_t read = 2 + (k.sampleFirst ? 3 : 0) + 2;
    ASSERT_GT(program.size(), read + 4);
    if (k.bufferForm) {
      EXPECT_EQ(program[read + 1], uint32_t(k.expected));
    } else {
      EXPECT_EQ(il::IlRegNumber(program[read]), uint32_t(k.expected));
    }
    // An ordinary uniform keeps its own place.
    EXPECT_EQ(il::IlRegNumber(program[read + (k.bufferForm ? 4 : 3)]), 150u);
  }
}

// ---- resource limits

TEST(ResourceLimits, EachLimitReportsItsDiagnostic) {
  // Each row sets one of the three highest registers and leaves the other two at -1, which means
  // unused. The pairs 255 and 256, or 31 and 32, lie on either side of a limit.
  struct Row {
    int32_t stage;
    int32_t constants, inputs, outputs;
    int32_t constantMode;
    int expected;  // 0: passes
    const char* argument;
    int32_t errorCode;
  } rows[] = {
      {kStageVertex, 255, -1, -1, 1, 0, "", 0},
      {kStageVertex, 256, -1, -1, 1, 376, "", 12},
      {kStageVertex, 256, -1, -1, 0, 0, "", 0},
      {kStageVertex, 4096, -1, -1, 0, 376, "", 0},  // 16384 components: 4096 registers
      {kStageVertex, -1, 31, -1, 1, 0, "", 0},
      {kStageVertex, -1, 32, -1, 1, 380, "vertex", 0},
      {kStageFragment, -1, 32, -1, 1, 380, "fragment", 0},
      {kStageVertex, -1, -1, 32, 1, 381, "vertex", 0},
      {kStageFragment, -1, -1, 500, 1, 0, "", 0},  // fragment outputs have no limit here
      {kStageCompute, 4096, -1, -1, 0, 376, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.stage << " " << row.constants << " " << row.inputs << " " << row.outputs);
    LinkCompiler c(row.stage);
    FakeLinker linker;
    // Register 256 fails in mode 1, with the error code, and passes in mode 0. Register 4096 in
    // mode 0 fails on the component limit and sets no code.
    c.Request().constantMode = row.constantMode;
    // The check reads these fields directly, so nothing has to be assembled.
    c.highestConstantRegister = row.constants;
    c.highestInputRegister = row.inputs;
    c.highestOutputRegister = row.outputs;
    EXPECT_EQ(CheckResourceLimits(c, linker), row.expected == 0 ? 1 : 0);
    // Holds for a passing row too: it must leave no report at all.
    EXPECT_EQ(linker.reports, row.expected == 0 ? std::vector<int>{} : std::vector<int>{row.expected});
    if (row.expected != 0) {
      EXPECT_EQ(linker.arguments[0], row.argument);
    }
    EXPECT_EQ(linker.errorCode, row.errorCode);
  }
}

TEST(ResourceLimits, GeometryTotalsCountStreamsWithVerticesOnly) {
  LinkCompiler c(kStageGeometry);
  FakeLinker linker;
  // Highest output 30 means 31 registers. The check adds one more, giving 32 * 4 = 128 components
  // for each vertex.
  c.highestOutputRegister = 30;
  c.linkOptions.maxStreamVertices = {0, 0, 0, 0};
  EXPECT_EQ(CheckResourceLimits(c, linker), 1);
  // One stream is enough to fail: 1024 vertices of 128 components make 131072.
  c.linkOptions.maxStreamVertices = {0, 1024, 0, 0};
  EXPECT_EQ(CheckResourceLimits(c, linker), 0);
  EXPECT_EQ(linker.reports, std::vector<int>{383});
  EXPECT_EQ(linker.arguments[0], "geometry");
}

TEST(ResourceLimits, TablesFollowTheLimitsTheyAreBuiltFrom) {
  glsl::ImplementationLimits a, b;
  glsl::SetLimitsGeneration0(a);
  glsl::SetLimitsGeneration2(b);
  // The first set of limits has no patch components, which leaves the 6 registers that are added
  // in either case.
  EXPECT_EQ(BuildLinkLimitTables(a).patchRegisters[kStageTessControl], 6);
  EXPECT_EQ(BuildLinkLimitTables(b).patchRegisters[kStageTessControl], 120 / 4 + 6);
  // Compute uses the vertex uniform file: 16384 components are 4096 registers.
  EXPECT_EQ(BuildLinkLimitTables(b).constantRegisters[kStageCompute], 4096);
}

// ---- consolidation

TEST(Consolidation, AUniformOfTwoStagesIsPlacedInEach) {
  // Both stages have u, but each stage has its own constant registers: u lands at 1 after a in the
  // vertex stage and at 0 in the fragment stage.
  LinkCompiler vertex(kStageVertex), fragment(kStageFragment);
  vertex.symbolTables.uniformSymbols["a"] = vertex.Symbol("a", 0x8000);
  vertex.symbolTables.uniformSymbols["u"] = vertex.Symbol("u", 0x8001);
  fragment.symbolTables.uniformSymbols["u"] = fragment.Symbol("u", 0x8000);
  // The answer is the next free register, here 2 after a and u.
  EXPECT_EQ(AssignConstantRegisters(vertex, 0), 2);
  EXPECT_EQ(AssignConstantRegisters(fragment, 0), 1);
  EXPECT_EQ(vertex.symbolMaps.patchRegisterMap, (std::map<int32_t, int32_t>{{0x8000, 0}, {0x8001, 1}}));
  EXPECT_EQ(fragment.symbolMaps.patchRegisterMap, (std::map<int32_t, int32_t>{{0x8000, 0}}));
  // The same number is kept as the base for literals, so they follow the uniforms without
  // overlapping them.
  EXPECT_EQ(fragment.literalRegisterBase, 1);
}

TEST(Consolidation, InitializersMustAgreeAndAreCopiedToAStageWithout) {
  LinkCompiler vertex(kStageVertex), fragment(kStageFragment);
  GLSymbol* a = vertex.Symbol("c", 0x8000, kShapeScalar);
  GLSymbol* b = fragment.Symbol("c", 0x8000, kShapeScalar);
  a->constantValues = {glsl::TConstValue::Float(1.0f)};
  // Comparing also writes: b has no initializer and receives a's value, 1.0.
  EXPECT_TRUE(CompareInitializers(*a, *b));
  ASSERT_EQ(b->constantValues.size(), 1u);
  EXPECT_EQ(b->constantValues[0].GetFloat(), 1.0f);
  // Replaces the copied value so that the stages disagree; the reconciliation then has to report
  // 277.
  b->constantValues = {glsl::TConstValue::Float(2.0f)};
  vertex.symbolTables.uniformSymbols["c"] = a;
  fragment.symbolTables.uniformSymbols["c"] = b;
  FakeLinker linker;
  std::vector<GLCompiler*> stages = {&vertex, &fragment};
  ReconcileUniforms(linker, stages);
  EXPECT_EQ(linker.reports, std::vector<int>{277});
}

TEST(Consolidation, SamplersAreNumberedPerStageWithinTheLimit) {
  LinkCompiler c(kStageFragment);
  // Registers 0 to 3 belong to the array and 4 to b. Elements 1 and 2 are not used.
  GLSymbol* array = c.Symbol("a", 0, 14, true, 4);
  array->MarkElementUsed(0);
  array->MarkElementUsed(3);
  c.symbolTables.samplerSymbols["a"] = array;
  c.symbolTables.samplerSymbols["b"] = c.Symbol("b", 4, 14);
  FakeLinker linker;
  std::vector<GLCompiler*> stages = {&c};
  EXPECT_TRUE(NumberSamplers(linker, stages));
  // Unused elements get no entry, but their numbers stay reserved: b is 4 and not 2.
  EXPECT_EQ(c.symbolMaps.resourceMap, (std::map<int32_t, int32_t>{{0, 0}, {3, 3}, {4, 4}}));

  LinkCompiler many(kStageFragment);
  // Three-digit keys make the map's name order the same as the number order; with "s9" and "s10"
  // it would not be.
  for (int i = 0; i < 33; ++i) many.symbolTables.samplerSymbols["s" + std::to_string(100 + i)] = many.Symbol("s", i, 14);
  std::vector<GLCompiler*> one = {&many};
  EXPECT_FALSE(NumberSamplers(linker, one));
  // The linker is the one used above, so a single failure also shows that the first numbering left
  // none.
  ASSERT_EQ(linker.failures.size(), 1u);
  EXPECT_NE(linker.failures[0].find("33 sampler resources"), std::string::npos);
}

TEST(Consolidation, ImagesFollowTheColourOutputsAndKeepTheirNumbersAcrossStages) {
  LinkCompiler vertex(kStageVertex), fragment(kStageFragment);
  // The image i has register 0 in the vertex stage and 1 in the fragment stage, so the two can be
  // matched by name but not by register.
  vertex.symbolTables.imageSymbols["i"] = vertex.Symbol("i", 0, 70);
  fragment.symbolTables.imageSymbols["h"] = fragment.Symbol("h", 0, 70);
  fragment.symbolTables.imageSymbols["i"] = fragment.Symbol("i", 1, 70);
  FakeLinker linker;
  std::vector<GLCompiler*> stages = {&vertex, &fragment};
  // Two colour outputs take numbers 0 and 1, so the first image gets 2.
  EXPECT_TRUE(NumberImages(linker, stages, 2));
  EXPECT_EQ(vertex.symbolMaps.uavMap, (std::map<int32_t, int32_t>{{0, 2}}));
  // h is new (3); i takes the vertex stage's final number, not its register.
  EXPECT_EQ(fragment.symbolMaps.uavMap, (std::map<int32_t, int32_t>{{0, 3}, {1, 2}}));

  LinkCompiler wide(kStageFragment);
  // Seventeen images need numbers 0 to 16, one more than the four-bit field of the declaration can
  // hold.
  for (int i = 0; i < 17; ++i) wide.symbolTables.imageSymbols["m" + std::to_string(10 + i)] = wide.Symbol("m", i, 70);
  std::vector<GLCompiler*> one = {&wide};
  EXPECT_FALSE(NumberImages(linker, one, 0));
}

// ---- literal packing

// A program of literal declarations and one mov per read, ready to pack.
struct PackCase {
  // Starts with the language and version words, as an assembled program does.
  std::vector<uint32_t> program = {1, 0x200};
  std::vector<LiteralRecord> literals;
  std::vector<OperandPosition> reads;

  void Declare(uint32_t type, uint32_t reg, std::array<uint32_t, 4> values) {
    program.push_back(kIlOpDclLiteral);
    // The record must be made between the two pushes: with the opcode already in and the register
    // token still to come, program.size() is the index of that token, which `position` has to
    // hold.
    literals.push_back({type, reg, values, program.size(), {}});
    program.push_back(Reg(type, reg));
    program.insert(program.end(), values.begin(), values.end());
  }
  // A read with one selector in all four places (4: none, the whole vector).
  void Read(uint32_t type, uint32_t reg, uint32_t selector = 4) {
    program.insert(program.end(), {kMov, Reg(kTemp, 1)});
    // Taken once the move and its destination are in, so it is the index of the source operand.
    const size_t token = program.size();
    if (selector == 4) {
      program.push_back(Reg(type, reg));
      // Modifier position 0 means there is none. Index 0 holds the language word, so it cannot be
      // confused with a real position.
      reads.push_back({token, 0});
    } else {
      program.push_back(Reg(type, reg) | il::kIlModifierFollows);
      // Repeats the selector in four nibbles: 1 gives 0x1111, which reads yyyy.
      program.push_back(selector * 0x1111u);
      reads.push_back({token, token + 1});
    }
  }
};

TEST(LiteralPacking, ComponentsGatherAndEqualVectorsShareOneLiteral) {
  {
    // The reads take x of literal 0 and y of literal 1, and both are 1, so a single component
    // serves the two. The 2 in literal 1 is not read and disappears.
    PackCase p;
    p.Declare(kIlRegLiteral, 0, {1, 0, 0, 0});
    p.Declare(kIlRegLiteral, 1, {2, 1, 0, 0});
    p.Read(kIlRegLiteral, 0, 0);
    p.Read(kIlRegLiteral, 1, 1);
    // One declaration is saved: the opcode, the register token and four values make six words.
    EXPECT_EQ(PackLiterals(p.program, p.literals, p.reads), 6);
    // Both operands now name literal 0 with selector 0, so the second read changes its register
    // and its modifier word.
    EXPECT_EQ(p.program, (std::vector<uint32_t>{1, 0x200, kIlOpDclLiteral, Reg(kIlRegLiteral, 0), 1, 0, 0, 0,
                                                kMov, Reg(kTemp, 1), Reg(kIlRegLiteral, 0) | il::kIlModifierFollows, 0,
                                                kMov, Reg(kTemp, 1), Reg(kIlRegLiteral, 0) | il::kIlModifierFollows, 0}));
  }
  {
    // Read without a modifier, a literal is kept as a whole vector, and equal vectors share the
    // first register, 4.
    PackCase p;
    p.Declare(kIlRegLiteral, 4, {7, 8, 9, 10});
    p.Declare(kIlRegLiteral, 5, {7, 8, 9, 10});
    p.Read(kIlRegLiteral, 4);
    p.Read(kIlRegLiteral, 5);
    EXPECT_EQ(PackLiterals(p.program, p.literals, p.reads), 6);
    // A read here is three words long, so the two operands are the last word and the fourth from
    // the end.
    EXPECT_EQ(p.program[p.program.size() - 1], Reg(kIlRegLiteral, 4));
    EXPECT_EQ(p.program[p.program.size() - 4], Reg(kIlRegLiteral, 4));
  }
}

TEST(LiteralPacking, NothingGainedOrAForeignDeclarationLeavesTheProgram) {
  struct Row {
    const char* what;
    std::vector<std::pair<uint32_t, std::array<uint32_t, 4>>> declarations;
  } rows[] = {
      {"distinct whole vectors", {{kIlRegLiteral, {1, 2, 3, 4}}, {kIlRegLiteral, {5, 6, 7, 8}}}},
      {"another register type", {{kIlRegLiteral, {1, 0, 0, 0}}, {kTemp, {1, 0, 0, 0}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PackCase p;
    // Registers are numbered in the order of the declarations, so read r below finds the type of
    // declaration r.
    uint32_t reg = 0;
    for (const auto& [type, values] : row.declarations) p.Declare(type, reg++, values);
    for (uint32_t r = 0; r < reg; ++r) p.Read(row.declarations[r].first, r);
    // Packing has to be all or nothing: when it answers 0, not a single word may differ.
    const std::vector<uint32_t> before = p.program;
    EXPECT_EQ(PackLiterals(p.program, p.literals, p.reads), 0);
    EXPECT_EQ(p.program, before);
  }
}

TEST(LiteralPacking, ManyLiteralsPackInOnePass) {
  PackCase p;
  constexpr uint32_t kLiterals = 5000;
  // The x values repeat after 1000, and four go into one literal, so 5000 declarations shrink to
  // 250.
  for (uint32_t i = 0; i < kLiterals; ++i) p.Declare(kIlRegLiteral, i, {i % 1000, 0, 0, 0});
  for (uint32_t i = 0; i < 3 * kLiterals; ++i) p.Read(kIlRegLiteral, i % kLiterals, 0);
  // 4750 declarations of six words are saved, 28500 words in all. The 15000 reads make the cost of
  // rewriting operands noticeable if it grows with the number of literals.
  EXPECT_EQ(PackLiterals(p.program, p.literals, p.reads), static_cast<int32_t>((kLiterals - 250) * 6));
}

// ---- pruning

TEST(Pruning, SymbolsOnlyUnreachedFunctionsUseLeaveTheMaps) {
  // Main is function 0 and "unused" is function 1; the use sets below are keyed by these
  // positions.
  LinkCompiler c(kStageFragment);
  c.AddMain({});
  c.Add("unused(", {kFunc, 0, IlOp("endfunc")});
  c.callGraph.callOrder.pop_back();  // never called
  auto symbol = [&](GLCompiler::SymbolMap& map, const char* name, std::map<int32_t, int32_t> users) {
    GLSymbol* s = c.Symbol(name, 0);
    // Pruning looks at the keys of the use set and not at their values.
    s->functionSet = std::move(users);
    map[name] = s;
  };
  symbol(c.symbolTables.uniformSymbols, "both", {{0, 1}, {1, 1}});
  symbol(c.symbolTables.uniformSymbols, "only_unused", {{1, 1}});
  symbol(c.symbolTables.uniformSymbols, "nobody", {});
  symbol(c.symbolTables.samplerSymbols, "s", {{1, 1}});
  symbol(c.symbolTables.inputSymbols, "in", {{0, 1}});
  PruneUnreachedSymbols(c);
  auto names = [](const GLCompiler::SymbolMap& map) {
    std::vector<std::string> out;
    for (const auto& [name, s] : map) out.push_back(name);
    return out;
  };
  // "both" stays because main is among its users. "nobody" goes as well, since an empty use set
  // holds no reached function.
  EXPECT_EQ(names(c.symbolTables.uniformSymbols), std::vector<std::string>{"both"});
  EXPECT_TRUE(c.symbolTables.samplerSymbols.empty());
  EXPECT_EQ(names(c.symbolTables.inputSymbols), std::vector<std::string>{"in"});
}

// A uniform array that an unreached function also reads keeps the elements
// the reached functions' largest recorded count covers; a reached user
// without a recorded count read it whole; a list of the right length stays.
// Reset restores the list.
TEST(Pruning, UniformArraysAlsoReadByUnreachedFunctionsAreRecounted) {
  // `used` is the list before pruning and `after` the one expected. In the first row main's count
  // is 3 and the list has two entries, so it becomes 0, 1, 2. With a count of 2 the length already
  // agrees and {1, 6} stays as it is. Without a count for main the declared size of 8 is taken.
  const struct {
    const char* what;
    int32_t kind;
    std::vector<int32_t> used;
    std::map<int32_t, int32_t> users;
    std::map<int32_t, int32_t> extents;  // function -> element count
    std::vector<int32_t> after;
  } rows[] = {
      {"main reads 2, unused 6", kSymFloatConstant, {2, 6}, {{0, 1}, {1, 1}}, {{0, 3}, {1, 7}}, {0, 1, 2}},
      {"a constant buffer too", kSymConstantBuffer, {2, 6}, {{0, 1}, {1, 1}}, {{0, 3}, {1, 7}}, {0, 1, 2}},
      {"length already n", kSymFloatConstant, {1, 6}, {{0, 1}, {1, 1}}, {{0, 2}, {1, 7}}, {1, 6}},
      {"main reads it whole", kSymFloatConstant, {2, 6}, {{0, 1}, {1, 1}}, {{1, 7}}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"no unreached reader", kSymFloatConstant, {2, 6}, {{0, 1}}, {{0, 7}}, {2, 6}},
      {"not a uniform", kSymUniformBlock, {2, 6}, {{0, 1}, {1, 1}}, {{0, 3}, {1, 7}}, {2, 6}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LinkCompiler c(kStageFragment);
    c.AddMain({});
    c.Add("unused(", {kFunc, 0, IlOp("endfunc")});
    c.callGraph.callOrder.pop_back();  // never called
    GLSymbol* u = c.Symbol("u", 0, kShapeVec4, true, 8);
    u->kind = row.kind;
    u->functionSet = row.users;
    for (int32_t k : row.used) u->MarkElementUsed(k);
    // Recorded per function, so the 7 elements that "unused" reads must not influence main's 3.
    for (const auto& [function, count] : row.extents) u->RecordElementExtent(function, count);
    c.symbolTables.uniformSymbols["u"] = u;
    PruneUnreachedSymbols(c);
    // Main uses the array in each row, so it has to stay in the map whatever happens to its
    // elements.
    ASSERT_EQ(c.symbolTables.uniformSymbols.count("u"), 1u);
    EXPECT_EQ(u->GetUsedElements(), row.after);
    // Reset runs the undo step that pruning left in the compiler. Without it a second link would
    // start from the shortened list.
    c.Reset();
    EXPECT_EQ(u->GetUsedElements(), row.used);
  }
}

// A stage-interface block no reached function uses as a whole keeps the
// members reached functions use; a named uniform-block member only an
// unreached function reads leaves the block's member names too.
TEST(Pruning, BlockMembersOnlyUnreachedFunctionsUseLeaveTheirBlocks) {
  LinkCompiler c(kStageVertex);
  c.AddMain({});
  c.Add("unused(", {kFunc, 0, IlOp("endfunc")});
  c.callGraph.callOrder.pop_back();
  // Makes an output block whose own use set is empty, so pruning has to decide by its members. The
  // returned list is shared with the symbol, which lets the test look at it afterwards.
  auto block = [&](const char* name, std::vector<std::pair<const char*, std::map<int32_t, int32_t>>> members) {
    GLSymbol* b = NewGLSymbol(false, true);
    c.AdoptSymbol(b);
    b->name = name;
    b->kind = kSymOutput;
    b->typeDesc.basicKind = glsl::kTypeInterfaceBlock;
    auto list = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
    for (auto& [member, users] : members) {
      _ShInterfaceMemberInfo* m = list->AppendNew();
      m->name = member;
      m->functionSet = users;
    }
    b->SetBlockMemberInfo(list);
    c.symbolTables.outputSymbols[name] = b;
    return list;
  };
  const auto kept = block("Kept", {{"a", {{0, 1}}}, {"b", {{1, 1}}}, {"c", {{0, 1}, {1, 1}}}});
  block("Gone", {{"d", {{1, 1}}}});
  MarkOutputBlockMembersUsed(c);
  // Marking sets the flag on b too, yet b is pruned below: members are kept by their use sets and
  // not by this flag.
  EXPECT_EQ(kept->At(1)->used, 1);
  GLSymbol* member = c.Symbol("m", 0);
  member->kind = kSymUniformBlock;
  // A full name marks the uniform as a member of a named block, and that is what makes pruning
  // take "m" out of blockMemberNames as well.
  member->fullName = "Named";
  member->functionSet = {{1, 1}};
  c.symbolTables.uniformSymbols["m"] = member;
  c.symbolTables.blockMemberNames = {"m"};

  PruneUnreachedSymbols(c);
  ASSERT_EQ(c.symbolTables.outputSymbols.count("Kept"), 1u);
  // Its one member is used by function 1 alone, so no member remains and the block leaves the map.
  EXPECT_EQ(c.symbolTables.outputSymbols.count("Gone"), 0u);
  ASSERT_EQ(kept->Size(), 2u);
  EXPECT_EQ(kept->At(0)->name, "a");
  EXPECT_EQ(kept->At(1)->name, "c");
  // A kept member also forgets its unreached users: c was used by functions 0 and 1 and keeps 0.
  EXPECT_EQ(kept->At(1)->functionSet, (std::map<int32_t, int32_t>{{0, 1}}));
  EXPECT_TRUE(c.symbolTables.uniformSymbols.empty());
  EXPECT_TRUE(c.symbolTables.blockMemberNames.empty());
}

// ---- fragment outputs

struct OutputSpec {
  // One fragment output of a row. The values left at -1 are written to the symbol as "not given",
  // so a row states just what matters to it.
  const char* name;
  int32_t location = -1;  // explicit layout values, -1: none
  int32_t index = -1;
  int32_t largestUsed = -1;  // an array when not -1
};

TEST(FragmentOutputs, LocationsFromBindingsLayoutsAndTheNextFreeOne) {
  // With 8 draw buffers, index 1 at location 0 goes to 1, or to 0 + 8 / 2 = 4 when dual sources
  // are placed high. In the array row element 2 is used, so the array takes 0 to 2 and b gets 3.
  // The mask has bits 2 and 3, which is 0xC. An unbound output gives way to an explicit one, so a
  // moves to 1 when b asks for 0.
  struct Row {
    const char* what;
    std::vector<OutputSpec> outputs;
    std::map<std::string, FragmentOutputBinding> bindings;
    bool dualSourcePlacement;
    int expectedDiag;  // 0: passes
    std::vector<int32_t> locations;  // in name order
    int32_t count;
    uint32_t mask;
  } rows[] = {
      {"two unbound", {{"a"}, {"b"}}, {}, false, 0, {0, 1}, 2, 0x3},
      {"bound to 7", {{"a"}}, {{"a", {7, 0}}}, false, 0, {7}, 0, 0x80},
      {"bound to 8", {{"a"}}, {{"a", {8, 0}}}, false, 268, {}, 0, 0},
      {"index 1 at 0", {{"a", 0, 1}}, {}, false, 0, {1}, 0, 0x2},
      {"index 1 at 0, placed high", {{"a", 0, 1}}, {}, true, 0, {4}, 0, 0x10},
      {"index 1 at 1", {{"a", 1, 1}}, {}, false, 352, {}, 0, 0},
      {"one pair twice", {{"a"}, {"b"}}, {{"a", {2, 0}}, {"b", {2, 0}}}, false, 269, {}, 0, 0},
      {"array first", {{"a", -1, -1, 2}, {"b"}}, {}, false, 0, {0, 3}, 4, 0xC},
      // An explicit location is avoided by the unbound output after it.
      {"explicit location", {{"a"}, {"b", 0}}, {}, false, 0, {1, 0}, 2, 0x3},
      {"explicit location twice", {{"a", 3}, {"b", 3}}, {}, false, 269, {}, 0, 0},
      {"explicit location too high", {{"a", 9}}, {}, false, 268, {}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LinkCompiler c(kStageFragment);
    // Registers count up in the order of the outputs, which the rows list by name, so register k
    // belongs to the k-th entry of the colour list.
    int32_t reg = 0;
    for (const OutputSpec& o : row.outputs) {
      GLSymbol* s = c.Symbol(o.name, reg++, kShapeVec4, o.largestUsed >= 0, 4);
      s->kind = kSymOutput;
      s->layoutWords = {o.location, o.index};
      if (o.largestUsed >= 0) s->MarkElementUsed(o.largestUsed);
      c.symbolTables.outputSymbols[o.name] = s;
    }
    FragmentOutputSettings settings;
    settings.bindings = row.bindings;
    settings.dualSourcePlacement = row.dualSourcePlacement;
    ColourOutputs colours;
    const bool ok = CheckFragmentOutputs(c, settings, colours);
    EXPECT_EQ(ok, row.expectedDiag == 0) << c.messages.InfoLog();
    // These errors go to the compiler's own message log and not to a linker, so the test looks
    // there for the formatted diagnostic.
    if (row.expectedDiag != 0) {
      EXPECT_NE(c.messages.InfoLog().find(glsl::FormatDiagnostic(row.expectedDiag)), std::string::npos)
          << c.messages.InfoLog();
      continue;
    }
    std::vector<int32_t> locations;
    for (const ColourOutput& o : colours.list) locations.push_back(o.location);
    EXPECT_EQ(locations, row.locations);
    EXPECT_EQ(colours.mask, row.mask);
    // A count of 0 in a row means the count is not checked, as in the row bound to 7.
    if (row.count != 0) {
      EXPECT_EQ(colours.count, row.count);
    }
    // The register map has to agree with the colour list, since code generation and state setup
    // read the two separately.
    for (size_t k = 0; k < colours.list.size(); ++k)
      EXPECT_EQ(c.symbolMaps.outputRegisterMap[static_cast<int32_t>(k)], row.locations[k]);
  }
}

TEST(FragmentOutputs, ColourBuiltInsAreNotMixed) {
  // Codes 1 and 2 are the two built-in colour outputs, and 0 is an output of the program's own.
  // Two different built-ins give 266; a built-in beside a user output gives 267.
  struct Row {
    std::vector<std::pair<const char*, int32_t>> outputs;  // name, built-in code
    int expected;
  } rows[] = {{{{"gl_FragColor", 1}, {"gl_FragData", 2}}, 266}, {{{"gl_FragColor", 1}, {"mine", 0}}, 267}};
  for (const Row& row : rows) {
    LinkCompiler c(kStageFragment);
    for (const auto& [name, code] : row.outputs) {
      GLSymbol* s = c.Symbol(name, 0);
      s->kind = kSymOutput;
      s->semanticCode = code;
      c.symbolTables.outputSymbols[name] = s;
    }
    ColourOutputs colours;
    EXPECT_FALSE(CheckFragmentOutputs(c, {}, colours));
    EXPECT_NE(c.messages.InfoLog().find(glsl::FormatDiagnostic(row.expected)), std::string::npos);
  }
}

// ---- uniform information

TEST(UniformInfo, RecordsSortedByNameWithEachStagesPlace) {
  LinkCompiler vertex(kStageVertex), fragment(kStageFragment);
  // The three names share one declared register, because this part is about the order of the
  // records and not about their places.
  for (const char* name : {"b", "a2", "a"}) fragment.symbolTables.uniformSymbols[name] = fragment.Symbol(name, 0x8000);
  fragment.symbolMaps.patchRegisterMap[0x8000] = 7;
  GLSymbol* v = vertex.Symbol("v", 0x8001, kShapeVec4, true, 4);
  // Elements 0 and 2 are used, so records go up to the largest used element: three of them,
  // although four are declared.
  v->MarkElementUsed(0);
  v->MarkElementUsed(2);
  vertex.symbolTables.uniformSymbols["v"] = v;
  vertex.symbolMaps.patchRegisterMap[0x8001] = 3;
  FakeLinker linker;
  std::vector<GLCompiler*> stages = {&vertex, &fragment};
  BuildUniformInfo(linker, stages);
  std::vector<std::string> names;
  for (const auto& r : linker.infos) names.push_back(r->name);
  // The vertex stage is handed in first, yet its v comes last, so the sorting covers the records
  // of both stages together.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a2", "b", "v[0]", "v[1]", "v[2]"}));
  const ShUniformInfo& a = *linker.infos[0];
  EXPECT_EQ(a.stages[kStageFragment].location, 7);
  EXPECT_EQ(a.stages[kStageFragment].bufferIndex, 0);
  // A stage without the uniform reads -1 in both fields, which differs from a uniform placed at 0.
  for (int32_t j : {0, 1, 3, 4, 5}) {
    EXPECT_EQ(a.stages[static_cast<size_t>(j)].location, -1);
    EXPECT_EQ(a.stages[static_cast<size_t>(j)].bufferIndex, -1);
  }
  // Each element's mask is the array's mask shifted down by its index: elements 0 and 2 give 5,
  // then 5 >> 1 = 2 and 5 >> 2 = 1.
  const uint32_t masks[] = {5, 2, 1};
  for (int k = 0; k < 3; ++k) {
    const ShUniformInfo& e = *linker.infos[static_cast<size_t>(3 + k)];
    EXPECT_EQ(e.arraySize, 3);
    EXPECT_EQ(e.declaredSize, 4);
    EXPECT_EQ(e.usedMask, masks[k]);
    // v is placed at 3, so its elements are at 3, 4 and 5.
    EXPECT_EQ(e.stages[kStageVertex].location, 3 + k);
    EXPECT_EQ(e.baseName, "v");
  }
}

// Elements from 31 on mark no bit of the used mask: element 32 is not
// element 0.
TEST(UniformInfo, UsedMasksHoldOnlyElementsBelow31) {
  LinkCompiler c(kStageVertex);
  GLSymbol* v = c.Symbol("v", 0x8001, kShapeVec4, true, 40);
  // A shift by 32 could wrap round to bit 0 and make the mask 3; the 2 expected below shows that
  // element 1 alone is marked.
  v->MarkElementUsed(32);
  v->MarkElementUsed(1);
  c.symbolTables.uniformSymbols["v"] = v;
  c.symbolMaps.patchRegisterMap[0x8001] = 0;
  FakeLinker linker;
  std::vector<GLCompiler*> stages = {&c};
  BuildUniformInfo(linker, stages);
  // Element 32 still counts for the size, so there are 33 records, 0 to 32.
  ASSERT_EQ(linker.infos.size(), 33u);
  EXPECT_EQ(linker.infos[0]->name, "v[0]");
  EXPECT_EQ(linker.infos[0]->usedMask, 2u);
  EXPECT_EQ(linker.infos[1]->usedMask, 1u);
}

TEST(UniformInfo, DefaultsKeepTheirBitsAndBoolsAreIntegers) {
  LinkCompiler c(kStageFragment);
  GLSymbol* b = c.Symbol("flag", 0x8000, kShapeScalar);
  b->typeDesc.basicKind = glsl::kTypeBool;
  // A true bool has to become the integer word 1 and not the bits of 1.0f.
  b->constantValues = {glsl::TConstValue::Bool(true)};
  int32_t count = 0;
  EXPECT_EQ(GetSymbolDefaultValues(*b, count), std::vector<uint32_t>{1});
  EXPECT_EQ(count, 1);
  GLSymbol* g = c.Symbol("gl_Thing", 0x8001, kShapeScalar);
  g->constantValues = {glsl::TConstValue::Float(1.0f)};
  // The "gl_" name alone keeps the 1.0 from being given as a default.
  EXPECT_TRUE(GetSymbolDefaultValues(*g, count).empty());
}

// A double component of a structure's initializer takes two words, in the
// member's record and in each element's slice of a structure array.
TEST(UniformInfo, DoubleMembersOfStructureInitializersTakeTwoWords) {
  LinkCompiler c(kStageFragment);
  // Elements of two members, a double first and then a float. With the double first, the float's
  // place depends on the double's length.
  std::unique_ptr<GLSymbol> s(NewGLSymbol(true, true));
  s->name = "s";
  s->registerNumber = 0x8000;
  s->typeDesc.basicKind = glsl::kTypeStruct;
  s->typeDesc.shape = kShapeStruct;
  s->typeDesc.arraySize = 2;
  s->typeDesc.memberRegisters = 2;
  auto members = SharedRef<RefCountedVecUniformInfo>::Make();
  for (const auto& [name, kind] : {std::pair{".d", glsl::kTypeDouble}, std::pair{".f", glsl::kTypeFloat}}) {
    ShUniformInfo* m = members->AppendNew();
    m->name = name;
    m->basicKind = kind;
    m->shape = kShapeScalar;
    m->used = 1;
  }
  s->SetMemberInfo(members);
  // Values run element by element. Each element has two values but three words, so the second
  // element's words begin at 3; counting one word for each value would begin them at 2.
  s->constantValues = {glsl::TConstValue::Double(1.5), glsl::TConstValue::Float(2.0f),
                       glsl::TConstValue::Double(-3.25), glsl::TConstValue::Float(4.0f)};
  c.symbolTables.uniformSymbols["s"] = s.get();
  c.symbolMaps.patchRegisterMap[0x8000] = 0;
  FakeLinker linker;
  std::vector<GLCompiler*> stages = {&c};
  BuildUniformInfo(linker, stages);
  // Defaults are stored as floats but may hold half of a double. Comparing bits avoids trouble
  // with halves that read as NaN, which is not equal to itself.
  auto words = [](const std::vector<float>& values) {
    std::vector<uint32_t> out(values.size());
    if (!out.empty()) std::memcpy(out.data(), values.data(), out.size() * sizeof(uint32_t));
    return out;
  };
  auto doubleWords = [](double d) {
    uint32_t w[2];
    std::memcpy(w, &d, sizeof d);
    return std::vector<uint32_t>{w[0], w[1]};
  };
  auto floatWords = [](float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof f);
    return std::vector<uint32_t>{w};
  };
  const std::map<std::string, std::vector<uint32_t>> expected = {
      {"s[0].d", doubleWords(1.5)}, {"s[0].f", floatWords(2.0f)},
      {"s[1].d", doubleWords(-3.25)}, {"s[1].f", floatWords(4.0f)}};
  // Collected by name, so the comparison also shows that no further records were made.
  std::map<std::string, std::vector<uint32_t>> got;
  for (const auto& r : linker.infos) got[r->name] = words(r->defaultValues);
  EXPECT_EQ(got, expected);
}

TEST(UniformInfo, GLTypesOfShapes) {
  // The expected values are OpenGL type enumerants: a float of shape 3 is 0x8B52, GL_FLOAT_VEC4.
  // An int of the matrix shape 6 gives 0x8B5C, GL_FLOAT_MAT4, as there are no integer matrix
  // types. A float of shape 14 gives 0x1404, GL_INT.
  struct Row {
    int32_t kind, shape;
    uint32_t type;
  } rows[] = {{glsl::kTypeFloat, 0, 0x1406}, {glsl::kTypeFloat, 3, 0x8B52}, {glsl::kTypeInt, 1, 0x8B53},
              {glsl::kTypeBool, 0, 0x8B56}, {glsl::kTypeUInt, 2, 0x8DC7}, {glsl::kTypeDouble, 6, 0x8F48},
              {glsl::kTypeInt, 6, 0x8B5C},  {glsl::kTypeFloat, 12, 0x8B6A}, {glsl::kTypeFloat, 14, 0x1404}};
  for (const Row& row : rows) {
    SCLTypeDesc d;
    d.basicKind = row.kind;
    d.shape = row.shape;
    EXPECT_EQ(GetGLTypeEnumForShape(d), row.type) << row.kind << " " << row.shape;
  }
}

}  // namespace
}  // namespace orv::SCL

// Structured IL control flow through the whole hardware compile on the Kivo
// chips: loops with breaks and continues, the if forms, switches, counted
// loops and static ifs become the machine's structured control-flow words.
// The IR validator runs after every step; the code the record hands over
// disassembles with the issue-rule checks and no error line, and the
// statistics analyzer accepts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/chip_select.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_validate.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"
#include "sc/driver/tests/product_compile_checks.h"

namespace orv::sc::testing {
namespace {

struct Result {
  int32_t status = -1;
  int32_t internalStatus = 0;
  std::vector<std::string> reports;  // validator findings, by step
  std::vector<uint8_t> code;
  std::string text;  // the hardware disassembly
  std::vector<SCLiteralEntry> intLiterals;  // the integer literal list the client loads
};

Result CompileText(const std::string& text, int chipId) {
  Result out;
  const tamsel::test::Assembled il = tamsel::test::Assemble(text);
  EXPECT_EQ(il.result, 1) << il.error << "\n" << text;
  ChipRecord record;
  TrackingClient client;
  SCHandle* handle = CreateChipCompiler(chipId, client, record);
  if (!handle) return out;
  SetProductDriverObserver(&ValidateEveryStep, &out.reports);
  SCCompileInput input{};
  input.program = il.words.data();
  input.programWord = static_cast<uint32_t>(il.words.size());
  auto output = std::make_unique<SCCompileOutput>();
  std::vector<SCLiteralEntry> lists[3];
  for (int k = 0; k < 3; ++k) {
    lists[k].resize(64);
    output->lists[k] = lists[k].data();
    output->listCapacity[k] = 64;
  }
  out.status = SCCompileShader(handle, &input, output.get());
  lists[kLiteralInt].resize(std::min<uint32_t>(output->listCount[kLiteralInt], 64));
  out.intLiterals = lists[kLiteralInt];
  SetProductDriverObserver(nullptr, nullptr);
  out.internalStatus = handle->compiler->status;
  if (output->code) out.code.assign(output->code, output->code + output->codeBytes);
  client.record.release(client.record.userData, output->code);
  client.record.release(client.record.userData, output->copyShaderCode);
  EXPECT_EQ(SCDestroyCompiler(handle), 0);
  if (out.code.empty()) return out;

  const uint32_t stage = text.rfind("il_vs", 0) == 0 ? 0 : 1;
  CheckStageCode(out.code, stage, chipId, record, out.text);
  return out;
}

Result CompilePixel(const std::string& body, int chipId) {
  return CompileText("il_ps_2_0\n"
                     "dcl_input_generic_interp(linear) v0\n"
                     "dcl_output_generic o0\n"
                     "dcl_literal l0, 0, 1, 4, 2\n"
                     "dcl_literal l1, 0.0, 1.0, 4.0, 2.0\n"
                     // Counts past the unroller's trip-count limit: such loops stay.
                     "dcl_literal l2, 300, 301, 0, 0\n"
                     "mov r0, v0\n"
                     "mov r1, l0\n" +
                         body + "mov o0, r0\nend\n",
                     chipId);
}

bool HasErrorLine(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return lower.find("error") != std::string::npos;
}

std::size_t Occurrences(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// A compile that ran every step with valid IR into code that disassembles
// cleanly to one end of program.
void ExpectCleanCode(const Result& r) {
  ASSERT_EQ(r.status, 0) << "compiler status " << r.internalStatus;
  for (const std::string& report : r.reports) ADD_FAILURE() << report;
  ASSERT_FALSE(r.code.empty());
  EXPECT_FALSE(HasErrorLine(r.text)) << r.text;
  EXPECT_EQ(Occurrences(r.text, "END_OF_PROGRAM"), 1u) << r.text;
}

struct FlowCase {
  const char* name;
  const char* body;
  // Control-flow words the code must hold, each with how often it occurs.
  std::vector<std::pair<const char*, std::size_t>> words;
};

const FlowCase kCases[] = {
    {"while loop left by a conditional break",
     "ftoi r6.x, v0.x\nwhileloop\nilt r2.x, r1.x, r6.x\nbreak_logicalz r2.x\nadd r0, r0, v0\n"
     "iadd r1.x, r1.x, l0.y\nendloop\n",
     {{"LOOP_DX10", 1}, {"ALU_BREAK", 1}, {"ENDLOOP", 1}}},
    // The counter's bound is a literal: the loop counts, its test goes.
    {"while loop on a literal bound",
     "whileloop\nilt r2.x, r1.x, l2.x\nbreak_logicalz r2.x\nadd r0, r0, v0\niadd r1.x, r1.x, l0.y\nendloop\n",
     {{"LOOP_AL", 1}, {"ALU_BREAK", 0}, {"ENDLOOP", 1}}},
    // Down from 300 by a negated literal (copied into the round): it counts.
    {"while loop counting down by a negated literal",
     "mov r1.x, l2.x\nwhileloop\nilt r2.x, l0.x, r1.x\nbreak_logicalz r2.x\nadd r0, r0, v0\n"
     "iadd r1.x, r1.x, l0.y_neg(xyzw)\nendloop\n",
     {{"LOOP_AL", 1}, {"ALU_BREAK", 0}, {"ENDLOOP", 1}}},
    {"continue and break inside ifs of a loop",
     "whileloop\nige r2.x, r1.x, l0.z\nbreak_logicalnz r2.x\nif_logicalnz r2.x\nadd r0, r0, v0\nelse\n"
     "ieq r3.x, r1.x, l0.w\nif_logicalz r3.x\ncontinue\nendif\nmul r0, r0, v0\nendif\n"
     "iadd r1.x, r1.x, l0.y\nendloop\n",
     // The continue inside the ifs becomes a flag: the rest of the body runs under an if on it.
     // Ifs kept as branches jump over a part no pixel takes.
     {{"LOOP_DX10", 1}, {"CONTINUE", 0}, {"ELSE POP_CNT", 2}, {"ENDLOOP", 1}}},
    {"break from the then part of an if",
     "whileloop\nadd r0, r0, v0\nlt r2.x, l1.w, r0.x\nif_logicalnz r2.x\nbreak\nendif\nendloop\n",
     {{"LOOP_DX10", 1}, {"ENDLOOP", 1}}},
    {"relational break and continue",
     "whileloop\nadd r0, r0, v0\nbreakc_relop(lt) l1.w, r0.x\ncontinuec_relop(gt) r0.y, l1.z\n"
     "mul r0, r0, v0\nendloop\n",
     {{"LOOP_DX10", 1}, {"ALU_BREAK", 1}, {"CONTINUE", 0}, {"ENDLOOP", 1}}},
    {"four conditional breaks become flags",
     "whileloop\nadd r0, r0, v0\nbreakc_relop(lt) l1.w, r0.x\nbreakc_relop(lt) l1.w, r0.y\n"
     "breakc_relop(lt) l1.w, r0.z\nbreakc_relop(lt) l1.w, r0.w\nmul r0, r0, v0\nendloop\n",
     {{"LOOP_DX10", 1}, {"ALU_BREAK", 1}, {"ENDLOOP", 1}}},
    {"nested loops",
     "whileloop\nige r2.x, r1.x, l2.x\nbreak_logicalnz r2.x\nmov r4, l0.x\nwhileloop\nige r5.x, r4.x, l2.y\n"
     "break_logicalnz r5.x\nadd r0, r0, v0\niadd r4.x, r4.x, l0.y\nendloop\niadd r1.x, r1.x, l0.y\nendloop\n",
     {{"LOOP_AL", 2}, {"ENDLOOP", 2}}},
    {"continue at the loop's top level does nothing",
     "whileloop\nadd r0, r0, v0\nlt r2.x, l1.w, r0.x\nbreak_logicalnz r2.x\ncontinue\nendloop\n",
     {{"LOOP_DX10", 1}, {"ENDLOOP", 1}}},
    {"counted loop on an integer constant", "loop i0\nadd r0, r0, v0\nendloop\n",
     {{"LOOP_AL i0", 1}, {"ENDLOOP i0", 1}}},
    {"repeat loop", "loop_rep i1\nadd r0, r0, v0\nendloop\n", {{"LOOP_NO_AL i1", 1}, {"ENDLOOP i1", 1}}},
    {"ifnz of a temporary", "ifnz r0.y\nadd r0, r0, v0\nendif\n", {{"ALU_PUSH_BEFORE", 1}, {"ALU_POP_AFTER", 1}}},
    {"ifnz of a boolean constant", "ifnz b0\nadd r0, r0, v0\nendif\n", {{"CJUMP", 1}}},
    {"relational if with an else part", "ifc_relop(lt) r0.x, v0.y\nadd r0, r0, v0\nelse\nmul r0, r0, v0\nendif\n",
     {{"ALU_PUSH_BEFORE", 1}, {"JUMP", 1}, {"ELSE POP_CNT", 1}, {"ALU_POP_AFTER", 1}}},
    {"switch of two cases and a default",
     "ftoi r6.x, v0.x\nswitch r6.x\ncase 0\nadd r0, r0, v0\nbreak\ncase 1\nmul r0, r0, v0\nbreak\n"
     "default\nmov r0, l1\nbreak\nendswitch\n",
     {{"ALU_PUSH_BEFORE", 2}, {"ELSE POP_CNT", 2}}},
    {"switch inside a loop",
     "whileloop\nftoi r6.x, r0.x\nswitch r6.x\ncase 0\nadd r0, r0, v0\nbreak\ncase 3\nbreak\ndefault\n"
     "mul r0, r0, v0\nbreak\nendswitch\nlt r2.x, l1.w, r0.x\nbreak_logicalnz r2.x\nendloop\n",
     {{"LOOP_DX10", 1}, {"ALU_BREAK", 1}, {"ENDLOOP", 1}}},
    // `if (!b && false)` as the front end gives it: the inner if on a
    // literal false goes, the outer if is left empty and goes too, and the
    // blocks around it merge (a removed block stayed in a dominator list).
    {"if on a literal false inside an if, its flag deciding a later if",
     "mov r3.x___, l0.x\nieq r4.x, r1.x, l0.x\nif_logicalnz r4.x\nif_logicalnz l0.x\nmov r3.x___, l0.y\n"
     "endif\nendif\nif_logicalnz r3.x\nmov r0, l1\nelse\nmul r0, r0, v0\nendif\n",
     {}},
    {"loop bound read from a constant buffer",
     "dcl_cb cb0[2]\nwhileloop\nilt r2.x, r1.x, cb0[1].x\nbreak_logicalz r2.x\nmul r0, r0, cb0[0]\n"
     "iadd r1.x, r1.x, l0.y\nendloop\n",
     {{"LOOP_DX10", 1}, {"VFETCH", 1}, {"KCACHE0(CB0:0-15)", 1}, {"ENDLOOP", 1}}},
};

TEST(StructuredFlowCompile, FlowFormsBecomeStructuredControlFlowWords) {
  for (const FlowCase& flow : kCases) {
    for (int chip : {32, 36, 40}) {
      SCOPED_TRACE(std::string(flow.name) + " on chip " + std::to_string(chip));
      const Result r = CompilePixel(flow.body, chip);
      ASSERT_NO_FATAL_FAILURE(ExpectCleanCode(r));
      for (const auto& [word, times] : flow.words) EXPECT_EQ(Occurrences(r.text, word), times) << word << "\n" << r.text;
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Returns from inside constructs become flags and guards after the
// translation: the IR stays valid after every step and the code is checked
// on every chip generation.
TEST(StructuredFlowCompile, EarlyReturnsAreFlattened) {
  const char* const programs[] = {
      "if_logicalnz r0.x\nmov o0, r0.yyyy\nret_dyn\nendif\nmov o0, r0.zzzz\n",
      "mov r1, r0\nwhileloop\nif_logicalnz r1.x\nmov o0, r0.yyyy\nret_dyn\nendif\n"
      "break_logicalz r1.y\nmov r1, r1.yzwx\nendloop\nmov o0, r1\n",
      "if_logicalnz r0.x\nif_logicalnz r0.y\nmov o0, r0.wwww\nret_dyn\nendif\nmov r2, r0.zzzz\n"
      "else\nmov r2, r0.yyyy\nendif\nmov o0, r2\n",
  };
  for (const char* body : programs) {
    for (int chip : {32, 36, 40}) {
      SCOPED_TRACE(std::string(body) + " on chip " + std::to_string(chip));
      const Result r = CompilePixel(body, chip);
      ASSERT_NO_FATAL_FAILURE(ExpectCleanCode(r));
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Expanded opcodes, each writing r2, summed into the output: their
// operands are translated before the scripts read them, and the code
// passes the same checks.
TEST(StructuredFlowCompile, ExpandedOpcodesCompile) {
  const char* const expanded[] = {
    "abs r2, v0\n"
    "clamp r2, v0, v1, r0\n"
    "cmov r2, v0, v1\n"
    "cmp r2, v0, v1, r0\n"
    "crs r2, v0, v1\n"
    "div r2, v0, v1\n"
    "dst r2, v0, v1\n"
    "exn r2, v0\n"
    "expp r2, v0\n"
    "lit r2, v0\n"
    "log r2, v0\n"
    "logp r2, v0\n"
    "lrp r2, v0, v1, r0\n"
    "mova a0, v0\n"
    "pow r2, v0, v1\n"
    "rcp r2, v0\n"
    "rsq r2, v0\n"
    "set_relop(eq) r2, v0, v1\n"
    "set_relop(lt) r2, v0, v1\n"
    "sgn r2, v0\n"
    "sincos r2, v0\n"
    "sub r2, v0, v1\n"
    "dp2 r2, v0, v1\n"
    "imad r2, r0, r1, r0\n"
    "inegate r2, r0\n"
    "ult r2, r0, r1\n"
    "ilt r2, r0, r1\n"
    "lt r2, v0, v1\n"
    "cmov_logical r2, r0, v0, v1\n"
    "ishl r2, r0, r1\n"
    "ishr r2, r0, r1\n"
    "ushr r2, r0, r1\n"
    "umad r2, r0, r1, r0\n"
    "sin_vec r2, v0\n"
    "cos_vec r2, v0\n"
    "d2f r2, r0\n"
    "deq r2, r0, r1\n"
    "dge r2, r0, r1\n"
    "dlt r2, r0, r1\n"
    "ddiv r2, r0, r1\n"
    "dsub r2, r0, r1\n"
    "dmovc r2, r0, r1, r0\n"
    "itod r2, r0\n"
    "utod r2, r0\n"
    "i64mul r2, r0, r1\n"
    "u64mul r2, r0, r1\n"
    "invariant_move r2, v0\n"
    "sample_resource(0)_sampler(0) r2, v0\n"
    "sample_b_resource(0)_sampler(0) r2, v0, r0.x\n"
    "sample_b_resource(0)_sampler(0) r2, v0, cb0[0].x\n"
    "sample_l_resource(0)_sampler(0) r2, v0, r0.x\n"
    "sample_c_resource(0)_sampler(0) r2, v0, r0.x\n"
    "sample_c_lz_resource(0)_sampler(0) r2, v0, r0.x\n"
    "load_resource(0) r2, r0\n"
  };
  std::string text =
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_input_generic_interp(linear) v1\n"
      "dcl_output_generic o0\ndcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
      "mov r0, v0\nmov r1, v1\n";
  for (const char* line : expanded) text += std::string(line) + "add r3, r3, r2\n";
  text += "mov o0, r3\nend\n";
  for (int chip : {32, 40}) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Result r = CompileText(text, chip);
    ASSERT_EQ(r.status, 0) << "compiler status " << r.internalStatus;
    for (const std::string& report : r.reports) ADD_FAILURE() << report;
    EXPECT_FALSE(HasErrorLine(r.text)) << r.text;
    EXPECT_EQ(Occurrences(r.text, "END_OF_PROGRAM"), 1u);
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// The while loop runs on an integer constant of the compiler's own: the
// client has to be told the value to load into it, or the loop counter the
// hardware reads is whatever the register held.
TEST(StructuredFlowCompile, WhileLoopConstantReachesTheClient) {
  for (int chip : {32, 36, 40}) {
    SCOPED_TRACE(chip);
    const Result r = CompilePixel(kCases[0].body, chip);
    ASSERT_EQ(r.status, 0) << "compiler status " << r.internalStatus;
    const std::size_t at = r.text.find("LOOP_DX10 i");
    ASSERT_NE(at, std::string::npos) << r.text;
    const uint32_t reg = static_cast<uint32_t>(std::stoul(r.text.substr(at + 11)));
    const auto entry = std::find_if(r.intLiterals.begin(), r.intLiterals.end(), [&](const SCLiteralEntry& e) {
      return e.words[0] == reg && e.words[1] == 0;
    });
    ASSERT_NE(entry, r.intLiterals.end()) << "no literal for i" << reg;
    EXPECT_EQ(entry->words[6], 0xFFFFFFFFu);
  }
}

// A counted loop's constant reaches the client one component per entry:
// the trip count, the first index, the index step (and an unused w).
TEST(StructuredFlowCompile, CountedLoopConstantReachesTheClient) {
  for (int chip : {32, 36, 40}) {
    SCOPED_TRACE(chip);
    const Result r = CompilePixel(kCases[1].body, chip);
    ASSERT_EQ(r.status, 0) << "compiler status " << r.internalStatus;
    const std::size_t at = r.text.find("LOOP_AL i");
    ASSERT_NE(at, std::string::npos) << r.text;
    const uint32_t reg = static_cast<uint32_t>(std::stoul(r.text.substr(at + 9)));
    std::map<uint32_t, uint32_t> components;
    for (const SCLiteralEntry& e : r.intLiterals)
      if (e.words[0] == reg) components[e.words[1]] = e.words[6];
    EXPECT_EQ(components, (std::map<uint32_t, uint32_t>{{0, 300}, {1, 0}, {2, 1}, {3, 0}})) << r.text;
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Code after an if whose two sides both leave the loop never runs: its
// constructs go, footers with their headers, and what is left assembles.
TEST(StructuredFlowCompile, ConstructsAfterAnIfThatAlwaysLeavesTheLoopGo) {
  const char* const programs[] = {
      // Nested ifs after the if: their headers are unreachable, so are their footers.
      "il_vs_2_0\nwhileloop\nif_logicalnz r6.x\nif_logicalnz r7.x\nif_logicalnz r10.x\nendif\nendif\nbreak\n"
      "else\nif_logicalnz r12.x\nendif\ncontinue\nendif\nif_logicalnz r15.x\nif_logicalnz r17.x\nendif\nendif\n"
      "endloop\nend\n",
      // A loop after it, and the outputs written after the outer loop.
      "il_vs_2_0\ndcl_output_generic o0\nmov r0, r1\nwhileloop\nif_logicalnz r0.x\nbreak\nelse\ncontinue\nendif\n"
      "whileloop\nadd r0, r0, r0\nbreak_logicalnz r0.y\nendloop\nendloop\nmov o0, r0\nend\n",
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\nmov r0, v0\nwhileloop\n"
      "if_logicalnz r0.x\nmov r0, r0.yzwx\nbreak\nelse\nadd r0, r0, v0\ncontinue\nendif\n"
      "if_logicalnz r0.z\nmul r0, r0, v0\nelse\nmov r0, v0\nendif\nendloop\nmov o0, r0\nend\n",
  };
  for (const char* text : programs) {
    for (int chip : {32, 36, 40}) {
      SCOPED_TRACE(std::string(text) + " on chip " + std::to_string(chip));
      const Result r = CompileText(text, chip);
      ASSERT_NO_FATAL_FAILURE(ExpectCleanCode(r));
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

void RecordStep(void* user, const char* step, CFG*) { static_cast<std::vector<std::string>*>(user)->push_back(step); }

struct StepsOfCompile {
  int32_t status = 0;
  uint32_t value = 0;
  std::vector<std::string> steps;
  long Count(const char* step) const { return std::count(steps.begin(), steps.end(), step); }
};

// Compiles IL text on chip 32 and notes the steps every attempt finished.
StepsOfCompile CompileRecordingSteps(const std::string& text) {
  StepsOfCompile r;
  const tamsel::test::Assembled il = tamsel::test::Assemble(text);
  EXPECT_EQ(il.result, 1) << il.error;
  ChipRecord record;
  TrackingClient client;
  SCHandle* handle = CreateChipCompiler(32, client, record);
  EXPECT_NE(handle, nullptr);
  if (!handle) return r;
  SetProductDriverObserver(&RecordStep, &r.steps);
  SCCompileInput input{};
  input.program = il.words.data();
  input.programWord = static_cast<uint32_t>(il.words.size());
  auto output = std::make_unique<SCCompileOutput>();
  SCCompileShader(handle, &input, output.get());
  SetProductDriverObserver(nullptr, nullptr);
  r.status = handle->compiler->status;
  r.value = handle->compiler->failureValue;
  client.record.release(client.record.userData, output->code);
  client.record.release(client.record.userData, output->copyShaderCode);
  EXPECT_EQ(SCDestroyCompiler(handle), 0);
  return r;
}

// Loops nested deeper than the chip allows cannot be assembled: the
// compile fails with the nesting status as soon as the CFG passes are
// done, before scheduling.
TEST(StructuredFlowCompile, LoopsNestedTooDeepFailBeforeScheduling) {
  std::string text = "il_vs_2_0\ndcl_output_generic o0\nmov r0, r1\n";
  for (int i = 0; i < 300; ++i) text += "whileloop\nbreak_logicalnz r0.x\nadd r0, r0, r0\n";
  for (int i = 0; i < 300; ++i) text += "endloop\n";
  text += "mov o0, r0\nend\n";
  const StepsOfCompile r = CompileRecordingSteps(text);
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(r.Count("FoldConstantIfs"), 1);
  EXPECT_EQ(r.Count("ScheduleInstructions"), 0);
  EXPECT_EQ(r.Count("AssignRegisters"), 0);
}

// More values carried around a loop than registers: every attempt fails
// the allocation (loop-carried values stay in registers; spilling cannot
// help). Attempts whose scheduling settings repeat an earlier failed one's
// fail before scheduling, with the allocation's status; of the six
// attempts three schedule (first, after the failure, the tight one).
TEST(StructuredFlowCompile, RetryThatRepeatsAFailedSchedulingFailsAtOnce) {
  std::string text = "il_vs_2_0\ndcl_cb cb0[1]\ndcl_output_generic o0\nmov r1, cb0[0]\n";
  constexpr int kLive = 160;
  for (int i = 2; i <= kLive; ++i)
    text += "mad r" + std::to_string(i) + ", r" + std::to_string(i - 1) + ", cb0[0], r" + std::to_string(i - 1) +
            ".yzwx\n";
  text += "mov r0, cb0[0]\nwhileloop\nbreak_logicalnz r0.x\n";
  for (int i = 1; i < kLive; ++i)
    text += "add r" + std::to_string(i) + ", r" + std::to_string(i) + ", r" + std::to_string(i + 1) + "\n";
  text += "add r0, r0, r1\nendloop\n";
  text += "mov r0, r" + std::to_string(kLive) + "\n";
  for (int i = kLive - 1; i >= 1; --i) text += "add r0, r0, r" + std::to_string(i) + "\n";
  text += "mov o0, r0\nend\n";
  const StepsOfCompile r = CompileRecordingSteps(text);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.value, 0xffffffffu);
  EXPECT_EQ(r.Count("FoldConstantIfs"), 6);
  EXPECT_EQ(r.Count("ScheduleInstructions"), 3);
  EXPECT_EQ(r.Count("AssignRegisters"), 0);
}

}  // namespace
}  // namespace orv::sc::testing

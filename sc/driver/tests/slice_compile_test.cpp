// The smallest end-to-end slice through SCCompileShader on the shipped
// binding: a pixel shader (two interpolated inputs, a 2D texture sample, a
// few ALU operations, one colour output) and its vertex companion (a 4x4
// matrix from a constant buffer times the position, one parameter output),
// as IL text, on the Kivo chips of the chip table. The IR validator runs
// after every step. Each stage records how far it gets today and with which
// status; a compile that gets further, or stops elsewhere, fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/stats/tovan_analyzer.h"
#include "analysis/vliw/printers.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/chip_select.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_validate.h"
#include "sc/core/sc_interface.h"
#include "sc/core/stage_output_record.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"
#include "sc/driver/geometry_emits.h"
#include "sc/driver/tests/slice_il.h"

namespace orv::sc::testing {
namespace {

constexpr const char* kPixel = kSlicePixelIl;
constexpr const char* kVertex = kSliceVertexIl;

// A vertex shader as the GL translation writes one: a two-channel output
// and a temporary written in part, so that the exports read channels
// nothing wrote.
constexpr const char* kVertexPartialWrites =
    "il_vs_2_0\n"
    "dcl_input_generic v0\n"
    "dcl_output_position o2\n"
    "dcl_output_generic o0\n"
    "mov r1.xy__, v0\n"
    "mov o2, v0\n"
    "mov o0.xy__, r1.xyyy\n"
    "end\n";

struct Trace {
  std::vector<std::string> steps;
  std::vector<std::string> reports;
  const char* failAfter = nullptr;  // the step after which the compile breaks off
  // After SSA construction: register reads left without a definition, and
  // whether a value numbering was still installed.
  int32_t unlinkedAfterSsa = -1;
  bool numberingLeftInstalled = false;
  // Looks at the CFG after each step, once it validated.
  std::function<void(const std::string& step, CFG* cfg)> probe;
};

int32_t UnlinkedReads(CFG* cfg) {
  int32_t n = 0;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      for (int32_t k = 1; k <= i->sourceCount; ++k)
        if (i->GetOperandReg(static_cast<uint32_t>(k)) && !i->GetSourceInst(static_cast<uint32_t>(k))) ++n;
  return n;
}

void Validate(void* user, const char* step, CFG* cfg) {
  auto* t = static_cast<Trace*>(user);
  t->steps.emplace_back(step);
  if (t->failAfter && t->steps.back() == t->failAfter) throw std::runtime_error(step);
  if (!cfg || !cfg->entry) return;
  if (std::string(step) == "BlockValueNumbering") {
    t->unlinkedAfterSsa = UnlinkedReads(cfg);
    t->numberingLeftInstalled = cfg->compiler->valueNumbering != nullptr;
  }
  const IrReport report = ValidateIR(*cfg);
  if (!report.Ok()) t->reports.push_back(std::string(step) + ": " + report.Text());
  if (t->probe) t->probe(step, cfg);
}

uint32_t SCTargetOfChip(int chipId) {
  ChipRecord record{};
  if (!LookupChipRecord(chipId, &record)) return 0;
  return ChipToSCTarget(record.family, record.revision);
}

struct Compiled {
  int32_t status = 0;          // as the C interface answers
  int32_t internalStatus = 0;  // the compiler's own
  uint32_t value = 0;
  Trace trace;
  std::vector<uint8_t> code;  // the machine code the record handed over
  bool copyShaderCode = false;
  std::vector<uint8_t> copyCode;  // a geometry shader's copy program
  std::size_t liveAfterDestroy = 0;  // client blocks nobody gave back
  long clientCalls = 0;              // allocations the client saw
  int32_t measuredBudget = 0;        // the retry policy's register budget measurement
};

// failAt: the client's allocation that fails (0: none). A pixel record given
// is the whole client record the compile writes (the head alone otherwise).
Compiled Compile(const char* text, int chipId, long failAt = 0, const char* failAfter = nullptr,
                 PixelOutputRecord* pixelRecord = nullptr, const SCTuningRecord* tuning = nullptr,
                 std::function<void(const std::string&, CFG*)> probe = nullptr) {
  Compiled out;
  out.trace.failAfter = failAfter;
  out.trace.probe = std::move(probe);
  const tamsel::test::Assembled il = tamsel::test::Assemble(text);
  EXPECT_EQ(il.result, 1) << il.error;
  TrackingClient client;
  client.failAt = failAt;
  client.record.target = SCTargetOfChip(chipId);
  EXPECT_NE(client.record.target, 0u) << chipId;
  SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
  if (!handle) {
    EXPECT_NE(failAt, 0) << chipId;
    out.liveAfterDestroy = client.live.size();
    return out;
  }
  SetProductDriverObserver(&Validate, &out.trace);
  SCCompileInput input{};
  input.program = il.words.data();
  input.programWord = static_cast<uint32_t>(il.words.size());
  input.tuning = tuning;
  auto head = std::make_unique<SCCompileOutput>();
  SCCompileOutput* output = head.get();
  if (pixelRecord) {
    output = &pixelRecord->head;
    output->size = kRecordSizeOf<PixelStageBlock>;
  }
  out.status = SCCompileShader(handle, &input, output);
  SetProductDriverObserver(nullptr, nullptr);
  out.internalStatus = handle->compiler->status;
  out.value = handle->compiler->failureValue;
  out.measuredBudget = handle->compiler->stats.measurements.m2;
  // The code is the client's now: it keeps a copy and gives the image back.
  if (output->code) out.code.assign(output->code, output->code + output->codeBytes);
  out.copyShaderCode = output->copyShaderCode != nullptr;
  if (output->copyShaderCode)
    out.copyCode.assign(output->copyShaderCode, output->copyShaderCode + output->copyShaderCodeBytes);
  client.record.release(client.record.userData, output->code);
  client.record.release(client.record.userData, output->copyShaderCode);
  EXPECT_EQ(SCDestroyCompiler(handle), 0);
  out.liveAfterDestroy = client.live.size();
  out.clientCalls = client.calls;
  return out;
}

bool Ran(const Compiled& c, const char* step) {
  return std::find(c.trace.steps.begin(), c.trace.steps.end(), step) != c.trace.steps.end();
}

// Where each stage stops today: the last step the observer saw and the
// compiler's status and value.
struct Stop {
  const char* name;
  const char* text;
  const char* lastStep;
  int32_t status;
  uint32_t value;
};
constexpr Stop kStops[] = {
    // The pixel shader is translated into SSA form, its inputs get their
    // registers, it is scheduled, allocated and assembled, and the chip
    // writes its stage output record. The vertex shader's matrix rows are
    // assembled as constant-buffer fetches, and the parameter export the
    // translation gives its position output reads the entry definition the
    // value numbering made.
    {"pixel", kPixel, "WriteStageOutputRecord", 0, 0},
    {"vertex", kVertex, "WriteStageOutputRecord", 0, 0},
    {"vertex with partial writes", kVertexPartialWrites, "WriteStageOutputRecord", 0, 0},
};

TEST(SliceCompile, EveryKivoChipReachesTheSameStepWithValidIr) {
  for (int chip = 32; chip <= 40; ++chip) {
    for (const Stop& stop : kStops) {
      SCOPED_TRACE(std::string(stop.name) + " on chip " + std::to_string(chip));
      const Compiled c = Compile(stop.text, chip);
      for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
      ASSERT_FALSE(c.trace.steps.empty());
      EXPECT_EQ(c.trace.steps.back(), stop.lastStep);
      EXPECT_EQ(c.internalStatus, stop.status);
      EXPECT_EQ(c.value, stop.value);
      EXPECT_EQ(c.status, SCHandle::MapStatus(stop.status));
      // A failed stage writes no stage output record and leaves no code.
      if (stop.status != 0) {
        EXPECT_FALSE(Ran(c, "WriteStageOutputRecord"));
        EXPECT_TRUE(c.code.empty());
      }
      EXPECT_EQ(c.liveAfterDestroy, 0u);
      // SSA construction ran with the value numbering: inputs read before
      // any write got entry definitions, and the session (in the pass
      // arena the driver releases next) is gone.
      EXPECT_EQ(c.trace.unlinkedAfterSsa, 0);
      EXPECT_FALSE(c.trace.numberingLeftInstalled);
    }
  }
}

// A kill is kept by dead-code removal although no one reads it: the input
// its condition reads must keep the channel it reads, or the kill is left
// reading a removed instruction.
TEST(SliceCompile, KillKeepsTheInputItsConditionReads) {
  const char* programs[] = {
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_input_generic_interp(linear) v1\n"
      "dcl_output_generic o0\ndiscard_logicalz v1.x\nmov o0, v0\nend\n",
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_input_generic_interp(linear) v1\n"
      "dcl_output_generic o0\nkill_stage(0) v1\nmov o0, v0\nend\n",
  };
  for (const char* p : programs) {
    const Compiled c = Compile(p, 32);
    for (const std::string& r : c.trace.reports) ADD_FAILURE() << p << r;
    EXPECT_TRUE(Ran(c, "RemoveUnusedInstructions")) << p;
  }
}

// An indexed temporary array, read and written through an address and read
// through the loop register outside any loop, next to the slice's own
// vertex operations: SSA construction runs with the value numbering and
// leaves every use count and use list matching the links once the driver
// keeps use lists.
TEST(SliceCompile, IndexedTemporaryArraysLeaveUseCountsMatchingTheLinks) {
  const char* programs[] = {
      "il_vs_2_0\ndcl_cb cb0[4]\ndcl_input_generic v0\ndcl_input_generic v0\ndcl_output_position o0\n"
      "dcl_output_position o0\ndcl_indexed_temp_array x0[4]\nmov x0[1], v0\n"
      "dp4 r0, x0[al+0], v0\nmad o0, cb0[3], v0.wwww, r0\nend\n",
      "il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\ndcl_indexed_temp_array x0[4]\n"
      "mov x0[v0.x+1], v0\nadd r1, x0[v0.y+0], v0\nmov o0, r1\nend\n",
  };
  for (const char* p : programs) {
    for (int chip : {32, 36, 40}) {
      SCOPED_TRACE(std::string(p) + " on chip " + std::to_string(chip));
      const Compiled c = Compile(p, chip);
      for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
      EXPECT_TRUE(Ran(c, "BlockValueNumbering"));
      EXPECT_FALSE(c.trace.numberingLeftInstalled);
    }
  }
}

// An if on a literal is folded right after the optimiser: the shader still
// compiles, with valid IR after every step.
TEST(SliceCompile, IfOnALiteralFoldsAfterTheOptimiser) {
  const char* program =
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_input_generic_interp(linear) v1\n"
      "dcl_output_generic o0\ndcl_literal l0, 0x00000000, 0x3f800000, 0x80000000, 0x00000000\n"
      "if_logicalnz l0.y\nmul r0, v0, v1\nelse\nadd r0, v0, v1\nendif\n"
      "if_logicalz l0.z\nmul r0, r0, v1\nendif\nmov o0, r0\nend\n";
  for (int chip : {32, 40}) {
    const Compiled c = Compile(program, chip);
    for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
    EXPECT_TRUE(Ran(c, "FoldConstantIfs"));
    EXPECT_EQ(c.internalStatus, 0);
    EXPECT_FALSE(c.code.empty());
  }
}

int AppendListing(void* user, const char*, const char* text, void*) {
  *static_cast<std::string*>(user) += text;
  return 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool IsErrorLine(const std::string& line) {
  std::string lower = line;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return lower.find("error") != std::string::npos;
}

// Pixel machine code taken from the record: a program the disassembler walks
// cleanly (its issue-rule checks included), that ends the program once, and
// that the statistics analyzer accepts. Returns the disassembly.
std::string ExpectCleanPixelCode(const Compiled& c, int chip, stats::TovanAnalyzer* analyzer, bool vertex = false) {
  EXPECT_FALSE(c.code.empty());
  if (c.code.empty()) return {};
  EXPECT_EQ(c.code.size() % 8, 0u);
  EXPECT_FALSE(c.copyShaderCode);

  orv::vliw::CompileOutputView view;
  view.stage = vertex ? 0 : 1;
  view.codeSize = static_cast<uint32_t>(c.code.size());
  std::string text;
  const orv::vliw::OutputCallback sink{&AppendListing};
  const int failed = vertex ? orv::vliw::PrintHwVertexShader(&text, &view, c.code.data(), &sink, 0, ChipToDisasmTarget(chip))
                            : orv::vliw::PrintHwPixelShader(&text, &view, c.code.data(), &sink, 0, ChipToDisasmTarget(chip));
  EXPECT_EQ(failed, 0) << text;
  const std::vector<std::string> lines = Lines(text);
  for (const std::string& line : lines) EXPECT_FALSE(IsErrorLine(line)) << line << "\n" << text;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("END_OF_PROGRAM")), 1) << text;

  ChipRecord record{};
  EXPECT_TRUE(LookupChipRecord(chip, &record));
  HwStatsRecord statsRecord{};
  statsRecord.version = 287;
  EXPECT_TRUE(analyzer->ComputeStats(c.code.data(), static_cast<uint32_t>(c.code.size()), &statsRecord, &record,
                                     0.0f, 128.0f, 255, 0, 0));
  return text;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A pixel program compiled on the chip with valid IR after every step, and
// its clean code's disassembly.
std::string CompileCleanPixel(const std::string& program, int chip, stats::TovanAnalyzer* analyzer) {
  const Compiled c = Compile(program.c_str(), chip);
  for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
  EXPECT_EQ(c.internalStatus, 0) << c.value;
  EXPECT_EQ(c.status, 0);
  if (c.status != 0) return {};
  return ExpectCleanPixelCode(c, chip, analyzer);
}

// A geometry shader's two programs from the record: the main program and its
// copy program each walk cleanly, end once and pass the statistics analyzer.
struct GeometryCode {
  std::string text;      // the main program
  std::string copyText;  // the copy program
};
GeometryCode ExpectCleanGeometryCode(const Compiled& c, int chip) {
  GeometryCode out;
  EXPECT_FALSE(c.code.empty());
  EXPECT_FALSE(c.copyCode.empty());
  if (c.code.empty() || c.copyCode.empty()) return out;
  orv::vliw::CompileOutputView view;
  view.stage = 2;
  view.codeSize = static_cast<uint32_t>(c.code.size());
  view.copyShaderCodeSize = static_cast<uint32_t>(c.copyCode.size());
  const orv::vliw::OutputCallback sink{&AppendListing};
  EXPECT_EQ(orv::vliw::PrintHwGeometryShader(&out.text, &view, c.code.data(), &sink, 0, ChipToDisasmTarget(chip)), 0);
  EXPECT_EQ(orv::vliw::PrintHwCopyShader(&out.copyText, &view, c.copyCode.data(), &sink, 0, ChipToDisasmTarget(chip)), 0);
  ChipRecord record{};
  EXPECT_TRUE(LookupChipRecord(chip, &record));
  for (const auto& [text, code] : {std::pair{&out.text, &c.code}, std::pair{&out.copyText, &c.copyCode}}) {
    const std::vector<std::string> lines = Lines(*text);
    for (const std::string& line : lines) EXPECT_FALSE(IsErrorLine(line)) << line << "\n" << *text;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("END_OF_PROGRAM")), 1) << *text;
    EXPECT_EQ(code->size() % 8, 0u);
    stats::TovanAnalyzer analyzer;
    HwStatsRecord statsRecord{};
    statsRecord.version = 287;
    EXPECT_TRUE(analyzer.ComputeStats(code->data(), static_cast<uint32_t>(code->size()), &statsRecord, &record,
                                      0.0f, 128.0f, 255, 0, 0))
        << *text;
  }
  return out;
}

TEST(SliceCompile, PixelCodeDisassemblesAndAnalyzesOnEveryKivoChip) {
  for (int chip = 32; chip <= 40; ++chip) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Compiled c = Compile(kPixel, chip);
    ASSERT_EQ(c.status, 0);
    ASSERT_FALSE(c.code.empty());
    stats::TovanAnalyzer analyzer;
    ExpectCleanPixelCode(c, chip, &analyzer);
    EXPECT_GE(analyzer.counters().textureFetches, 1u);
    EXPECT_GE(analyzer.counters().exports, 1u);
  }
}

// The fourth generation has no trans slot: a transcendental or 32-bit
// integer multiply fills x-z (x-w) with copies of its word, per channel
// written, and the code walks cleanly as that generation's.
TEST(SliceCompile, FourthGenerationSpreadsTransOnlyOperations) {
  const char* bodies[] = {
      "ln_zeroop(inf_else_max) r2.x___, v0.x\nln_zeroop(inf_else_max) r2._y__, v0.y\n"
      "ln_zeroop(inf_else_max) r2.__z_, v0.z\nln_zeroop(inf_else_max) r2.___w, v0.w\n",
      "sqrt r2.___w, v0.x\nrcp_zeroop(fltmax) r2.x___, v0.y\nmov r2._yz_, r2.x\n",
      "ftoi r1, v0\nimul r1, r1, r1\nitof r2, r1\n",
  };
  const int chip = 48;
  ChipRecord record{};
  ASSERT_TRUE(LookupChipRecord(chip, &record));
  ASSERT_EQ(ChipToDisasmTarget(chip), orv::vliw::DisasmTarget::Wyran);
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const std::string program = std::string("il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n") +
                                body + "mov o0, r2\nend\n";
    stats::TovanAnalyzer analyzer;
    const std::string text = CompileCleanPixel(program, chip, &analyzer);
    EXPECT_EQ(Count(text, " t: "), 0u) << text;
  }
  stats::TovanAnalyzer analyzer;
  EXPECT_FALSE(CompileCleanPixel(kPixel, chip, &analyzer).empty());
}

// Gradients of computed values: the window position the patcher flips in y,
// its w through a reciprocal, sums, products and sines, with abs and sign
// after them and fwidth. The channel passes move a one-channel gradient's
// result with its destination select; its input must stay written. Every
// channel a gradient word reads is written by an ALU instruction before it.
TEST(SliceCompile, GradientsReadTheComputedValuesTheyDifferentiate) {
  const char* bodies[] = {
      "mad r0._y__, vWinCoord0.y, c0.z, c0.y\ndsy r1.x___, r0.y\nmul r1, r1, c1\nmov r2, r1.x\n",
      "rcp_zeroop(fltmax) r0.___w, vWinCoord0.w\ndsy r1.x___, r0.w\nmov r2, r1.x\n",
      "add r0.x___, vWinCoord0.x, c0.x\nmad r0._y__, vWinCoord0.y, c0.z, c0.y\ndsy r1.x___, r0.y\n"
      "abs r2.x___, r1.x\ndsx r3.x___, r0.x\nsgn r2._y__, r3.x\nmov r2.__zw, r0.xxxy\n",
      "mul r0.x___, v0.x, v0.y\nadd r0.x___, r0.x, v0.z\ndsx r1.x___, r0.x\nsin r3.x___, r0.x\n"
      "dsy r4.x___, r3.x\nabs r2.x___, r4.x\nsgn r2._y__, r1.x\nmov r2.__zw, r0.xxxx\n",
      "mul r0.x___, v0.x, v0.y\nfwidth r2.x___, r0.x\nmov r2._yzw, r2.xxxx\n",
      "mul r0, v0, v0\ndsx r1, r0\ndsy r2, r0.wzyx\nadd r2, r1, r2\n",
  };
  // The source's selects are left out when they are xyzw.
  const std::regex gradient(R"(GET_GRADIENTS_[HV]\s+R\d+\S*,\s+R(\d+)(?:\.([xyzw01_]{4}))?,)");
  for (const char* body : bodies) {
    const std::string program = std::string(
                                    "il_ps_2_0\ndclpi_x(*)_y(*)_z(*)_w(*)_center vWinCoord0\n"
                                    "dcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n") +
                                body + "mov o0, r2\nend\n";
    for (int chip : {32, 36, 40}) {
      SCOPED_TRACE(std::string(body) + " on chip " + std::to_string(chip));
      stats::TovanAnalyzer analyzer;
      const std::string text = CompileCleanPixel(program, chip, &analyzer);
      std::size_t gradients = 0;
      for (auto m = std::sregex_iterator(text.begin(), text.end(), gradient); m != std::sregex_iterator(); ++m) {
        ++gradients;
        const std::string before = text.substr(0, static_cast<std::size_t>(m->position()));
        for (char ch : (*m)[2].matched ? m->str(2) : std::string("xyzw")) {
          if (std::string("xyzw").find(ch) == std::string::npos) continue;
          const std::regex write("[xyzwt]: \\S+\\s+R" + m->str(1) + "\\." + ch + ",");
          EXPECT_TRUE(std::regex_search(before, write)) << m->str() << " reads R" << m->str(1) << "." << ch
                                                         << " before any write\n" << text;
        }
      }
      EXPECT_GE(gradients, 1u) << text;
    }
  }
}

// Unsigned division and remainder by values known only at run time, by a
// constant and by zero: no back end has an instruction for them, so the
// value numbering leaves the general expansion, which the chip assembles.
TEST(SliceCompile, UnsignedDivisionCompilesOnKivoChips) {
  const char* programs[] = {
      "udiv r0, v0, v1\numod r1, v0, v1\n",
      "udiv r0, v0, l0.x\numod r1, v0, l0.y\n",
      "udiv r0.xy__, v0, l0.z\numod r1, v0.yxwz, v1.zzzz\n",
  };
  for (const char* body : programs) {
    const std::string program = std::string(
                                    "il_ps_2_0\ndcl_input_generic_interp(constant) v0\n"
                                    "dcl_input_generic_interp(constant) v1\ndcl_output_generic o0\n"
                                    "dcl_literal l0, 0x00000007, 0x00000008, 0x00000000, 0x00000003\n") +
                                body + "iadd r0, r0, r1\nmov o0, r0\nend\n";
    for (int chip : {32, 36, 40}) {
      SCOPED_TRACE(std::string(body) + " on chip " + std::to_string(chip));
      stats::TovanAnalyzer analyzer;
      CompileCleanPixel(program, chip, &analyzer);
      EXPECT_GE(analyzer.counters().exports, 1u);
    }
  }
}

// Double minimum, maximum and absolute value, which the Kivo chips build from
// 64-bit compares and selects, and the square root and reciprocals, which
// they refine from float estimates, assemble and analyze on each of them.
TEST(SliceCompile, DoubleMinimumAndMaximumCompileOnKivoChips) {
  struct Program {
    const char* body;
    const char* op;  // an instruction the expansion must contain
  };
  const Program programs[] = {{"dmax r0, v0, v1\n", "PREDGT_64"},
                              {"dmin r0, v0, v1_neg(xyzw)\n", "PREDGT_64"},
                              {"dabs r0, v0\n", "PREDGT_64"},
                              {"dmax r0, v0, v1\ndmin r0, r0, v0\n", "PREDGT_64"},
                              {"dsqrt r0.xy__, v0\n", "PREDE_64"},
                              {"drcp_zeroop(infinity) r0.xy__, v0\n", "MULADD_64"},
                              {"drsq_zeroop(fltmax) r0.xy__, v0.zwzw\n", "RSQ_e"}};
  for (const auto& [body, op] : programs) {
    const std::string program = std::string(
                                    "il_ps_2_0\ndcl_input_generic_interp(linear) v0\n"
                                    "dcl_input_generic_interp(linear) v1\ndcl_output_generic o0\n") +
                                body + "mov o0, r0\nend\n";
    for (int chip : {32, 34, 36, 40}) {
      SCOPED_TRACE(std::string(body) + " on chip " + std::to_string(chip));
      const Compiled c = Compile(program.c_str(), chip);
      for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
      EXPECT_EQ(c.internalStatus, 0) << c.value;
      ASSERT_EQ(c.status, 0);
      stats::TovanAnalyzer analyzer;
      const std::string text = ExpectCleanPixelCode(c, chip, &analyzer);
      EXPECT_NE(text.find(op), std::string::npos) << text;
      EXPECT_EQ(text.find("SQRT_64"), std::string::npos) << text;
      EXPECT_EQ(text.find("RCP_64"), std::string::npos) << text;
      EXPECT_GE(analyzer.counters().exports, 1u);
    }
  }
}

// An indexed temporary array addressed through a computed register lives in
// scratch memory: the declared size reaches the layout. Chip 32 writes and
// reads it with indexed scratch CF words, which take the element from
// channel x (an index elsewhere is copied there first); the newer chips read
// through memory-read fetch words, which take any channel, after waiting for
// the acknowledged writes.
TEST(SliceCompile, IndexedTemporaryArrayInScratchMemory) {
  struct Program {
    const char* write;
    const char* read;
    const char* copy;  // the ALU copy of the index chip 32 needs, if any
  };
  for (const Program& p : {Program{"mov x0[r0.x+1], v0.yxzw", "add r1, x0[r0.x+2], v0", nullptr},
                           Program{"mov x0[r0.y+1], v0.yxzw", "add r1, x0[r0.z+2], v0", "MOV         R3.x,  R1.y"}}) {
    const std::string program = std::string(
                                    "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
                                    "dcl_indexed_temp_array x0[8]\nftoi r0, v0\n") +
                                p.write + "\n" + p.read + "\nmov o0, r1\nend\n";
    for (int chip : {32, 36, 40}) {
      SCOPED_TRACE(std::string(p.write) + " on chip " + std::to_string(chip));
      const Compiled c = Compile(program.c_str(), chip);
      for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
      ASSERT_EQ(c.internalStatus, 0) << c.value;
      stats::TovanAnalyzer analyzer;
      const std::string text = ExpectCleanPixelCode(c, chip, &analyzer);
      if (chip == 32) {
        EXPECT_NE(text.find("MEM_SCRATCH_WRITE_IND: VEC_PTR[0+"), std::string::npos) << text;
        EXPECT_NE(text.find("MEM_SCRATCH_READ_IND:"), std::string::npos) << text;
      } else {
        // The fetch-path read waits for the acknowledged write.
        const std::size_t write = text.find("MEM_SCRATCH_WRITE_IND_ACK: VEC_PTR[0+");
        const std::size_t wait = text.find("WAIT_ACK:");
        const std::size_t read = text.find("RD_SCRATCH");
        EXPECT_TRUE(write < wait && wait < read && read != std::string::npos) << text;
      }
      EXPECT_NE(text.find("ARRAY_SIZE(7)"), std::string::npos) << text;
      if (p.copy && chip == 32) {
        EXPECT_NE(text.find(p.copy), std::string::npos) << text;
      }
      EXPECT_GE(analyzer.counters().exports, 1u);
    }
  }
}

// Constants read through the address register MOVA loads (IL `c[a0.x+n]`)
// are constant-file reads relative to its channel, in one-, two- and
// three-source words and dot products, in both stages. Reads relative to the
// loop index (`c[aL+n]`) read from the named constant on inside a counted
// loop, nested ones too; where no loop sets the index (a repeat or while
// loop, or outside loops) they stop.
TEST(SliceCompile, RelativeConstantReadsOnKivoChips) {
  struct Case {
    const char* il;
    bool vertex;
    int32_t internalStatus;
    const char* expected;
    bool mova = true;
  };
  const Case cases[] = {
      {"il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
       "mova a0.x, v0.x\nmov r0, c[a0.x+2]\nadd r0, r0, v0\nmov o0, r0\nend\n",
       false, 0, "C2[A0.x].w"},
      {"il_vs_2_0\ndcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\ndcl_output_generic o1\n"
       "mova a0.xy, v1.xy\ndp4 r0.x, v0, c[a0.x+4]\ndp4 r0.y, v0, c[a0.x+5]\ndp4 r0.z, v0, c[a0.y+6]\n"
       "dp4 r0.w, v0, c[a0.y+7]\nmov o0, r0\nmad o1, c[a0.y+1], c2, v1\nend\n",
       true, 0, "C6[A0.y].z"},
      {"il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\n"
       "dcl_literal l0, 0x00000000, 0x00000000, 0x00000000, 0x00000000\n"
       "mov r0, l0\nloop i0\nadd r0, r0, c[aL+3]\nendloop\nmov o0, v0\nmov o1, r0\nend\n",
       true, 0, "C3[AL]", false},
      {"il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
       "mov r0, v0\nloop i0\nmul r0, r0, c[aL+0]\nloop i1\nmad r0, r0, c[aL+7], c[aL+1]\nendloop\nendloop\n"
       "mov o0, r0\nend\n",
       false, 0, "C7[AL]", false},
      {"il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\n"
       "mov r0, v0\nloop_rep i0\nadd r0, r0, c[aL+3]\nendloop\nmov o0, v0\nmov o1, r0\nend\n",
       true, 13, nullptr},
      {"il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\n"
       "add r0, v0, c[aL+3]\nmov o0, v0\nmov o1, r0\nend\n",
       true, 13, nullptr},
  };
  for (const Case& k : cases) {
    for (int chip : {32, 36, 40}) {
      SCOPED_TRACE(std::string(k.il) + " on chip " + std::to_string(chip));
      const Compiled c = Compile(k.il, chip);
      for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
      ASSERT_EQ(c.internalStatus, k.internalStatus) << c.value;
      if (k.internalStatus != 0) {
        EXPECT_TRUE(c.code.empty());
        continue;
      }
      stats::TovanAnalyzer analyzer;
      const std::string text = ExpectCleanPixelCode(c, chip, &analyzer, k.vertex);
      EXPECT_EQ(text.find("MOVA_FLOOR") != std::string::npos, k.mova) << text;
      EXPECT_NE(text.find(k.expected), std::string::npos) << text;
      // Only the oldest chips flag the clause.
      EXPECT_EQ(text.find("USES_WATERFALL") != std::string::npos, chip == 32) << text;
    }
  }
}

// Scratch temporaries of an expanded IL instruction (nrm here) and the
// value registers behind the outputs are different registers: with three
// outputs, the third output's value shared a number with the normalise's
// reciprocal square root, which then had to write two channels from the
// trans slot.
TEST(SliceCompile, ExpansionTemporariesStayApartFromOutputValues) {
  const char* il =
      "il_vs_2_0\ndcl_input_generic v0\ndcl_input_generic v1\ndcl_output_generic o1\ndcl_output_position o0\n"
      "dcl_output_generic o2\nnrm_zeroop(inf_else_max) r0.xyz, v0.xyz0\nnrm_zeroop(inf_else_max) r1.xyz, v1.xyz0\ndp3 r2.x, r0, r1\nmov o1.x, r2.x\n"
      "mov o0, v0\nmov o2.xy, v1.xy\nend\n";
  for (int chip : {32, 40}) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Compiled c = Compile(il, chip);
    for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
    ASSERT_EQ(c.internalStatus, 0) << c.value;
    stats::TovanAnalyzer analyzer;
    const std::string text = ExpectCleanPixelCode(c, chip, &analyzer, true);
    size_t rsq = 0;
    for (size_t at = text.find("RSQ"); at != std::string::npos; at = text.find("RSQ", at + 1)) ++rsq;
    EXPECT_EQ(rsq, 2u) << text;
  }
}

// An indexed temporary array written in a loop and read after it stays in
// scratch memory; the copies of its memory value around the loop read the
// value's allocated register and write nothing.
TEST(SliceCompile, ScratchArrayWrittenInALoopIsReadAfterIt) {
  const char* il =
      "il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\n"
      "dcl_indexed_temp_array x0[4]\ndcl_literal l1, 0x00000004, 0x00000000, 0x00000001, 0x00000000\n"
      "mov r1.x, l1.y\nwhileloop\nilt r2.x, r1.x, l1.x\nbreak_logicalz r2.x\nmov x0[r1.x+0], v0\n"
      "iadd r1.x, r1.x, l1.z\nendloop\nmov o1, x0[1]\nmov o0, v0\nend\n";
  for (int chip : {32, 40}) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Compiled c = Compile(il, chip);
    for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
    ASSERT_EQ(c.internalStatus, 0) << c.value;
    stats::TovanAnalyzer analyzer;
    const std::string text = ExpectCleanPixelCode(c, chip, &analyzer, true);
    EXPECT_NE(text.find("MEM_SCRATCH_WRITE_IND"), std::string::npos) << text;
    // The read is a memory-export read on the older chips, a fetch on the newer.
    EXPECT_TRUE(text.find("MEM_SCRATCH_READ") != std::string::npos || text.find("RD_SCRATCH") != std::string::npos)
        << text;
  }
}

// A vertex shader's IL with explicit-level lookups (its GLSL uses
// texture2DLod, the projective forms and shadow lookups): register
// allocation coalesces copies that move channels, which makes a scheduled
// group read other channels than the scheduler settled its read ports for.
// A copy whose readers' groups would no longer fit stays, so every group
// can be encoded and the code walks cleanly on every Kivo chip.
constexpr const char* kExplicitLevelVertex =
    "il_vs_2_0\n"
    "dcl_input_generic v1\n"
    "dcl_input_generic v0\n"
    "dcl_output_position o1\n"
    "dcl_output_generic o0\n"
    "dcl_resource_id(0)_type(1d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
    "dcl_resource_id(1)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
    "dcl_resource_id(2)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
    "dcl_resource_id(3)_type(3d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
    "dcl_literal l4, 0x00000000, 0x3F800000, 0x00000000, 0x00000000\n"
    "dcl_literal l5, 0x00000000, 0x00000000, 0x3F800000, 0x00000000\n"
    "dcl_literal l6, 0x3F000000, 0x3F800000, 0x00000000, 0x00000000\n"
    "dcl_literal l7, 0x40000000, 0x00000000, 0x00000000, 0x00000000\n"
    "sample_l_resource(1)_sampler(1) r2, v0.xyyy, l4.x\n"
    "mov r3.x___, r2.x\n"
    "mov r4.xy__, v0.xyyy\n"
    "mov r5.x___, l4.y\n"
    "mov r4.__z_, r5.x\n"
    "sample_l_resource(1)_sampler(1) r6, r4.xyzz_divcomp(w), l4.y\n"
    "add r3.x___, r3.x, r6.y\n"
    "mov r7.xy__, v0.xyyy\n"
    "mov r8.xy__, l4.xyyy\n"
    "mov r7.__zw, r8.00xy\n"
    "sample_l_resource(1)_sampler(1) r9, r7_divcomp(w), l4.y\n"
    "add r3.x___, r3.x, r9.z\n"
    "sample_l_resource(0)_sampler(0) r10, v0.x, l4.x\n"
    "mul r3.x___, r3.x, r10.x\n"
    "mov r11.x___, v0.x\n"
    "mov r12.xyz_, l5.xyzz\n"
    "mov r11._yzw, r12.0xyz\n"
    "sample_l_resource(0)_sampler(0) r13, r11_divcomp(w), l4.x\n"
    "add r3.x___, r3.x, r13.w\n"
    "sample_l_resource(3)_sampler(3) r14, v1.xyzz, l7.x\n"
    "mov r15, r14\n"
    "mov r16.xyz_, v1.xyzz\n"
    "mov r17.x___, l4.y\n"
    "mov r16.___w, r17.x\n"
    "sample_l_resource(3)_sampler(3) r18, r16_divcomp(w), l7.x\n"
    "add r15, r15, r18\n"
    "mov r19.xy__, v0.xyyy\n"
    "mov r20.x___, l6.x\n"
    "mov r19.__z_, r20.x\n"
    "sample_l_resource(2)_sampler(2) r21, r19.xyzz, l4.x\n"
    "mov r22.x___, r21.x\n"
    "mov r23.xy__, v0.xyyy\n"
    "mov r24.xy__, l6.xyyy\n"
    "mov r23.__zw, r24.00xy\n"
    "sample_l_resource(2)_sampler(2) r25, r23_divcomp(w), l4.x\n"
    "add r22.x___, r22.x, r25.x\n"
    "sample_l_resource(1)_sampler(1) r26, v0.xyyy, l4.x\n"
    "add r15, r15, r26\n"
    "mul r27, r15, r22.x\n"
    "mov r1, r27\n"
    "mov r28.xyz_, r3.x\n"
    "mov r29.xyz_, r28.xyzz\n"
    "mov r30.x___, l4.x\n"
    "mov r29.___w, r30.x\n"
    "add r31, v1, r29\n"
    "mul r32, r31.w, cb0[3]\n"
    "mad r32, r31.z, cb0[2], r32\n"
    "mad r32, r31.y, cb0[1], r32\n"
    "mad r32, r31.x, cb0[0], r32\n"
    "mov r33, r32\n"
    "mov r3500, r33\n"
    "mov o0, r1\n"
    "mov o1, r3500\n"
    "endmain\n"
    "end\n";

TEST(SliceCompile, CopiesThatMoveChannelsKeepEveryGroupEncodable) {
  for (int chip = 32; chip <= 40; ++chip) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Compiled c = Compile(kExplicitLevelVertex, chip);
    ASSERT_EQ(c.status, 0) << "compiler status " << c.internalStatus;
    ASSERT_FALSE(c.code.empty());
    orv::vliw::CompileOutputView view;
    view.codeSize = static_cast<uint32_t>(c.code.size());
    std::string text;
    const orv::vliw::OutputCallback sink{&AppendListing};
    EXPECT_EQ(orv::vliw::PrintHwVertexShader(&text, &view, c.code.data(), &sink, 0, ChipToDisasmTarget(chip)), 0) << text;
    const std::vector<std::string> lines = Lines(text);
    for (const std::string& line : lines) EXPECT_FALSE(IsErrorLine(line)) << line << "\n" << text;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("END_OF_PROGRAM")), 1) << text;
  }
}

// Whichever client allocation fails, before or after the code images are
// made, the compile gives back everything it took and hands over no code.
TEST(SliceCompile, AFailedAllocationLeavesNoCodeAndNoBlockBehind) {
  const Compiled whole = Compile(kPixel, 32);
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(whole.clientCalls, 1);
  for (long failAt = 1; failAt <= whole.clientCalls; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt));
    const Compiled c = Compile(kPixel, 32, failAt);
    EXPECT_EQ(c.liveAfterDestroy, 0u);
    if (c.status != 0) {
      EXPECT_TRUE(c.code.empty());
    }
  }
}

// A compile that fails once the code exists, before or after the record
// took it, gives the images back and hands none over.
TEST(SliceCompile, AFailureAfterAssemblyLeavesNoCodeAndNoBlockBehind) {
  for (const char* step : {"AssembleProgram", "WriteStageOutputRecord"}) {
    SCOPED_TRACE(step);
    const Compiled c = Compile(kPixel, 32, 0, step);
    EXPECT_EQ(c.status, SCHandle::MapStatus(kStatusInternal));
    EXPECT_EQ(c.trace.steps.back(), step);
    EXPECT_TRUE(c.code.empty());
    EXPECT_EQ(c.liveAfterDestroy, 0u);
  }
}

TEST(SliceCompile, PixelShaderRunsTheBackEndOnce) {
  const Compiled c = Compile(kPixel, 32);
  // One attempt: the register budget comes from the chip, so allocation
  // does not fail and ask for retries.
  EXPECT_EQ(std::count(c.trace.steps.begin(), c.trace.steps.end(), std::string("TranslateIl")), 1);
  for (const char* step : {"TranslateIl", "LayoutPixelInputs", "BlockValueNumbering", "ScheduleInstructions", "AssignRegisters"})
    EXPECT_TRUE(Ran(c, step)) << step;
}

// The retry policy measures a finished shader against the client's tuning
// record when there is one; any budget word is taken without overflow.
TEST(SliceCompile, TuningRecordGivesTheMeasuredRegisterBudget) {
  const SCTuningRecord fifty{50, 0}, forty{40, 1}, lowest{INT32_MIN, 0};
  const Compiled a = Compile(kPixel, 32, 0, nullptr, nullptr, &fifty);
  const Compiled b = Compile(kPixel, 32, 0, nullptr, nullptr, &forty);
  const Compiled c = Compile(kPixel, 32, 0, nullptr, nullptr, &lowest);
  for (const Compiled* x : {&a, &b, &c}) EXPECT_EQ(x->status, 0);
  EXPECT_EQ(a.measuredBudget - b.measuredBudget, 10);
  EXPECT_LE(a.measuredBudget, 50);
  EXPECT_EQ(c.measuredBudget, INT32_MIN);
}

// The pixel slice's whole record: each interpolated input is in the input
// table, in declaration order, with its register and the channels it reads.
TEST(SliceCompile, PixelRecordListsBothInterpolatedInputs) {
  for (int chip : {32, 36, 40}) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    auto record = std::make_unique<PixelOutputRecord>();
    const Compiled c = Compile(kPixel, chip, 0, nullptr, record.get());
    ASSERT_EQ(c.status, 0);
    const PixelStageBlock& p = record->stage;
    EXPECT_EQ(record->head.size, kPixelRecordSize);
    ASSERT_EQ(p.exportCount, 2u);
    // v0 feeds the 2D sample (x and y), v1 the arithmetic (all four).
    const uint32_t maps[2][4] = {{0, 1, 8, 8}, {0, 1, 2, 3}};
    for (uint32_t k = 0; k < 2; ++k) {
      EXPECT_EQ(p.exports[k].value, k);
      EXPECT_EQ(p.exports[k].registerByte, k);
      for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(p.exports[k].componentMap[ch], maps[k][ch]) << k << ch;
    }
  }
}

// A point size computed in one channel and exported from another: the move
// between two channels of the register the allocator gave both must stay.
TEST(SliceCompile, PointSizeMovedBetweenChannelsOfOneRegisterReachesTheExport) {
  constexpr const char* kPointSize =
      "il_vs_2_0\n"
      "dcl_input_generic v0\n"
      "dcl_output_position o1\n"
      "dcl_output_pointsize o0\n"
      "dcl_literal l0, 0x3F800000, 0x40400000, 0x00000000, 0x00000000\n"
      "mov r1, v0\n"
      "mul r2.x___, v0.w, l0.y\n"
      "add r3.x___, r2.x, l0.x\n"
      "mov r4.x___, r3.x\n"
      "mov r3500, r1\n"
      "mov r3506.x___, r4.x\n"
      "mov o1, r3500\n"
      "mov o0.x___, r3506\n"
      "endmain\n"
      "end\n";
  for (int chip = 32; chip <= 40; ++chip) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Compiled c = Compile(kPointSize, chip);
    ASSERT_EQ(c.status, 0) << "compiler status " << c.internalStatus;
    stats::TovanAnalyzer analyzer;
    const std::string text = ExpectCleanPixelCode(c, chip, &analyzer, true);
    const std::string exportLine = "EXP_DONE: POS1, ";
    const std::size_t at = text.find(exportLine);
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t from = at + exportLine.size();
    const std::string reg = text.substr(from, text.find_first_of(" \n", from) - from);
    // The x channel of the exported register is written by an ALU group.
    bool written = false;
    for (const std::string& line : Lines(text)) {
      const std::size_t slot = line.find(" x: ");
      if (slot == std::string::npos || line.find("EXP") != std::string::npos) continue;
      const std::size_t dest = line.find_first_not_of(' ', line.find(' ', slot + 4));
      written = written || (dest != std::string::npos && line.compare(dest, reg.size() + 3, reg + ".x,") == 0);
    }
    EXPECT_TRUE(written) << reg << "\n" << text;
  }
}

// Geometry shaders through the product: the emits and the ring exports
// between them form one chain from the memory export; an emit past the
// declared vertex limit goes with its vertex's exports, and a trailing cut
// goes.
TEST(SliceCompile, GeometryEmitChainsKeepTheDeclaredVertexLimit) {
  const struct {
    const char* name;
    const char* il;
    std::vector<uint32_t> chain;  // opcodes from the memory export down
  } cases[] = {
      {"triangle, three vertices and a cut",
       "il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
       "dcl_max_output_vertex_count(3)\ndcl_input_position v0\ndcl_output_position o0\n"
       "mov o0, v[0][0]\nemit\nmov o0, v[1][0]\nemit\nmov o0, v[2][0]\nemit\ncut\nend\n",
       {IrOp::IrEmit, IrOp::IrExportRing, IrOp::IrEmit, IrOp::IrExportRing, IrOp::IrEmit, IrOp::IrExportRing}},
      {"a point, two vertices past a limit of one",
       "il_gs_2_0\ndcl_input_primitive_point\ndcl_output_topology_point_list\n"
       "dcl_max_output_vertex_count(1)\ndcl_input_position v0\ndcl_output_position o0\n"
       "mov o0, v[0][0]\nemit\nadd o0, v[0][0], v[0][0]\nemit\nend\n",
       {IrOp::IrEmit, IrOp::IrExportRing}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint32_t> chain;
    int32_t placedCuts = -1, placedExports = -1;
    auto probe = [&](const std::string& step, CFG* cfg) {
      if (step != "OptimizeGeometryEmits") return;
      IRInst* memory = cfg->FindMemoryExport();
      ASSERT_NE(memory, nullptr);
      for (IRInst* i = memory->GetSourceInst(1); i && i->sourceCount > 0 && chain.size() < 16;) {
        chain.push_back(i->Opcode());
        const bool last = i->Opcode() == IrOp::IrExportRing || i->Opcode() == IrOp::IrKillGEUint;
        i = i->GetSourceInst(last ? static_cast<uint32_t>(i->sourceCount) : 1);
      }
      placedCuts = placedExports = 0;
      for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
        for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
          placedCuts += (i->flags[0] & kInstInBlock) && i->Opcode() == IrOp::IrCut;
          placedExports += (i->flags[0] & kInstInBlock) && i->Opcode() == IrOp::IrExportRing;
        }
    };
    const Compiled c = Compile(k.il, 32, 0, nullptr, nullptr, nullptr, probe);
    for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
    EXPECT_EQ(chain, k.chain);
    EXPECT_EQ(placedCuts, 0);
    EXPECT_EQ(placedExports, std::ranges::count(k.chain, IrOp::IrExportRing));
    EXPECT_EQ(c.internalStatus, 0);
    const GeometryCode code = ExpectCleanGeometryCode(c, 32);
    EXPECT_EQ(Count(code.text, "EMIT "), std::ranges::count(k.chain, IrOp::IrEmit)) << code.text;
    EXPECT_EQ(Count(code.text, "CUT "), 0) << code.text;
  }
}

// Emits on merging paths and in a loop: an emit after an if whose paths
// emit one or two vertices stays under a limit of two (only some paths pass
// it); a loop's emits make the chain unknown (flag 24) and stay.
TEST(SliceCompile, GeometryEmitsOnMergingPathsAndInLoops) {
  const struct {
    const char* name;
    const char* il;
    int32_t emits;
    bool unknown;
  } cases[] = {
      {"if with two and one emits, then one more",
       "il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
       "dcl_max_output_vertex_count(2)\ndcl_input_position v0\ndcl_output_position o0\n"
       "mov r0, v[0][0]\nif_logicalnz r0.x\nmov o0, v[0][0]\nemit\nmov o0, v[1][0]\nemit\n"
       "else\nmov o0, v[2][0]\nemit\nendif\nmov o0, v[1][0]\nemit\nend\n",
       4, false},
      {"emit in a loop",
       "il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
       "dcl_max_output_vertex_count(3)\ndcl_input_position v0\ndcl_output_position o0\n"
       "mov r0, v[0][0]\nwhileloop\nbreak_logicalz r0.x\nmov o0, r0\nemit\nadd r0, r0, r0\nendloop\nend\n",
       1, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    int32_t emits = -1;
    bool unknown = false;
    auto probe = [&](const std::string& step, CFG* cfg) {
      if (step != "OptimizeGeometryEmits") return;
      emits = 0;
      for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
        for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
          emits += (i->flags[0] & kInstInBlock) && i->Opcode() == IrOp::IrEmit;
      unknown = cfg->TestFlag(24);
    };
    const Compiled c = Compile(k.il, 32, 0, nullptr, nullptr, nullptr, probe);
    for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
    EXPECT_EQ(emits, k.emits);
    EXPECT_EQ(unknown, k.unknown);
    EXPECT_EQ(c.internalStatus, 0) << c.value;
    const GeometryCode code = ExpectCleanGeometryCode(c, 32);
    EXPECT_EQ(Count(code.text, "EMIT "), k.emits) << code.text;
  }
}

// A geometry shader with a position and a parameter output on every Kivo
// chip: the main program writes each output of a vertex to the ring and
// emits it (a cut between the strips), and the copy program reads the two
// registers back from the ring and exports them. The GL translation declares
// stream 0 first: on these one-stream chips its outputs are the outputs.
TEST(SliceCompile, GeometryShadersAssembleWithRingWritesAndACopyProgram) {
  const std::string body =
      "dcl_output_position o0\ndcl_output_generic o1\n"
      "mov o0, v[0][0]\nmov o1, v[0][1]\nemit\ncut\n"
      "mov o0, v[1][0]\nadd o1, v[1][1], v[2][1]\nemit\n"
      "mov o0, v[2][0]\nmov o1, v[2][1]\nemit\nend\n";
  const std::string head =
      "il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
      "dcl_max_output_vertex_count(3)\ndcl_input_position v0\ndcl_input_generic v1\n";
  const std::string programs[] = {head + body, head + "dcl_stream 0\n" + body};
  for (int chip = 32; chip <= 40; ++chip)
  for (const std::string& program : programs) {
    SCOPED_TRACE("chip " + std::to_string(chip) + "\n" + program);
    const Compiled c = Compile(program.c_str(), chip);
    for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
    ASSERT_EQ(c.internalStatus, 0) << c.value;
    EXPECT_EQ(c.liveAfterDestroy, 0u);
    const GeometryCode code = ExpectCleanGeometryCode(c, chip);
    EXPECT_EQ(Count(code.text, "EMIT "), 3u) << code.text;
    EXPECT_EQ(Count(code.text, "CUT "), 1u) << code.text;
    EXPECT_EQ(Count(code.text, "MEM_RING"), 6u) << code.text;
    // Two ring registers fetched, the position and one parameter exported.
    EXPECT_EQ(Count(code.copyText, "VTX"), 1u) << code.copyText;
    EXPECT_EQ(Count(code.copyText, "POS0"), 1u) << code.copyText;
    EXPECT_EQ(Count(code.copyText, "PARAM0"), 1u) << code.copyText;
  }
}


// The four-stream chips copy each stream the shader emits to: a program that
// declares stream 0 (the GL translation declares every stream it has) and
// emits to it gets a copy program that reads the ring and exports the
// position and the parameter, as the one-stream chips do; a stream that is
// declared and never emitted to gets no copy of its own.
TEST(SliceCompile, FourStreamChipsCopyTheStreamsTheShaderEmitsTo) {
  const std::string head =
      "il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
      "dcl_max_output_vertex_count(3)\ndcl_input_position v0\ndcl_input_generic v1\n";
  const std::string outputs = "dcl_output_position o0\ndcl_output_generic o1\n";
  const std::string body = "mov o0, v[0][0]\nmov o1, v[0][1]\nemit\ncut\n"
                           "mov o0, v[1][0]\nadd o1, v[1][1], v[2][1]\nemit\n"
                           "mov o0, v[2][0]\nmov o1, v[2][1]\nemit\nend\n";
  const std::string otherStreams = "dcl_stream 1\ndcl_output_topology_triangle_strip\n"
                                   "dcl_max_output_vertex_count(3)\ndcl_output_position o0\n";
  const std::string programs[] = {
      head + outputs + body,
      head + "dcl_stream 0\n" + outputs + body,
      head + "dcl_stream 0\n" + outputs + otherStreams + body,
  };
  for (int chip : {41, 48})
  for (const std::string& program : programs) {
    SCOPED_TRACE("chip " + std::to_string(chip) + "\n" + program);
    const Compiled c = Compile(program.c_str(), chip);
    for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
    ASSERT_EQ(c.internalStatus, 0) << c.value;
    const GeometryCode code = ExpectCleanGeometryCode(c, chip);
    EXPECT_EQ(Count(code.text, "EMIT "), 3u) << code.text;
    EXPECT_EQ(Count(code.text, "MEM_RING"), 6u) << code.text;
    // Before streams were marked at their emits, the copy program of a
    // program with a stream was a lone NOP: the vertices were lost. Here
    // both ring registers are fetched (one clause on this encoding).
    EXPECT_EQ(Count(code.copyText, "VFETCH"), 2u) << code.copyText;
    EXPECT_EQ(Count(code.copyText, "POS0"), 1u) << code.copyText;
    EXPECT_EQ(Count(code.copyText, "PARAM0"), 1u) << code.copyText;
    // One stream select for stream 0; stream 1, never emitted to, has none.
    const bool streams = program.find("dcl_stream") != std::string::npos;
    EXPECT_EQ(Count(code.copyText, "PREDE_INT"), streams ? 1u : 0u) << code.copyText;
  }
}

// A geometry shader whose vertex index is a loop counter, on every Kivo chip:
// the vertex offsets the hardware leaves in R0 (x, y, w for a triangle) are
// copied once into R2-R4, and each fetch's address is read from R2 + the
// index through the address register, loaded from the counter. A direct
// read of vertex 1 in the loop keeps R0 live: no value takes it.
// Also with a constant array (an indexed temporary written with literals)
// read at the loop counter in the same emit loop.
TEST(SliceCompile, GeometryFetchesWithARunTimeVertexIndexSelectTheVertexOffset) {
  const std::string head =
      "il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
      "dcl_max_output_vertex_count(3)\ndcl_input_position v0\ndcl_output_position o0\n"
      "dcl_literal l0, 1, 0, 300, 0\n";
  // A count past the unroller's limit keeps the vertex index a run-time value.
  const std::string loop = "mov r3.x, l0.y\nwhileloop\nilt r4.x, r3.x, l0.z\nbreak_logicalz r4.x\n"
                           "add o0, v[r3.x+0][0], v[1][0]\n";
  const std::string next = "emit\niadd r3.x, r3.x, l0.x\nendloop\nend\n";
  const std::string programs[] = {
      head + loop + next,
      head + "dcl_output_generic o1\ndcl_indexed_temp_array x0[3]\n"
             "dcl_literal l1, 0xBF800000, 0x3F800000, 0x3F000000, 0x00000000\n"
             "mov x0[0].xy__, l1.xyyy\nmov x0[1].xy__, l1.yxxx\nmov x0[2].xy__, l1.zzzz\n" +
          loop + "mov r5.xy__, x0[r3.x+0].xyyy\nmul o1.xy__, r5.xyyy, l1.z\n" + next,
  };
  for (int chip = 32; chip <= 40; ++chip)
  for (const std::string& program : programs) {
    SCOPED_TRACE("chip " + std::to_string(chip) + "\n" + program);
    const char* il = program.c_str();
    const Compiled c = Compile(il, chip);
    for (const std::string& r : c.trace.reports) ADD_FAILURE() << r;
    ASSERT_EQ(c.internalStatus, 0) << c.value;
    const GeometryCode code = ExpectCleanGeometryCode(c, chip);
    const std::vector<std::string> lines = Lines(code.text);
    // ALU words: "<slot>: <opcode> <destination>, <sources>".
    const std::regex alu(R"(^\s*(?:\d+\s+)?[xyzwt]: (\S+)\s+(\S+),\s*(.*?)\s*$)");
    const std::regex writesR0(R"(^R0\.[xyzw]$)");
    std::vector<std::string> copies, selects, r0Writes;
    std::set<std::string> indexRegisters, r0Reads;
    bool loopStarted = false;
    const std::regex fetchFromR0(R"(VFETCH \S+, (R0\.[xyzw]))");
    // R0 channels read in the loop before the loop writes them: the values
    // that enter it (a channel the loop writes first is a temporary there).
    std::set<std::string> r0WrittenInLoop;
    for (const std::string& line : lines) {
      if (line.find("LOOP_DX10") != std::string::npos || line.find("LOOP_AL") != std::string::npos) loopStarted = true;
      std::smatch m;
      if (loopStarted && std::regex_search(line, m, fetchFromR0) && !r0WrittenInLoop.count(m[1])) r0Reads.insert(m[1]);
      if (!std::regex_match(line, m, alu)) continue;
      const std::string op = m[1], dst = m[2], src = m[3];
      if (!loopStarted && op == "MOV" && (dst == "R2.x" || dst == "R3.x" || dst == "R4.x"))
        copies.push_back(dst + "=" + src.substr(0, src.find(' ')));
      if (std::regex_match(dst, writesR0)) r0Writes.push_back(dst);
      if (loopStarted && std::regex_match(dst, writesR0)) r0WrittenInLoop.insert(dst);
      if (loopStarted && (dst == "R2.x" || dst == "R3.x" || dst == "R4.x")) ADD_FAILURE() << line;
      if (op.rfind("MOVA", 0) == 0) indexRegisters.insert(src.substr(0, src.find(' ')));
      if (op == "MOV" && src.rfind("R2[A0.x].x", 0) == 0) selects.push_back(dst);
    }
    // The direct read of vertex 1 uses its offset in every iteration: nothing
    // is allocated over that channel.
    EXPECT_EQ(r0Reads, (std::set<std::string>{"R0.y"})) << code.text;
    for (const std::string& w : r0Writes) EXPECT_FALSE(r0Reads.count(w)) << w << "\n" << code.text;
    EXPECT_EQ(copies, (std::vector<std::string>{"R2.x=R0.x", "R3.x=R0.y", "R4.x=R0.w"})) << code.text;
    // One selection per fetch with a run-time index; each fetch reads its selection.
    ASSERT_FALSE(selects.empty()) << code.text;
    for (const std::string& s : selects)
      EXPECT_TRUE(std::regex_search(code.text, std::regex("VFETCH \\S+, " + s + "[ ,]"))) << s;
    ASSERT_FALSE(indexRegisters.empty()) << code.text;
  }
}

}  // namespace
}  // namespace orv::sc::testing

// The smallest end-to-end slice through SCCompileShader on the shipped
// binding: a pixel shader (two interpolated inputs, a 2D texture sample, a
// few ALU operations, one colour output) and its vertex companion (a 4x4
// matrix from a constant buffer times the position, one parameter output),
// as IL text, on the Kivo chips of the chip table. The IR validator runs
// after every step. Each stage records how far it gets today and with which
// status; a compile that gets further, or stops elsewhere, fails the test.
#include <gtest/gtest.h>

#include <algorithm>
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

namespace orv::sc::testing {
namespace {

constexpr const char* kPixel =
    "il_ps_2_0\n"
    "dcl_input_generic_interp(linear) v0\n"
    "dcl_input_generic_interp(linear) v1\n"
    "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
    "dcl_output_generic o0\n"
    "sample_resource(0)_sampler(0) r0, v0\n"
    "mul r1, r0, v1\n"
    "add r1, r1, v1\n"
    "mov o0, r1\n"
    "end\n";

constexpr const char* kVertex =
    "il_vs_2_0\n"
    "dcl_cb cb0[4]\n"
    "dcl_input_generic v0\n"
    "dcl_input_generic v1\n"
    "dcl_output_position o0\n"
    "dcl_output_generic o1\n"
    "mul r0, cb0[0], v0.xxxx\n"
    "mad r0, cb0[1], v0.yyyy, r0\n"
    "mad r0, cb0[2], v0.zzzz, r0\n"
    "mad o0, cb0[3], v0.wwww, r0\n"
    "mov o1, v1\n"
    "end\n";

struct Trace {
  std::vector<std::string> steps;
  std::vector<std::string> reports;
};

void Validate(void* user, const char* step, CFG* cfg) {
  auto* t = static_cast<Trace*>(user);
  t->steps.emplace_back(step);
  if (!cfg || !cfg->entry) return;
  const IrReport report = ValidateIR(*cfg);
  if (!report.Ok()) t->reports.push_back(std::string(step) + ": " + report.Text());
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
};

Compiled Compile(const char* text, int chipId) {
  Compiled out;
  const tamsel::test::Assembled il = tamsel::test::Assemble(text);
  EXPECT_EQ(il.result, 1) << il.error;
  TrackingClient client;
  client.record.target = SCTargetOfChip(chipId);
  EXPECT_NE(client.record.target, 0u) << chipId;
  SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
  EXPECT_NE(handle, nullptr) << chipId;
  if (!handle) return out;
  SetProductDriverObserver(&Validate, &out.trace);
  SCCompileInput input{};
  input.program = il.words.data();
  input.programWord = static_cast<uint32_t>(il.words.size());
  auto output = std::make_unique<SCCompileOutput>();
  out.status = SCCompileShader(handle, &input, output.get());
  SetProductDriverObserver(nullptr, nullptr);
  out.internalStatus = handle->compiler->status;
  out.value = handle->compiler->failureValue;
  EXPECT_EQ(SCDestroyCompiler(handle), 0);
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
constexpr uint32_t kExportFloat = 47;  // an export whose value nothing writes
constexpr Stop kStops[] = {
    // The pixel shader is translated into SSA form, its inputs get their
    // registers, it is scheduled, allocated and assembled, and the chip
    // writes its stage output record. The vertex shader's matrix rows are
    // assembled as constant-buffer fetches; the translation also gives its
    // position output a parameter export that nothing writes, which the
    // assembler refuses.
    {"pixel", kPixel, "WriteStageOutputRecord", 0, 0},
    {"vertex", kVertex, "RunKivoPass90", kStatusInternal, kExportFloat},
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
      // A failed stage writes no stage output record.
      if (stop.status != 0) {
        EXPECT_FALSE(Ran(c, "WriteStageOutputRecord"));
      }
    }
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

}  // namespace
}  // namespace orv::sc::testing

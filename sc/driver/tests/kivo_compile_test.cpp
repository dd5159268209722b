// IL through the whole hardware compile on the Kivo chips (and the Vexan
// chips where their rules differ), for what the family's assembler words
// carry: the code the record hands over disassembles without an error line
// and passes the statistics analyzer, and the IR validator runs after every
// step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/chip_select.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/sc_interface.h"
#include "sc/core/stage_output_record.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"
#include "sc/driver/tests/product_compile_checks.h"

namespace orv::sc::testing {
namespace {

struct Result {
  int32_t status = -1;
  std::vector<std::string> reports;  // validator findings, by step
  std::string text;                  // the program's disassembly
  uint32_t exportMaskWord = 0;       // a vertex record's clip and cull word
};

// Looks at the CFG after each step, once the validator has.
using StepProbe = std::function<void(const std::string& step, CFG* cfg)>;

struct Watch {
  std::vector<std::string>* reports;
  const StepProbe* probe;
};

void ValidateAndProbe(void* user, const char* step, CFG* cfg) {
  auto* watch = static_cast<Watch*>(user);
  ValidateEveryStep(watch->reports, step, cfg);
  if (*watch->probe && cfg && cfg->entry) (*watch->probe)(step, cfg);
}

// Compiles a pixel, vertex or compute program (stage 1, 0 or 3) into a
// record of its stage; every validator finding fails the test.
Result Compile(const std::string& il, int chipId, uint32_t stage, const StepProbe& probe = {}) {
  Result out;
  const tamsel::test::Assembled words = tamsel::test::Assemble(il);
  EXPECT_EQ(words.result, 1) << words.error << "\n" << il;
  ChipRecord record;
  TrackingClient client;
  SCHandle* handle = CreateChipCompiler(chipId, client, record);
  if (!handle) return out;
  Watch watch{&out.reports, &probe};
  SetProductDriverObserver(&ValidateAndProbe, &watch);
  SCCompileInput input{};
  input.program = words.words.data();
  input.programWord = static_cast<uint32_t>(words.words.size());
  auto vertexRecord = std::make_unique<VertexOutputRecord>();
  auto pixelRecord = std::make_unique<PixelOutputRecord>();
  auto computeRecord = std::make_unique<ComputeOutputRecord>();
  SCCompileOutput* output = stage == 0 ? &vertexRecord->head : stage == 3 ? &computeRecord->head : &pixelRecord->head;
  output->size = stage == 0   ? kRecordSizeOf<VertexStageBlock>
                 : stage == 3 ? kRecordSizeOf<ComputeStageBlock>
                              : kRecordSizeOf<PixelStageBlock>;
  out.status = SCCompileShader(handle, &input, output);
  out.exportMaskWord = vertexRecord->stage.exportMaskWord;
  SetProductDriverObserver(nullptr, nullptr);
  for (const std::string& report : out.reports) ADD_FAILURE() << report;
  std::vector<uint8_t> code;
  if (output->code) code.assign(output->code, output->code + output->codeBytes);
  client.record.release(client.record.userData, output->code);
  client.record.release(client.record.userData, output->copyShaderCode);
  EXPECT_EQ(SCDestroyCompiler(handle), 0);
  if (code.empty()) return out;
  CheckStageCode(code, stage, chipId, record, out.text);
  return out;
}

// Texel offsets, as the GL translation writes them for textureOffset,
// textureLodOffset and texelFetchOffset, reach the sample and load words.
TEST(KivoAssemblerCompile, TexelOffsetsReachTheSampleAndLoadWords) {
  const std::string il =
      "il_ps_2_0\n"
      "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
      "dcl_resource_id(1)_type(3d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
      "dcl_input_generic_interp(linear) v0\n"
      "dcl_output_generic o0\n"
      "sample_resource(0)_sampler(0)_aoffimmi(1, -2, 0) r0, v0.xyyy\n"
      "sample_l_resource(1)_sampler(1)_aoffimmi(-8, 7, -1) r1, v0.xyzz, v0.wwww\n"
      "ftoi r2, v0\n"
      "load_resource(0)_sampler(0)_aoffimmi(3, 0, 0) r3, r2.xy00\n"
      "add r0, r0, r1\n"
      "add r0, r0, r3\n"
      "mov o0, r0\n"
      "end\n";
  for (int chip : {32, 36, 40}) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Result r = Compile(il, chip, 1);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.text.find("SAMPLE R"), std::string::npos) << r.text;
    for (const char* offsets : {"XOFFSET(1.0) YOFFSET(-2.0)", "XOFFSET(-8.0) YOFFSET(7.0) ZOFFSET(-1.0)",
                                "XOFFSET(3.0)"})
      EXPECT_NE(r.text.find(offsets), std::string::npos) << offsets << "\n" << r.text;
  }
}

// The four-channel inverse sines of one channel are one value: value
// numbering leaves their reciprocal steps writing all four channels, which
// the trans slot cannot; each channel gets its own trans word.
TEST(KivoAssemblerCompile, ReplicatedTransResultsSplitPerChannel) {
  const std::string il =
      "il_ps_2_0\n"
      "dcl_output_generic o0\n"
      "asin r1.x___, cb0[0].x\n"
      "asin r1._y__, cb0[0].x\n"
      "asin r1.__z_, cb0[0].x\n"
      "asin r1.___w, cb0[0].x\n"
      "mov o0, r1\n"
      "end\n";
  for (int chip : {32, 36, 40}) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Result r = Compile(il, chip, 1);
    ASSERT_EQ(r.status, 0);
    std::size_t reciprocals = 0;
    for (std::size_t at = r.text.find("RCP"); at != std::string::npos; at = r.text.find("RCP", at + 1)) ++reciprocals;
    EXPECT_EQ(reciprocals, 4u) << r.text;
  }
}

// Clip and cull distances leave through the distance vectors of the
// position exports (after the misc vector when one is exported), and the
// record's clip and cull masks name every written distance.
TEST(KivoAssemblerCompile, DistancesLeaveThroughThePositionExports) {
  struct Case {
    const char* name;
    const char* outputs;  // declarations and writes besides the position
    std::vector<const char*> exports;
    uint32_t maskWord;
  };
  const Case cases[] = {
      // Six clip distances as the GL translation declares gl_ClipDistance:
      // one declaration per component, the second vector partly written.
      {"clip distances in two vectors",
       "dcl_output_clipdistance o0.x___\ndcl_output_clipdistance o0._y__\n"
       "dcl_output_clipdistance o0.__z_\ndcl_output_clipdistance o0.___w\n"
       "dcl_output_clipdistance o1.x___\ndcl_output_clipdistance o1._y__\n"
       "mov o0, r1\nmov o1.xy__, r0.xx\n",
       {"EXP: POS0, R", "POS1, R", "POS2, R"},
       0x3fu | 1u << 22 | 1u << 23},
      // A point size takes position 61: the distances move up by one.
      {"clip and cull distances after the misc vector",
       "dcl_output_pointsize o3\ndcl_output_clipdistance o0\ndcl_output_culldistance o1.xy__\n"
       "mov o0, r1\nmov o1.xy__, r0.xx\nmov o3.x___, cb0[1].x\n",
       {"EXP: POS0, R", "POS1, R", "POS2, R", "POS3, R"},
       0x0fu | 0x30u << 8 | 1u << 22 | 1u << 23},
      {"four clip distances",
       "dcl_output_clipdistance o0\nmov o0, r1\n",
       {"EXP: POS0, R", "POS1, R"},
       0x0fu | 1u << 22},
  };
  for (const Case& k : cases) {
    const std::string il = std::string("il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o2\n") + k.outputs +
                           "dp4 r0.x___, v0, cb0[0]\nmov r1, v0.yxzw\nmov o2, v0\nend\n";
    // Declarations precede the code: move the writes after them.
    std::string ordered;
    std::string writes;
    for (size_t at = 0; at < il.size();) {
      const size_t end = il.find('\n', at);
      const std::string line = il.substr(at, end - at + 1);
      (line.rfind("mov o", 0) == 0 ? writes : ordered) += line;
      at = end + 1;
    }
    ordered.insert(ordered.rfind("end\n"), writes);
    for (int chip : {32, 40}) {
      SCOPED_TRACE(std::string(k.name) + ", chip " + std::to_string(chip));
      const Result r = Compile(ordered, chip, 0);
      ASSERT_EQ(r.status, 0);
      for (const char* word : k.exports) EXPECT_NE(r.text.find(word), std::string::npos) << word << "\n" << r.text;
      EXPECT_EQ(r.text.find("POS" + std::to_string(k.exports.size())), std::string::npos) << r.text;
      EXPECT_EQ(r.exportMaskWord & 0xc0ffffu, k.maskWord) << std::hex << r.exportMaskWord << "\n" << r.text;
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

int LdsWrites(const CFG* cfg) {
  int n = 0;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if ((i->flags[0] & kInstInBlock) && i->info && i->info->Has(OpProp::IsLdsWrite)) ++n;
  return n;
}

// LDS writes are not tracked: every LDS instruction reads the LDS register
// the writes define, so a write stays while a later LDS access of the
// program can see it (after it in the block, after its if, in the next
// round of a loop), through every IR step; one that no later access can see
// goes with the first dead-code removal.
TEST(KivoAssemblerCompile, LdsWritesStayWhileALaterAccessCanSeeThem) {
  const struct {
    const char* name;
    const char* body;
    bool seen;
  } cases[] = {
      {"read after the write", "lds_store_id(1) r1.x, r1.y\nlds_load_id(1) r2.x, r1.z\n", true},
      {"read after the if", "if_logicalnz r1.w\nlds_store_id(1) r1.x, r1.y\nendif\nlds_load_id(1) r2.x, r1.z\n", true},
      {"read in the next round",
       "mov r4, l0.x\nwhileloop\nige r5.x, r4.x, r1.w\nbreak_logicalnz r5.x\nlds_load_id(1) r2.x, r1.z\n"
       "iadd r2.x, r2.x, r4.x\nlds_store_id(1) r1.x, r2.x\niadd r4.x, r4.x, l0.y\nendloop\n",
       true},
      {"nothing after the write", "lds_store_id(1) r1.x, r1.y\n", false},
      {"read before the write only", "lds_load_id(1) r2.x, r1.z\nlds_store_id(1) r1.x, r1.y\n", false},
  };
  for (const auto& k : cases) {
    const std::string il = std::string("il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
                                       "dcl_lds_id(1) 256\ndcl_literal l0, 0, 1, 4, 2\nftoi r1, v0\nmov r2, v0\n") +
                           k.body + "mov o0, r2.x\nend\n";
    for (int chip : {36, 40}) {
      SCOPED_TRACE(std::string(k.name) + ", chip " + std::to_string(chip));
      std::vector<std::pair<std::string, int>> writes;  // after each step from the translation on
      const Result r = Compile(il, chip, 1, [&](const std::string& step, CFG* cfg) {
        if (step == "TranslateIl" || !writes.empty()) writes.emplace_back(step, LdsWrites(cfg));
      });
      ASSERT_FALSE(writes.empty());
      EXPECT_EQ(writes.front().second, 1);
      // The IR steps run to the end (the reads do not assemble yet).
      EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [](const auto& w) { return w.first == "RunKivoPass90"; }));
      if (k.seen) {
        for (const auto& [step, n] : writes) EXPECT_EQ(n, 1) << step;
      } else {
        EXPECT_EQ(writes.back().second, 0);
      }
    }
  }
}

// The previous scalar result exists only after a group with a trans word:
// every PS read in the disassembly follows one in the same clause.
void ExpectPsAfterTransWords(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  bool previousTrans = false, currentTrans = false, inClause = false;
  while (std::getline(lines, line)) {
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    const bool opensGroup = std::isdigit(static_cast<unsigned char>(line[at])) && at > 2;
    const bool slot = line.size() > at + 1 && line[at + 1] == ':' && std::string("xyzwt").find(line[at]) != std::string::npos;
    if (opensGroup) {
      previousTrans = inClause && currentTrans;
      currentTrans = false;
      inClause = true;
    } else if (!slot) {
      inClause = previousTrans = currentTrans = false;  // a control-flow word
      continue;
    }
    const std::string word = line.substr(line.find(':', at) - 1);
    currentTrans |= word[0] == 't';
    if (word.find("PS") != std::string::npos) { EXPECT_TRUE(previousTrans) << line << "\n" << text; }
  }
}

// On the Vexan chips the shifts are vector operations: one beside an add in
// the same group reads the same channel of another register through its own
// bank swizzle, and its result comes back as PV of its channel, never as PS
// of a trans word the hardware would not run.
TEST(KivoAssemblerCompile, VexanShiftsRunInTheVectorSlots) {
  const std::string head =
      "il_vs_2_0\ndcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\n"
      "dcl_literal l0, 8, 23, 0x007FFFFF, 150\n"
      "ffb_hi r1.x, v0.y\niadd r2.x, l0.x, r1.x_neg(xyzw)\n";
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"same channel of two registers", "ushr r3.x, v1.x, r2.x\niadd r4.x, v0.x, r2.x\n"},
      {"shift read by the next group", "ishl r3.x, v1.x, r2.x\nior r3.x, r3.x, v0.x\nushr r4.x, v1.y, r2.x\n"},
  };
  for (const auto& k : cases) {
    const std::string il =
        head + k.body + "mov r5, v1\nmov r5.x, r3.x\nmov r5.y, r4.x\nmov o0, r5\nend\n";
    for (int chip : {41, 42, 49}) {
      SCOPED_TRACE(std::string(k.name) + ", chip " + std::to_string(chip));
      const Result r = Compile(il, chip, 0);
      ASSERT_EQ(r.status, 0);
      EXPECT_NE(r.text.find("LSH"), std::string::npos) << r.text;
      ExpectPsAfterTransWords(r.text);
    }
  }
}

// A group-wide fence synchronises the group: the chips with an ALU group
// barrier emit its one word; the oldest generations build it from a wave
// counter in a loop. (The later generations' fences carry no thread id, so
// the counter form read registers nothing wrote there.)
TEST(KivoAssemblerCompile, GroupBarriersAreOneWordWhereTheChipHasThem) {
  const std::string il = "il_cs_2_0\ndcl_num_thread_per_group 256, 1, 1\nfence_threads_lds\nend\n";
  for (int chip : {36, 41, 48}) {
    SCOPED_TRACE(chip);
    const Result r = Compile(il, chip, 3);
    ASSERT_EQ(r.status, 0);
    const bool group = chip != 36;
    EXPECT_EQ(r.text.find("GROUP_BARRIER") != std::string::npos, group) << r.text;
    EXPECT_EQ(r.text.find("LOOP_DX10") != std::string::npos, !group) << r.text;
  }
}

// A pixel program with far more values alive at once than the chips have
// registers: each value feeds a first sum and is read again after it, so all
// of them live across the sum. The allocator stores values to the spill
// buffer and reloads them; the code passes the hardware checks.
std::string ManyLiveValuesProgram(int32_t count) {
  std::ostringstream il;
  il << "il_ps_2_0\n"
        "dcl_input_generic_interp(linear) v0\n"
        "dcl_output_generic o0\n"
        "dcl_literal l0, 0x3f000000, 0x3e800000, 0x3f400000, 0x3dcccccd\n"
        "mov r1, v0\n"
        "mul r2, v0.yzwx, l0\n";
  for (int32_t i = 3; i <= count; ++i)
    il << "mad r" << i << ", r" << i - 1 << ", l0.yzwx, r" << i - 2 << ".wxyz\n";
  const int32_t sum = count + 1, total = count + 2;
  il << "add r" << sum << ", r1, r2\n";
  for (int32_t i = 3; i <= count; ++i) il << "add r" << sum << ", r" << sum << ", r" << i << "\n";
  il << "mul r" << total << ", r1, r" << sum << "\n";
  for (int32_t i = 2; i <= count; ++i)
    il << "mad r" << total << ", r" << i << ", r" << sum << ".yzwx, r" << total << "\n";
  il << "mov o0, r" << total << "\nend\n";
  return il.str();
}

TEST(KivoAssemblerCompile, ProgramsNeedingMoreRegistersThanTheChipHasSpill) {
  const std::string il = ManyLiveValuesProgram(200);
  for (int chip : {32, 36, 40}) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    int32_t stores = 0;
    const Result r = Compile(il, chip, 1, [&](const std::string&, CFG* cfg) {
      stores = std::max(stores, cfg->regs.spillStoreCount);
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_GT(stores, 0);
    EXPECT_NE(r.text.find("MEM_SCRATCH_WRITE"), std::string::npos) << r.text;
  }
}

}  // namespace
}  // namespace orv::sc::testing

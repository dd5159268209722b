// The opcode generator table against the interpreter's handler table, and
// the instruction loop: dispatch, stopping at an error, opcodes past the
// table, and the relative caches emptied before any generator runs.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_gen_run.h"
#include "svp/codegen/svp_gen_table.h"
#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"

namespace orv::svp {
namespace {

const SvpOpcodeGenerator kNothing = svpGenNothing;
constexpr uint32_t kSkippedInstruction = 15;
constexpr uint32_t kTableSize = kSvpHandlerCount;

// A generated-code record whose JIT context carries the tables.
struct Record {
  svptest::ClientScope scope;
  SvpCompileRecord* record = nullptr;
  Record() {
    SvpCompileOptions o = svptest::ClientOptions(&scope.client, true);
    EXPECT_EQ(svpCompileDriver(&o), 0);
    record = o.result;
    record->emit.error = 0;
  }
  ~Record() { svpReleasePipeline(record); }
  SvpJitContext* Jit() const { return &record->jit; }
};

SvpDecodedInst Inst(uint32_t opcode, uint32_t modes = 0x55) {
  SvpDecodedInst d{};
  d.modes = (opcode << 10) | modes;
  return d;
}

TEST(SvpOpcodeGenTable, EveryInterpretedOpcodeMakesCodeOrFails) {
  Record r;
  const SvpJitContext& j = *r.Jit();
  // The interpreter's stub, as it stands at the skipped-instruction mark.
  const SvpInterpHandler stub = kSvpInterpHandlers[kSkippedInstruction];
  for (uint32_t op = 0; op < kTableSize; ++op) {
    const bool computed = kSvpInterpHandlers[op] != stub;
    if (computed) {
      EXPECT_NE(j.opcodeGenerators[op], kNothing) << "opcode " << op << " would silently vanish";
    }
    if (op > 208) {
      EXPECT_EQ(j.opcodeGenerators[op], kNothing) << op;
    }
  }
  struct Case {
    uint32_t opcode;
    SvpOpcodeGenerator generator;
  };
  const Case cases[] = {
      {kSkippedInstruction, kNothing},
      {il::IlOpcodeByName("call_logicalz"), kNothing},
      {il::IlOpcodeByName("call_logicalnz"), kNothing},
      {il::IlOpcodeByName("dcl_cb"), kNothing},
      {il::IlOpcodeByName("acos"), svpGenUnsupported},
      {il::IlOpcodeByName("asin"), svpGenUnsupported},
      {il::IlOpcodeByName("atan"), svpGenUnsupported},
      {kSvpOpTexldb, svpGenUnsupported},
      {il::IlOpcodeByName("switch"), svpGenUnsupported},
      {il::IlOpcodeByName("case"), svpGenUnsupported},
      {il::IlOpcodeByName("default"), svpGenUnsupported},
      {il::IlOpcodeByName("endswitch"), svpGenUnsupported},
  };
  for (const Case& c : cases) EXPECT_EQ(j.opcodeGenerators[c.opcode], c.generator) << c.opcode;
}

// A generator that records what it sees of the context when it runs.
struct Seen {
  std::vector<uint32_t> indices;
  uint32_t cachedWhenCalled = 0;
};
Seen gSeen;
void SpyGenerator(SvpJitContext* c, const SvpDecodedInst* inst) {
  EXPECT_EQ(inst, &c->instructions[c->currentInstruction]);
  EXPECT_EQ(c->generating, 1u);
  gSeen.indices.push_back(c->currentInstruction);
  for (const SvpRelConstantEntry& e : c->relConstants) gSeen.cachedWhenCalled += e.inUse;
  for (const SvpRelIndexEntry& e : c->relIndices) gSeen.cachedWhenCalled += e.inUse;
}
constexpr uint32_t kSpyOpcode = 300;

TEST(SvpGenerateRun, DispatchAndStops) {
  const uint32_t mov = il::IlOpcodeByName("mov"), acos = il::IlOpcodeByName("acos");
  struct Case {
    const char* what;
    std::vector<uint32_t> opcodes;
    uint32_t stageFlags;
    int32_t error;
    std::vector<uint32_t> seen;  // instructions the spy generated
  };
  const Case cases[] = {
      {"no-code opcodes", {kSkippedInstruction, kSpyOpcode, kSkippedInstruction, kSpyOpcode}, 0, 0, {1, 3}},
      {"a family not built yet stops the run", {kSpyOpcode, mov, kSpyOpcode}, 0, 1, {0}},
      {"acos fails the kind", {kSpyOpcode, acos, kSpyOpcode}, 0, 1, {0}},
      {"an opcode past the table", {kSpyOpcode, 0x3FFF, kSpyOpcode}, 0, 1, {0}},
      {"generation skipped by the stage flags", {kSpyOpcode, mov}, kSvpStageSkipGeneration, 0, {}},
      {"an empty run", {}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    Record r;
    SvpJitContext* j = r.Jit();
    j->opcodeGenerators[kSpyOpcode] = SpyGenerator;
    j->pipeline->stageFlags = c.stageFlags;
    std::vector<SvpDecodedInst> program;
    for (uint32_t op : c.opcodes) program.push_back(Inst(op));
    gSeen = {};
    EXPECT_EQ(svpGenerateRun(j, program.data(), uint32_t(program.size())), c.error) << c.what;
    EXPECT_EQ(gSeen.indices, c.seen) << c.what;
    EXPECT_EQ(j->generating, c.error ? 1u : 0u) << c.what;
    r.record->emit.error = 0;
  }
}

// A run that ended in an error never dropped its cached operands; the next
// run must not find them.
TEST(SvpGenerateRun, CachesEmptyWhenARunStartsAndEnds) {
  Record r;
  SvpJitContext* j = r.Jit();
  j->opcodeGenerators[kSpyOpcode] = SpyGenerator;
  j->relConstants[3].inUse = 1;
  j->relConstants[3].home = 3056 + 16 * 3;
  j->relIndices[5].inUse = 1;
  j->relIndices[5].home = 5104 + 4 * 5;
  const SvpDecodedInst program[] = {Inst(kSpyOpcode), Inst(kSpyOpcode)};
  gSeen = {};
  EXPECT_EQ(svpGenerateRun(j, program, 2), 0);
  EXPECT_EQ(gSeen.cachedWhenCalled, 0u);
  // Entries a generator leaves behind go at the run's end.
  j->relConstants[0].inUse = 1;
  j->relIndices[0].inUse = 1;
  svpEndRun(j);
  EXPECT_EQ(j->relConstants[0].inUse + j->relIndices[0].inUse, 0u);
  EXPECT_EQ(j->generating, 0u);
}

TEST(SvpGenerateRun, BadArguments) {
  Record r;
  EXPECT_EQ(svpGenerateRun(nullptr, nullptr, 0), 1);
  EXPECT_EQ(svpGenerateRun(r.Jit(), nullptr, 3), 1);
}

}  // namespace
}  // namespace orv::svp

/*
 * Drives the shader compiler's public entry points through creation, compilation and destruction,
 * using a client that tracks the blocks it hands out. A test fills in a client record, passes it
 * with a set of compiler parts to a create call, inspects the handle's compiler and chip models,
 * then destroys the handle and looks for blocks still live. Client and parts must both outlive the
 * handle, because destruction calls back into each of them. The status, literal and usage helpers
 * are static and work on plain output records, so their tests need no handle.
 */
#include "sc/core/sc_interface.h"

#include <gtest/gtest.h>

#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc {
namespace {

using testing::TestParts;
using testing::TrackingClient;

// Only the address matters: creation rejects a null second argument, so the tests need something
// non-null to pass.
int dummy = 0;

// The parts are taken by reference and used again when the handle is destroyed, so a caller must
// keep them alive until then.
SCHandle* Create(TrackingClient& client, const TestParts& parts) {
  return SCCreateCompilerWith(&client.record, &dummy, 0x10001, parts);
}

TEST(ScInterface, CreateAndDestroyReturnEveryBlock) {
  TrackingClient client;
  TestParts parts;
  SCHandle* handle = Create(client, parts);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(handle->compiler, nullptr);
  EXPECT_EQ(handle->compiler->status, 0);
  EXPECT_NE(handle->compiler->holder, nullptr);
  EXPECT_EQ(handle->compiler->chip, handle->compiler->holder->vertexModel);
  EXPECT_NE(handle->compiler->peepholeTable, nullptr);
  EXPECT_EQ(parts.peepholeBuilds, 1);
  // 7 is the target that TrackingClient puts in its record by default.
  EXPECT_EQ(handle->target, 7u);
  // The interface's alloc hands out zero-filled blocks: arenas do not clear them again.
  EXPECT_TRUE(handle->compiler->memory.blocksArriveZeroed);
  EXPECT_EQ(SCDestroyCompiler(handle), 0);
  // The client drops a block from this map when it is released, so an empty map means nothing
  // leaked.
  EXPECT_TRUE(client.live.empty());
  EXPECT_EQ(parts.scReleases, 1);
}

TEST(ScInterface, RequiredAndOptionalCallbacks) {
  TestParts parts;
  {
    TrackingClient client;
    // These two callbacks are optional: creation must still succeed when both are null.
    client.record.print = nullptr;
    client.record.allocWithHandle = nullptr;
    SCHandle* handle = Create(client, parts);
    ASSERT_NE(handle, nullptr);
    SCDestroyCompiler(handle);
  }
  using Clear = void (*)(SCClientRecord&);
  // Each entry clears one callback. The loop applies it to a fresh client, so exactly one required
  // callback is missing at a time and a rejection can be pinned on it.
  const Clear required[] = {
      [](SCClientRecord& r) { r.query = nullptr; },     [](SCClientRecord& r) { r.release = nullptr; },
      [](SCClientRecord& r) { r.fileOpen = nullptr; },  [](SCClientRecord& r) { r.fileClose = nullptr; },
      [](SCClientRecord& r) { r.fileWrite = nullptr; }, [](SCClientRecord& r) { r.fileRead = nullptr; },
  };
  for (Clear clear : required) {
    TrackingClient client;
    clear(client.record);
    EXPECT_EQ(Create(client, parts), nullptr);
    // The counter goes up on each allocation attempt, even a refused one, so zero proves the
    // record was rejected before any memory was requested.
    EXPECT_EQ(client.calls, 0);
  }
  TrackingClient client;
  EXPECT_EQ(SCCreateCompilerWith(&client.record, nullptr, 0, parts), nullptr);
  EXPECT_EQ(SCCreateCompilerWith(nullptr, &dummy, 0, parts), nullptr);
  EXPECT_EQ(client.calls, 0);
}

TEST(ScInterface, NullHandles) {
  // A null handle yields a plain 3, which does not pass through MapStatus; that would have turned
  // 3 into 20.
  EXPECT_EQ(SCDestroyCompiler(nullptr), 3);
  EXPECT_EQ(SCCompileShader(nullptr, nullptr, nullptr), 3);
}

// Every allocation of a creation, refused in turn: the creation either fails
// cleanly or yields a handle, and every block comes back.
TEST(ScInterface, EachFailedAllocationReturnsEveryBlock) {
  TestParts parts;
  // A first, undisturbed creation measures how many allocations there are to refuse.
  long total = 0;
  {
    TrackingClient client;
    SCHandle* handle = Create(client, parts);
    ASSERT_NE(handle, nullptr);
    total = client.calls;
    SCDestroyCompiler(handle);
  }
  // Guards the loop below, which would prove little if creation hardly allocated anything.
  ASSERT_GT(total, 5);
  // Counting starts at 1 because the client increments its counter before comparing it with
  // failAt, and a failAt of 0 means that nothing is refused.
  for (long k = 1; k <= total; ++k) {
    TrackingClient client;
    client.failAt = k;
    SCHandle* handle = Create(client, parts);
    if (handle) {
      // With the test parts, a handle that survives a refused allocation must not carry status 2,
      // out of memory. The product test below expects the reverse.
      EXPECT_NE(handle->compiler->status, 2) << k;
      SCDestroyCompiler(handle);
    }
    EXPECT_TRUE(client.live.empty()) << "allocation " << k;
  }
}

TEST(ScInterface, UnknownTargetKeepsHandleAndCompileReportsIt) {
  TrackingClient client;
  client.record.target = 99;
  TestParts parts;
  SCHandle* handle = Create(client, parts);
  ASSERT_NE(handle, nullptr);
  // Creation still returns a handle for an unknown target and keeps the error in the compiler's
  // status. MapStatus leaves 12 unchanged, so the compile call reports the same number.
  EXPECT_EQ(handle->compiler->status, 12);
  EXPECT_EQ(handle->compiler->chip, nullptr);
  EXPECT_EQ(handle->compiler->holder, nullptr);
  SCCompileInput input{};
  SCCompileOutput output{};
  EXPECT_EQ(SCCompileShader(handle, &input, &output), 12);
  EXPECT_EQ(SCDestroyCompiler(handle), 0);
  EXPECT_TRUE(client.live.empty());
}

// The status a failed compile leaves behind does not stop the next compile.
TEST(ScInterface, FailedCompileDoesNotBlockTheNextOne) {
  TrackingClient client;
  TestParts parts;
  SCHandle* handle = Create(client, parts);
  ASSERT_NE(handle, nullptr);
  SCCompileInput input{};
  SCCompileOutput output{};
  // The test does not fix what an all-zero input returns; it only needs the same answer twice.
  const int32_t first = SCCompileShader(handle, &input, &output);
  handle->compiler->status = 3;  // as Compiler::Fail leaves it
  EXPECT_EQ(SCCompileShader(handle, &input, &output), first);
  // Without this the comparison above could pass by accident: if the first result were already 20,
  // a stale status 3 would look the same.
  EXPECT_NE(first, SCHandle::MapStatus(3));
  SCDestroyCompiler(handle);
  EXPECT_TRUE(client.live.empty());
}

TEST(ScInterface, TargetWithoutModelInThisBuildReportsUnknownTarget) {
  TrackingClient client;
  TestParts parts;
  // Makes BuildChipHolder return null, as if the target were known but had no model. The result is
  // the same status 12, and the peephole table is not built.
  parts.holders = false;
  SCHandle* handle = Create(client, parts);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->compiler->status, 12);
  EXPECT_EQ(handle->compiler->peepholeTable, nullptr);
  SCCompileOutput output{};
  EXPECT_EQ(SCCompileShader(handle, nullptr, &output), 12);
  SCDestroyCompiler(handle);
  EXPECT_TRUE(client.live.empty());
}

// The shipped parts build a working compiler for the VLIW targets (1-10:
// Kivo, Brolla, Tessmar, each with its scheduling models) and the
// scalar/vector ones (11, 12: no scheduling models); target 13 the
// software-IL model, with its own scheduling models and no compute model.
TEST(ScInterface, ProductBuildCreatesVliwCompilers) {
  for (uint32_t target = 1; target <= 13; ++target) {
    TrackingClient client;
    client.record.target = target;
    // Unlike Create, this call takes no parts argument and uses the shipped ones.
    SCHandle* handle = SCCreateCompiler(&client.record, &dummy, 0);
    ASSERT_NE(handle, nullptr) << target;
    Compiler* c = handle->compiler;
    ASSERT_NE(c, nullptr);
    if (target <= 10) {
      EXPECT_EQ(c->status, 0) << target;
      ASSERT_NE(c->holder, nullptr);
      EXPECT_EQ(c->chip, c->holder->vertexModel);
      // One model object serves both the vertex and the pixel stage.
      EXPECT_EQ(c->holder->pixelModel, c->holder->vertexModel);
      EXPECT_NE(c->chip->GetOpcodeCapTable(), nullptr);
      EXPECT_NE(c->chip->GetResourceModel(), nullptr) << target;
      EXPECT_NE(c->peepholeTable, nullptr);
    } else if (target <= 12) {
      EXPECT_EQ(c->status, 0) << target;
      ASSERT_NE(c->holder, nullptr);
      EXPECT_EQ(c->chip, c->holder->vertexModel);
      EXPECT_TRUE(c->chip->SupportsScalarBackEnd()) << target;
      EXPECT_NE(c->chip->GetOpcodeCapTable(), nullptr);
      EXPECT_EQ(c->chip->GetResourceModel(), nullptr) << target;
    } else {
      EXPECT_EQ(c->status, 0) << target;
      ASSERT_NE(c->holder, nullptr);
      EXPECT_EQ(c->chip, c->holder->vertexModel);
      EXPECT_EQ(c->holder->pixelModel, c->holder->vertexModel);
      EXPECT_EQ(c->holder->computeModel, nullptr);
      EXPECT_NE(c->chip->GetOpcodeCapTable(), nullptr);
      EXPECT_NE(c->chip->GetResourceModel(), nullptr);
    }
    EXPECT_EQ(SCDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty()) << target;
  }
}

// Refusing each allocation of a product creation in turn: either no handle,
// or a handle whose compiler says out of memory; every block comes back.
TEST(ScInterface, ProductCreationReturnsEveryBlockWhateverAllocationFails) {
  for (uint32_t target = 1; target <= 12; ++target) {
    long total = 0;
    {
      TrackingClient client;
      client.record.target = target;
      SCHandle* handle = SCCreateCompiler(&client.record, &dummy, 0);
      ASSERT_NE(handle, nullptr);
      total = client.calls;
      SCDestroyCompiler(handle);
    }
    ASSERT_GT(total, 6);
    for (long k = 1; k <= total; ++k) {
      TrackingClient client;
      client.record.target = target;
      client.failAt = k;
      if (SCHandle* handle = SCCreateCompiler(&client.record, &dummy, 0)) {
        // A handle without a compiler is counted as status 2, so one check covers both forms of an
        // out-of-memory result.
        EXPECT_EQ(handle->compiler ? handle->compiler->status : 2, 2) << target << " allocation " << k;
        SCDestroyCompiler(handle);
      }
      EXPECT_TRUE(client.live.empty()) << target << " allocation " << k;
    }
  }
}

TEST(ScInterface, MissingPartsFailCreationWithoutLeaks) {
  // Round 0 withholds the provisional limits and round 1 the opcode table. Either one makes
  // creation return null, whereas a missing chip holder still yields a handle with status 12.
  for (int which = 0; which < 2; ++which) {
    TrackingClient client;
    TestParts parts;
    (which == 0 ? parts.provisional : parts.scTable) = false;
    EXPECT_EQ(Create(client, parts), nullptr);
    EXPECT_TRUE(client.live.empty());
  }
}

TEST(ScInterface, ClientLimitsGoToVertexAndPixelModels) {
  TrackingClient client;
  TestParts parts;
  // By default the test holder shares one model between all stages, and a shared model could not
  // hold two different limits.
  parts.chip.distinctPixelModel = true;
  client.record.limitA = 0;
  client.record.limitB = 77;
  SCHandle* handle = Create(client, parts);
  ASSERT_NE(handle, nullptr);
  // A client limit of 0 becomes 0x3fffffff, while a nonzero one such as 77 is passed on unchanged.
  EXPECT_EQ(handle->compiler->holder->vertexModel->clientLimit, 0x3fffffffu);
  EXPECT_EQ(handle->compiler->holder->pixelModel->clientLimit, 77u);
  SCDestroyCompiler(handle);
  EXPECT_TRUE(client.live.empty());
}

TEST(ScInterface, ChipModelFlagsPerTarget) {
  // The test chip starts with a flag word of 0, so any bits seen here were set during creation.
  // The whole word is compared, so an extra bit fails too.
  const struct {
    uint32_t target;
    uint32_t flags;
  } cases[] = {{1, 0}, {2, 0x2000000}, {3, 0x9000000}, {7, 0x9000000}, {13, 0}, {12, 0x9000000}};
  for (const auto& c : cases) {
    TrackingClient client;
    client.record.target = c.target;
    TestParts parts;
    SCHandle* handle = Create(client, parts);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->compiler->chip->flagWord, c.flags) << c.target;
    SCDestroyCompiler(handle);
  }
}

TEST(ScInterface, StatusMapping) {
  // Pairs of internal status and reported status. The mapping must be applied only once: 13
  // becomes 4, and mapping that again would give 5. Unlisted values such as -1 also end up as 5.
  const int32_t cases[][2] = {{0, 0},   {1, 1},   {2, 2},   {3, 20},  {4, 5},   {5, 6},   {10, 5},
                              {12, 12}, {13, 4},  {14, 13}, {16, 5},  {23, 5},  {28, 25}, {29, 5},
                              {30, 5},  {-1, 5}};
  for (const auto& c : cases) EXPECT_EQ(SCHandle::MapStatus(c[0]), c[1]) << c[0];
}

TEST(ScInterface, StageSlotsAndConstantReaders) {
  TrackingClient client;
  TestParts parts;
  SCHandle* handle = Create(client, parts);
  ASSERT_NE(handle, nullptr);
  SCConstFloatEntry floats[1] = {{3, 9, {1.0f, 2.0f, 3.0f, 4.0f}}};
  SCCompileInput input{};
  input.floatTables[2] = floats;
  input.floatCounts[2] = 1;
  SCCompileOutput output{};
  // The compile result is ignored; the call is made because it records the input and output that
  // the readers below return.
  handle->Compile(&input, &output);
  for (uint32_t slot = 0; slot < 5; ++slot) {
    EXPECT_EQ(handle->GetInputRecord(slot), &input);
    EXPECT_EQ(handle->GetOutputRecord(slot), &output);
  }
  EXPECT_EQ(handle->GetOutputRecord(5), nullptr);
  EXPECT_EQ(handle->GetConstFloatCount(2), 1);
  // Slot 4 has no float table, which is reported as -1.
  EXPECT_EQ(handle->GetConstFloatCount(4), -1);
  float values[4] = {};
  uint32_t reg = 0, aux = 0;
  handle->GetConstFloat(2, 0, values, &reg, &aux);
  // The register comes from the entry's second field and the auxiliary value from its first, so
  // {3, 9, ...} reads back as 9 and 3.
  EXPECT_EQ(reg, 9u);
  EXPECT_EQ(aux, 3u);
  EXPECT_EQ(values[3], 4.0f);
  handle->GetConstFloat(2, 1, values, &reg, &aux);  // beyond the count: untouched
  EXPECT_EQ(reg, 9u);
  SCDestroyCompiler(handle);
}

TEST(ScInterface, LiteralTablesAndLists) {
  SCLiteralRow rows[2] = {};
  SCLiteralEntry entries[1] = {};
  SCCompileOutput out{};
  out.tables[kLiteralFloat] = rows;
  out.tableCapacity[kLiteralFloat] = 2;
  out.lists[kLiteralFloat] = entries;
  out.listCapacity[kLiteralFloat] = 1;
  EXPECT_TRUE(SCHandle::AddLiteralFloat(5, 0x11, 0, &out, false));
  // Same register, another channel: the value joins the existing row instead of taking a new one,
  // so the count stays at 1.
  EXPECT_TRUE(SCHandle::AddLiteralFloat(5, 0x33, 2, &out, false));
  EXPECT_EQ(out.tableCount[kLiteralFloat], 1u);
  EXPECT_EQ(rows[0].reg, 5u);
  EXPECT_EQ(rows[0].xyzw[0], 0x11u);
  EXPECT_EQ(rows[0].xyzw[1], 0u);
  EXPECT_EQ(rows[0].xyzw[2], 0x33u);
  EXPECT_TRUE(SCHandle::AddLiteralFloat(6, 1, 1, &out, false));
  // Registers 5 and 6 fill both rows, so a third register is refused.
  EXPECT_FALSE(SCHandle::AddLiteralFloat(7, 1, 1, &out, false));
  // The last argument selects the list, which has its own capacity and still has room although the
  // table is full.
  EXPECT_TRUE(SCHandle::AddLiteralFloat(8, 42, 3, &out, true));
  EXPECT_EQ(entries[0].words[0], 8u);
  EXPECT_EQ(entries[0].words[1], 3u);
  EXPECT_EQ(entries[0].words[2], 1u);
  EXPECT_EQ(entries[0].words[6], 42u);
  EXPECT_FALSE(SCHandle::AddLiteralFloat(9, 1, 0, &out, true));
  EXPECT_FALSE(SCHandle::AddLiteralEntry(9, 24, 1, 0, &out));
  EXPECT_FALSE(SCHandle::AddLiteralInt(1, 1, 0, &out, false));  // no int table

  // A kind entry goes to the float list with its extra word.
  entries[0].words[6] = 99;
  // Resetting the count makes slot 0 free again. The 99 planted in it shows whether a new entry
  // clears old words.
  out.listCount[kLiteralFloat] = 0;
  EXPECT_TRUE(SCHandle::AddLiteralEntry(9, 24, 7, 2, &out));
  EXPECT_EQ(out.listCount[kLiteralFloat], 1u);
  EXPECT_EQ(entries[0].words[0], 9u);
  EXPECT_EQ(entries[0].words[1], 2u);
  EXPECT_EQ(entries[0].words[2], 24u);
  EXPECT_EQ(entries[0].words[4], 7u);
  EXPECT_EQ(entries[0].words[6], 0u);  // cleared
}

TEST(ScInterface, UsageEntries) {
  SCCompileOutput out{};
  SCHandle::AddUsageEntry(1, 2, 3, 7, &out);
  SCHandle::AddUsageEntry(1, 2, 3, 9, &out);  // kept, flag unchanged
  EXPECT_EQ(out.usageCount, 1u);
  // The id starts at bit 0, the second value at bit 8, the third at bit 22 and the flag at bit 24.
  EXPECT_EQ(out.usage[0], 1u | (2u << 8) | (3u << 22) | (7u << 24));
  // The same key again adds no entry, but a flag of 0 replaces the stored 7, which the 9 above did
  // not.
  SCHandle::AddUsageEntry(1, 2, 3, 0, &out);
  EXPECT_EQ(out.usage[0] >> 24, 0u);
  // Offers 30 new ids when one of the 16 places is taken. Ids 10 to 24 fill the other 15, so the
  // last place holds 24 and the rest are dropped.
  for (uint32_t id = 10; id < 40; ++id) SCHandle::AddUsageEntry(id, 0, 0, 1, &out);
  EXPECT_EQ(out.usageCount, 16u);
  EXPECT_EQ(out.usage[15] & 0xff, 24u);
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

TEST(ScInterface, LiteralFromInstKinds) {
  TrackingClient client;
  TestParts parts;
  Compiler compiler(client.Callbacks(), 0, 0, parts);
  compiler.BuildOpcodeTable();
  IRInst* inst = NewIRInst(IrOp::IrLoadConst, &compiler);
  inst->ops[0].number = 12;
  // One element more than the capacity of 5 set below, so the refusal at the end comes from the
  // capacity and not from the array's size.
  SCLiteralEntry entries[6] = {};
  SCCompileOutput out{};
  out.lists[kLiteralInt] = entries;
  out.listCapacity[kLiteralInt] = 5;
  const struct {
    LiteralBinding binding;
    uint32_t kind;
  } cases[] = {
      {{3, -1, 0, 7, 0xff, -1, -1, 0, -1}, 24}, {{3, -1, 0, 7, 2, -1, -1, 0, -1}, 25},
      {{3, -1, 0, 7, 0xff, 40, -1, 0, 9}, 26},  {{3, 2, 1, 7, 0xff, -1, -1, 0, -1}, 28},
      {{3, 2, 0, 7, 0xff, -1, 4, 0, -1}, 32},
  };
  for (const auto& c : cases) EXPECT_TRUE(SCHandle::AddLiteralFromInst(inst, c.binding, 0x55, &out));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(entries[i].words[2], cases[i].kind) << i;
  EXPECT_EQ(entries[0].words[0], 12u);
  EXPECT_EQ(entries[0].words[1], 0x55u);
  EXPECT_EQ(entries[0].words[3], 7u);
  EXPECT_EQ(entries[0].words[5], 0xffffffffu);
  // The first case has -1 where the third has 40, and that absent value is stored as 0.
  EXPECT_EQ(entries[0].words[9], 0u);
  EXPECT_EQ(entries[2].words[8], 9u);
  EXPECT_EQ(entries[2].words[9], 40u);
  EXPECT_EQ(entries[4].words[10], 4u);
  EXPECT_EQ(out.constRegisterBits[0], 1u << 3);
  // Register 40 lands in the second word, as 40 = 32 + 8. The bits accumulate over the five calls.
  EXPECT_EQ(out.constRegisterBits[1], 1u << 8);
  EXPECT_FALSE(SCHandle::AddLiteralFromInst(inst, cases[0].binding, 1, &out));
  // No handle owns this compiler, so the test cleans it up itself.
  compiler.Cleanup(true);
}

}  // namespace
}  // namespace orv::sc

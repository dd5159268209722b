// Memory accesses: LDS reads, writes and atomics, buffer UAV loads, stores
// and atomics, run-time constant-buffer addresses, and the memory states
// that order them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/regs/vreg.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/tests/ir_translator_program.h"

namespace orv::sc::memory_access_test {
namespace {

using translator_testing::kReadX;
using translator_testing::kWriteX;
using translator_testing::Program;
using testing::LaneWords;

// Register kinds of the IR. A memory is named by one of these kinds plus a number, and an
// instruction whose result register has such a kind defines a state of that memory instead of a
// value.
constexpr uint32_t kIrLds = 90;
constexpr uint32_t kIrUav = 96;
constexpr uint32_t kIrGds = 91;
constexpr uint32_t kIrConstantBuffer = 65;
// Write masks hold one byte per channel, x in the lowest byte: 0 writes the channel and 1 leaves
// it out. 0x01010000 therefore writes x and y, 0x01000001 writes y and z, and an all-zero mask
// writes all four channels.
constexpr uint32_t kWriteXY = 0x01010000;
constexpr uint32_t kWriteYZ = 0x01000001;
constexpr uint32_t kWriteAll = 0;
// Read swizzles hold one byte per position, position 0 lowest: 0 to 3 pick channel x to w of the
// source, and 4 marks the position unused. 0x04040000 reads x into positions 0 and 1.
constexpr uint32_t kReadXX = 0x04040000;
constexpr uint32_t kReadXY = 0x04040100;
// Position 1 is unused between two used ones (x at position 0, z at position 2).
// FormsNotBuiltFail13 uses this as its data swizzle with a gap.
constexpr uint32_t kReadXZ = 0x04020400;
constexpr uint32_t kIdentity = 0x03020100;
constexpr uint32_t kInlineAndTables = kUserDataInlineAllowed | kUserDataPointerAllowed;
constexpr int32_t kStageCompute = 3;
constexpr int32_t kStagePixel = 1;

// UAV kinds and the access word's bits.
constexpr int32_t kRaw = 1;
constexpr int32_t kStructured = 2;
constexpr int32_t kTyped = 3;
constexpr int32_t kBufferDimension = 7;
constexpr int32_t kImageDimension = 2;
constexpr int32_t kCubeDimension = 4;
constexpr int32_t kMultisampleDimension = 5;
constexpr int32_t k1DArrayDimension = 8;
constexpr int32_t kMultisampleArrayDimension = 10;
constexpr int32_t kCubeArrayDimension = 13;
// Access-word bits as UavLoad and UavWrite place them in the format word. The table rows below tie
// each to its effect: 0x20 sets glc on a load, 0x200 makes the access fail with 13, and 0x400
// selects addr64 addressing.
constexpr uint32_t kCoherent = 0x20;
constexpr uint32_t kIndexed = 0x200;
constexpr uint32_t kAddress64 = 0x400;
// The sub-dword sizes. A signed byte is the byte value with 0x100 added, which turns the expected
// load from ubyte into sbyte.
constexpr uint32_t kByte = 0x3000;
constexpr uint32_t kSignedByte = 0x3100;
constexpr uint32_t kShort = 0x3800;

// Base for the tests that build IR memory accesses by hand. Each helper creates one instruction at
// the current insertion point and returns it, so a test expresses memory order by passing the
// state returned by one access to the next one.
struct MemoryProgram : Program {
  // `straight`: entry -> body -> exit, instructions going to the body.
  explicit MemoryProgram(int32_t stage = kStageCompute, bool straight = true) : Program(stage) {
    words[4] = 16;  // user registers
    words[20] = kInlineAndTables;
    words[40] = 16;
    // A caller that passes false must build its own edges up to the exit and set an insertion
    // point before using the helpers; `body` stays null in that case.
    if (!straight) return;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    // Set last, so that everything a test creates afterwards lands in the body block unless it
    // moves the insertion point.
    build.SetInsertPoint(body);
  }
  // An atomic's returned value, as the IL reader projects it: channel x.
  IRInst* Returned(IRInst* atomic) {
    // The atomic's own result register is the memory's next state, so its old value needs this
    // separate instruction with an ordinary register as result. The atomic stays usable as the
    // state for the access after it.
    IRInst* value = build.Create(IrOp::IrProjection, {atomic});
    build.SetResultLocation(value, nextRegister++, translator_testing::kIrR);
    build.SetWriteMask(value, kWriteX);
    value->SetOperandSwizzle(1, kReadX);
    return value;
  }
  // Creates the first state of a memory. For a UAV, `number` has to be the id passed to DeclareUav
  // and to the accesses; for a constant buffer it is the buffer's register, including 4096 and
  // 4097 for the resource and sampler tables.
  IRInst* Memory(uint32_t kind, int32_t number) {
    IRInst* init = build.Create(IrOp::IrMemInit);
    build.SetResultLocation(init, number, kind);
    return init;
  }
  // An LDS access: fixed sources, then the state it follows (if any).
  IRInst* Lds(uint32_t opcode, std::initializer_list<IRInst*> sources, IRInst* state, bool returnsValue) {
    IRInst* inst = build.Create(opcode, sources);
    // A returning access writes a fresh register and thus leaves no new state for a test to pass
    // on; accesses after it follow the state it followed itself. A non-returning one defines LDS
    // register 0 again, which is the next state.
    if (returnsValue) build.SetResultLocation(inst, nextRegister++, translator_testing::kIrR);
    else build.SetResultLocation(inst, 0, kIrLds);
    build.SetWriteMask(inst, kWriteX);
    // Operand 0 is the result, so sources are numbered from 1. This runs before the state is
    // appended, because the state gets its swizzle from AppendSource.
    for (uint32_t i = 1; i <= sources.size(); ++i) inst->SetOperandSwizzle(i, kReadX);
    // The state goes after the fixed sources, so its position depends on how many there are:
    // source 2 of a read, source 3 of a write with one value. With a null state the instruction
    // simply has no such source.
    if (state) build.AppendSource(inst, state, kReadX);
    return inst;
  }
  void DeclareUav(int32_t id, int32_t kind, int32_t dimension = 0) {
    // Grows the table just far enough for `id` to index it. Declaring UAV 4 alone yields five
    // records, of which 0 to 3 stay default-initialised.
    if (static_cast<int32_t>(uavs.size()) <= id) uavs.resize(static_cast<size_t>(id) + 1);
    uavs[static_cast<size_t>(id)].kind = kind;
    uavs[static_cast<size_t>(id)].dimension = dimension;
    // Refreshed on each declaration because the resize above may move the records. The IR keeps
    // only this pointer and the count, so `uavs` has to live as long as the program is used.
    ir->uavs = uavs.data();
    ir->uavCount = static_cast<int32_t>(uavs.size());
  }
  IRInst* UavLoad(int32_t uav, IRInst* state, IRInst* address, uint32_t writeMask, uint32_t access = 0,
                  uint32_t addressSwizzle = kReadX) {
    // A load takes the state first and the address second, while UavWrite takes data, address and
    // then the state. Swizzles are set by position, so the two orders must not be mixed up.
    IRInst* load = build.Create(IrOp::IrUavLoad, {state, address});
    build.SetResultLocation(load, nextRegister++, translator_testing::kIrR);
    build.SetWriteMask(load, writeMask);
    load->SetOperandSwizzle(1, kReadX);
    load->SetOperandSwizzle(2, addressSwizzle);
    load->SetResourceId(uav);
    load->OpWord(kWordFormat) = access;
    return load;
  }
  // A store or atomic of `data` (its swizzle) at `address`, after `state`.
  IRInst* UavWrite(uint32_t opcode, int32_t uav, IRInst* data, uint32_t dataSwizzle, IRInst* address, IRInst* state,
                   uint32_t access = 0, uint32_t addressSwizzle = kReadX) {
    IRInst* store = build.Create(opcode, {data, address});
    // The result is the UAV's own register, which makes the returned instruction the state that
    // later accesses of this UAV follow.
    build.SetResultLocation(store, uav, kIrUav);
    // The mask stays at all channels for each store; how many channels are stored is told by the
    // data swizzle. With kReadXX the tests expect a two-channel store, with kReadX a one-channel
    // store.
    build.SetWriteMask(store, kWriteAll);
    store->SetOperandSwizzle(1, dataSwizzle);
    store->SetOperandSwizzle(2, addressSwizzle);
    // Appended only when there is one, as source 3 behind data and address.
    if (state) build.AppendSource(store, state, kReadX);
    store->SetResourceId(uav);
    store->OpWord(kWordFormat) = access;
    return store;
  }
  // Null when the opcode is absent and also when it occurs more than once. A test that asserts the
  // result is not null therefore also checks that exactly one such instruction was built.
  SCInst* Only(SCOpcode op) {
    const std::vector<SCInst*> all = All(op);
    return all.size() == 1 ? all[0] : nullptr;
  }
  Block* body = nullptr;
  std::vector<CfgUavRecord> uavs;
};

// Lane-private addresses: lane l at a multiple of 16.
LaneWords LaneAddresses(uint32_t base) {
  // Gives each lane 16 bytes of its own, so lanes cannot disturb each other whatever order they
  // run in. With base 64, lane 0 gets 64 and lane 3 gets 112. Tests that address by element or
  // texel divide these by 16.
  LaneWords a{};
  for (size_t l = 0; l < a.size(); ++l) a[l] = base + 16u * static_cast<uint32_t>(l);
  return a;
}

LaneWords RandomWords(std::mt19937& random) {
  LaneWords w{};
  // Masked to 16 bits so that the few additions in the tests stay far below 32 bits: a + 2b is at
  // most 3 * 65535 = 196605. The words are also non-negative when read as signed; tests that need
  // negative ones set the top bit themselves.
  for (uint64_t& x : w) x = random() & 0xffffu;
  return w;
}

// ---- LDS ----

TEST(IRTranslatorLds, AccessesFollowTheStateTheIrChainsThrough) {
  MemoryProgram p;
  IRInst* address = p.Input();
  IRInst* value = p.Input();
  // The chain under test is init, write, read. Each access names the state before it, and the
  // expectations below follow the same links through the operands of the translated instructions.
  IRInst* lds = p.Memory(kIrLds, 0);
  IRInst* write = p.Lds(IrOp::IrLDSWrite, {address, value}, lds, false);
  IRInst* read = p.Lds(IrOp::IrLDSRead, {address}, write, true);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  SCInst* init = p.translator.BoundOperand(lds, 0)->definer;
  ASSERT_EQ(init->opcode, SCOpcode::init_opnd);
  EXPECT_EQ(init->GetDstOperand(0)->kind, SCOperandKind::MemLds);
  SCInst* w = p.Only(SCOpcode::ds_write_b32);
  SCInst* r = p.Only(SCOpcode::ds_read_b32);
  ASSERT_TRUE(w && r);
  // Address, data, the state followed, M0; the write defines the next state.
  ASSERT_EQ(w->SrcCount(), 4u);
  EXPECT_EQ(w->GetSrcOperand(0), p.translator.BoundOperand(address, 0));
  EXPECT_EQ(w->GetSrcOperand(1), p.translator.BoundOperand(value, 0));
  EXPECT_EQ(w->GetSrcOperand(2), init->GetDstOperand(0));
  EXPECT_EQ(w->GetDstOperand(0)->kind, SCOperandKind::MemLds);
  // A read has no data operand, so its state is source 1 and M0 source 2, one place earlier than
  // in the write.
  ASSERT_EQ(r->SrcCount(), 3u);
  EXPECT_EQ(r->GetSrcOperand(1), w->GetDstOperand(0));
  EXPECT_EQ(r->GetDstOperand(0), p.translator.BoundOperand(read, 0));
  // Outside pixel shaders one M0 of 0x8000, made once in the entry block.
  SCOperand* m0 = r->GetSrcOperand(2);
  // Comparing the operands themselves, not their values, proves that both accesses share one M0
  // definition.
  EXPECT_EQ(m0, w->GetSrcOperand(3));
  ASSERT_EQ(m0->kind, SCOperandKind::VirtualM0);
  EXPECT_EQ(m0->definer->opcode, SCOpcode::s_mov_b32);
  EXPECT_EQ(m0->definer->GetSrcOperand(0)->valueLow, 0x8000u);
  EXPECT_EQ(m0->definer->block, p.compiler.scCfg->GetMainEntryBlock());
}

// Runs one access per program, so that Only can tell whether the expected opcode was chosen. The
// rows cover writes, non-returning atomics and their returning counterparts.
TEST(IRTranslatorLds, OpcodesAndResults) {
  struct Case {
    uint32_t ir;
    SCOpcode sc;
    bool returnsValue;
  };
  const Case cases[] = {
      {IrOp::IrLDSWrite, SCOpcode::ds_write_b32, false},     {IrOp::IrLDSAdd, SCOpcode::ds_add_u32, false},
      {IrOp::IrLDSUMax, SCOpcode::ds_max_u32, false},        {IrOp::IrLDSXor, SCOpcode::ds_xor_b32, false},
      {IrOp::IrLDSReadAdd, SCOpcode::ds_add_rtn_u32, true},  {IrOp::IrLDSReadMin, SCOpcode::ds_min_rtn_i32, true},
      {IrOp::IrLDSReadXchg, SCOpcode::ds_wrxchg_rtn_b32, true},
  };
  for (const Case& k : cases) {
    MemoryProgram p;
    IRInst* address = p.Input();
    IRInst* value = p.Input();
    IRInst* inst = p.Lds(k.ir, {address, value}, p.Memory(kIrLds, 0), k.returnsValue);
    ASSERT_EQ(p.Run(), 0) << k.ir << " " << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "") << k.ir;
    SCInst* sc = p.Only(k.sc);
    ASSERT_NE(sc, nullptr) << k.ir;
    // Destination 0 changes its meaning with the form: the old value in a vector register for a
    // returning atomic, the next LDS state otherwise. Source 2 is the state followed in both
    // forms, since each row has one address and one value.
    EXPECT_EQ(sc->GetDstOperand(0)->kind, k.returnsValue ? SCOperandKind::VirtualVector : SCOperandKind::MemLds);
    EXPECT_EQ(sc->GetDstOperand(0), p.translator.BoundOperand(inst, 0));
    EXPECT_EQ(sc->GetSrcOperand(2)->kind, SCOperandKind::MemLds) << k.ir;
  }
}

// A write the IR gives no state still has one where the passes look: the
// chain's entry state. A paired write keeps its second offset.
TEST(IRTranslatorLds, AWriteWithoutStateFollowsTheEntryState) {
  MemoryProgram p;
  IRInst* address = p.Input();
  IRInst* value = p.Input();
  p.Lds(IrOp::IrLDSWrite, {address, value}, nullptr, false);
  IRInst* pair = p.Lds(IrOp::IrLDSWriteRel, {address, value, value}, nullptr, false);
  // The auxiliary word carries the second offset of the pair and must arrive unchanged in offset1,
  // while offset0 stays 0.
  pair->OpWord(kWordAux) = 3;
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  SCInst* single = p.Only(SCOpcode::ds_write_b32);
  auto* two = static_cast<SCInstDataShare*>(p.Only(SCOpcode::ds_write2_b32));
  ASSERT_TRUE(single && two);
  SCOperand* root = single->GetSrcOperand(2);
  EXPECT_EQ(root->kind, SCOperandKind::MemLds);
  EXPECT_EQ(root->definer->opcode, SCOpcode::init_opnd);
  // The pair has two data values, so its state sits at source 3 instead of 2. It is the very
  // operand the single write follows: neither access was given a state, so both start from the
  // same entry state and are not chained to each other.
  EXPECT_EQ(two->GetSrcOperand(3), root);
  EXPECT_EQ(two->offset0, 0);
  EXPECT_EQ(two->offset1, 3);
}

// In the pixel stage M0 must come from a system input instead of the constant 0x8000. The final
// count of one scalar move shows that the constant is not materialised next to the copy.
TEST(IRTranslatorLds, PixelShadersBoundAccessesByThePrimitiveMask) {
  MemoryProgram p(kStagePixel);
  IRInst* address = p.Input();
  p.Lds(IrOp::IrLDSRead, {address}, p.Memory(kIrLds, 0), true);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  SCInst* r = p.Only(SCOpcode::ds_read_b32);
  ASSERT_NE(r, nullptr);
  SCInst* copy = r->GetSrcOperand(2)->definer;
  ASSERT_EQ(copy->opcode, SCOpcode::s_mov_b32);
  EXPECT_EQ(copy->GetSrcOperand(0)->definer->opcode, SCOpcode::sys_input);
  EXPECT_EQ(p.Count(SCOpcode::s_mov_b32), 1);
}

// Lane-private words written, combined and read back, against the IR run;
// the words left in LDS too.
TEST(IRTranslatorLds, ReadsWritesAndAtomicsMatchTheIr) {
  // A fixed seed makes the engine deliver the same words on each run, so a failing round can be
  // reproduced.
  std::mt19937 random(110);
  for (int round = 0; round < 4; ++round) {
    MemoryProgram p;
    IRInst* address = p.Input();
    IRInst* a = p.Input();
    IRInst* b = p.Input();
    IRInst* s = p.Lds(IrOp::IrLDSWrite, {address, a}, p.Memory(kIrLds, 0), false);
    IRInst* first = p.Lds(IrOp::IrLDSRead, {address}, s, true);
    // Even rounds add and odd rounds take the unsigned maximum. `s` moves on to this atomic, so
    // the accesses below follow it.
    s = p.Lds(round % 2 ? IrOp::IrLDSUMax : IrOp::IrLDSAdd, {address, b}, s, false);
    // The exclusive-or operand is the word read first, which is a. With a = 5 and b = 9 the sum
    // round leaves 14 ^ 5 = 11 in LDS and the maximum round leaves 9 ^ 5 = 12.
    IRInst* old = p.Lds(IrOp::IrLDSReadXor, {address, first}, s, true);
    // Follows `s` and not `old`, because the returning atomic defines a register and no state. It
    // still has to see the atomic's effect, which the comparison with the IR run checks.
    IRInst* last = p.Lds(IrOp::IrLDSRead, {address}, s, true);
    // Combines both results in one value, so that an error in the returned old word or in the last
    // read also reaches this sum.
    p.Op(IrOp::IrAddInt, {old, last});
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "");
    const LaneWords addresses = LaneAddresses(64);
    const LaneWords as = RandomWords(random);
    const LaneWords bs = RandomWords(random);
    // Differ returns an empty string when the translated program and the IR agree, and a
    // description otherwise, which gtest then prints.
    EXPECT_EQ(p.Differ({addresses, as, bs}), "") << round;
    // Runs the wave once more in an interpreter the test owns, because the check below reads the
    // words left in LDS and not just the program's values.
    testing::SCInterpreter wave(p.compiler.scCfg);
    p.StandInInputs(wave, {addresses, as, bs});
    ASSERT_TRUE(wave.Run()) << wave.Error();
    for (size_t l = 0; l < addresses.size(); ++l) {
      const auto x = static_cast<uint32_t>(as[l]), y = static_cast<uint32_t>(bs[l]);
      const uint32_t combined = round % 2 ? std::max(x, y) : x + y;
      EXPECT_EQ(wave.LdsWord(static_cast<uint32_t>(addresses[l])), combined ^ x) << l;
    }
  }
}

// A loop's LDS state is one phi whose back-edge source (the body's atomic)
// is bound after the body; the adds of every round are read after the loop.
TEST(IRTranslatorLds, ALoopCarriesTheStateThroughOnePhi) {
  MemoryProgram p(kStageCompute, false);
  Block* before = p.Plain();
  AddEdge(p.entry, before);
  Block* body = nullptr;
  Block* post = nullptr;
  // The loop's shape is complete before any instruction is placed. The insertion point is then
  // moved from block to block, so the instructions can be built in an order that suits their
  // dependencies.
  LoopHeader* header = p.CountedLoop(before, 3, &body, &post);
  p.CloseLoop(body);
  AddEdge(post, p.exit);
  p.build.SetInsertPoint(before);
  IRInst* address = p.Input();
  IRInst* value = p.Input();
  IRInst* init = p.Memory(kIrLds, 0);
  p.build.SetInsertPoint(header);
  // The phi has to exist before the atomic that feeds it, so its back-edge source is first filled
  // with `init` as a placeholder. Leaving it there would drop the loop's adds from the state
  // chain.
  IRInst* state = p.Phi(init, init);
  // The phi must carry the LDS register kind, since that is what makes it a merge of memory states
  // instead of values.
  p.build.SetResultLocation(state, 0, kIrLds);
  p.build.SetInsertPoint(body);
  IRInst* add = p.Lds(IrOp::IrLDSAdd, {address, value}, state, false);
  // Closes the cycle by replacing source 2, the back edge, with the atomic in the body.
  p.build.LinkSource(state, 2, add, kReadX);
  p.build.SetInsertPoint(post);
  IRInst* read = p.Lds(IrOp::IrLDSRead, {address}, state, true);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  ASSERT_EQ(p.Problem(), "") << SCListProgram(p.compiler.scCfg);
  SCInst* phi = p.translator.BoundOperand(state, 0)->definer;
  ASSERT_EQ(phi->opcode, SCOpcode::phi);
  EXPECT_EQ(phi->GetDstOperand(0)->kind, SCOperandKind::MemLds);
  EXPECT_EQ(phi->GetSrcOperand(0), p.translator.BoundOperand(init, 0));
  EXPECT_EQ(phi->GetSrcOperand(1), p.translator.BoundOperand(add, 0));
  // The atomic in the body and the read after the loop both take the phi's result. The read
  // follows the phi, not the atomic, because the phi is the state that is current when the loop is
  // left.
  EXPECT_EQ(p.Only(SCOpcode::ds_add_u32)->GetSrcOperand(2), phi->GetDstOperand(0));
  EXPECT_EQ(p.Only(SCOpcode::ds_read_b32)->GetSrcOperand(1), phi->GetDstOperand(0));
  std::mt19937 random(3);
  EXPECT_EQ(p.Differ({LaneAddresses(0), RandomWords(random)}), "");
  (void)read;
}

// GDS: the memory's initialisation starts its chain; the accesses are not
// built and fail with their opcode.
TEST(IRTranslatorLds, GdsAccessesAreNotBuilt) {
  MemoryProgram p;
  IRInst* gds = p.Memory(kIrGds, 0);
  // Built by hand because the Lds helper would give the result the LDS register kind. Its input
  // operand is created inside the initialiser list, hence before the write.
  IRInst* write = p.build.Create(IrOp::IrGDSWrite, {p.Input()});
  p.build.SetResultLocation(write, 0, kIrGds);
  p.build.SetWriteMask(write, kWriteX);
  write->SetOperandSwizzle(1, kReadX);
  p.build.AppendSource(write, gds, kReadX);
  EXPECT_EQ(p.Run(), 13);
  EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrGDSWrite));
  // The initialisation comes earlier in the block and was translated before the write failed, so
  // its state is bound even though Run reports 13.
  EXPECT_EQ(p.translator.BoundOperand(gds, 0)->kind, SCOperandKind::MemGds);
}

// ---- UAVs ----

TEST(IRTranslatorUav, LoadFormsByKind) {
  struct Case {
    int32_t kind;
    int32_t dimension;
    uint32_t mask;
    uint32_t access;
    SCOpcode sc;
    int32_t offset;
    uint8_t idxen, offen, addr64, glc;
    uint16_t bytes;
  };
  // A raw or structured load that writes y and z starts at the first written channel: byte offset
  // 4, two channels, 8 bytes. The raw rows address by byte offset (offen), the typed rows by
  // element index (idxen), and the structured row by both.
  const Case cases[] = {
      // Raw and structured: the typed-buffer forms by channel count.
      {kRaw, 0, kWriteYZ, 0, SCOpcode::tbuffer_load_format_xy, 4, 0, 1, 0, 0, 8},
      {kStructured, 0, kWriteYZ, 0, SCOpcode::tbuffer_load_format_xy, 4, 1, 1, 0, 0, 8},
      // Typed buffers: the format forms up to the last channel.
      {kTyped, kBufferDimension, kWriteYZ, 0, SCOpcode::buffer_load_format_xyz, 4, 1, 0, 0, 0, 12},
      {kTyped, kBufferDimension, kWriteX, kCoherent, SCOpcode::buffer_load_format_x, 0, 1, 0, 0, 1, 4},
      {kRaw, 0, kWriteX, kAddress64, SCOpcode::tbuffer_load_format_x, 0, 0, 0, 1, 0, 4},
      {kRaw, 0, kWriteX, kByte, SCOpcode::buffer_load_ubyte, 0, 0, 1, 0, 0, 4},
      {kRaw, 0, kWriteX, kSignedByte, SCOpcode::buffer_load_sbyte, 0, 0, 1, 0, 0, 4},
      {kRaw, 0, kWriteX, kShort, SCOpcode::buffer_load_ushort, 0, 0, 1, 0, 0, 4},
  };
  for (const Case& k : cases) {
    MemoryProgram p;
    p.DeclareUav(4, k.kind, k.dimension);
    IRInst* address = p.Input();
    // The structured row needs two address components, the element and the byte within it; kReadXX
    // supplies the same input for both. The other kinds read a single one.
    IRInst* load = p.UavLoad(4, p.Memory(kIrUav, 4), address, k.mask, k.access,
                             k.kind == kStructured ? kReadXX : kReadX);
    ASSERT_EQ(p.Run(), 0) << static_cast<int>(k.sc) << " " << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "") << static_cast<int>(k.sc);
    auto* b = static_cast<SCInstMemBuf*>(p.Only(k.sc));
    ASSERT_NE(b, nullptr) << static_cast<int>(k.sc);
    EXPECT_EQ(b->offset, k.offset);
    EXPECT_EQ(b->idxen, k.idxen);
    EXPECT_EQ(b->offen, k.offen);
    EXPECT_EQ(b->addr64, k.addr64);
    EXPECT_EQ(b->glc, k.glc);
    EXPECT_EQ(b->GetDstOperand(0)->size, k.bytes);
    EXPECT_EQ(b->GetDstOperand(0), p.translator.BoundOperand(load, 1));
    // Address (two dwords for a structured UAV), the four-dword
    // descriptor, a zero offset, then the state.
    EXPECT_EQ(b->GetSrcSize(0), k.kind == kStructured ? 8u : 4u);
    EXPECT_EQ(b->GetSrcSize(1), 16u);
    EXPECT_EQ(b->GetSrcOperand(2)->kind, SCOperandKind::Immediate);
    EXPECT_EQ(b->GetSrcOperand(3)->kind, SCOperandKind::MemUav);
  }
}

// Pins the opcode and operand layout of writes without looking at values. No row reads an atomic's
// old value, so destination 0 is the UAV's next state in each of them.
TEST(IRTranslatorUav, StoreAndAtomicForms) {
  struct Case {
    uint32_t ir;
    int32_t kind;
    uint32_t dataSwizzle;
    uint32_t access;
    bool option204;
    SCOpcode sc;
    uint8_t glc;
  };
  const Case cases[] = {
      {IrOp::IrUavStore, kRaw, kReadX, 0, false, SCOpcode::tbuffer_store_format_x, 0},
      {IrOp::IrUavStore, kStructured, kReadXX, 0, false, SCOpcode::tbuffer_store_format_xy, 0},
      {IrOp::IrUavStore, kTyped, kReadXX, 0, false, SCOpcode::buffer_store_format_xy, 0},
      {IrOp::IrUavStore, kRaw, kReadX, kByte, false, SCOpcode::buffer_store_byte, 0},
      {IrOp::IrUavStore, kRaw, kReadX, kShort, true, SCOpcode::buffer_store_short, 1},
      {IrOp::IrUavAdd, kRaw, kReadX, 0, false, SCOpcode::buffer_atomic_add, 0},
      {IrOp::IrUavUmin, kTyped, kReadX, 0, false, SCOpcode::buffer_atomic_umin, 0},
  };
  for (const Case& k : cases) {
    MemoryProgram p;
    // Options have to be set before Run, since the translation happens there.
    if (k.option204) testing::SetOption(&p.compiler, Option::ByteShortWriteBug317611Workaround);
    p.DeclareUav(1, k.kind, k.kind == kTyped ? kBufferDimension : 0);
    IRInst* address = p.Input();
    IRInst* data = p.Input();
    IRInst* state = p.Memory(kIrUav, 1);
    IRInst* store = p.UavWrite(k.ir, 1, data, k.dataSwizzle, address, state, k.access,
                               k.kind == kStructured ? kReadXX : kReadX);
    ASSERT_EQ(p.Run(), 0) << static_cast<int>(k.sc) << " " << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "") << static_cast<int>(k.sc);
    auto* b = static_cast<SCInstMemBuf*>(p.Only(k.sc));
    ASSERT_NE(b, nullptr) << static_cast<int>(k.sc);
    EXPECT_EQ(b->glc, k.glc);
    EXPECT_EQ(b->GetDstOperand(0)->kind, SCOperandKind::MemUav);
    EXPECT_EQ(b->GetDstOperand(0), p.translator.BoundOperand(store, 0));
    // Two channels of one value are gathered.
    SCOperand* bound = p.translator.BoundOperand(data, 0);
    if (k.dataSwizzle == kReadX) EXPECT_EQ(b->GetSrcOperand(1), bound);
    else EXPECT_EQ(b->GetSrcOperand(1)->definer->opcode, SCOpcode::merge);
    // The data operand shifts the rest by one compared with a load: address 0, data 1, descriptor
    // 2, constant offset 3, state 4.
    EXPECT_EQ(b->GetSrcSize(2), 16u);
    EXPECT_EQ(b->GetSrcOperand(3)->kind, SCOperandKind::Immediate);
    EXPECT_EQ(b->GetSrcOperand(4), p.translator.BoundOperand(state, 0));
  }
}

// Stores, an atomic and loads of lane-private elements against the IR run,
// and the words the stores leave.
TEST(IRTranslatorUav, StoresAtomicsAndLoadsMatchTheIr) {
  std::mt19937 random(4);
  for (const int32_t kind : {kTyped, kRaw}) {
    MemoryProgram p;
    p.DeclareUav(2, kind, kBufferDimension);
    IRInst* address = p.Input();
    IRInst* a = p.Input();
    IRInst* b = p.Input();
    // x and y both a + b; the atomic adds b to x.
    IRInst* pair = p.Op(IrOp::IrAddInt, {a, b}, kWriteXY, kReadXX);
    IRInst* s = p.UavWrite(IrOp::IrUavStore, 2, pair, 0x04040100, address, p.Memory(kIrUav, 2));
    // Reads both channels between the store and the atomic, so it must still see a + b in x. The
    // load after the atomic sees a + 2b there, and the subtraction yields b.
    IRInst* before = p.UavLoad(2, s, address, kWriteXY);
    // Only x is changed by the atomic; y keeps a + b, which the second word checked below
    // confirms.
    s = p.UavWrite(IrOp::IrUavAdd, 2, b, kReadX, address, s);
    IRInst* after = p.UavLoad(2, s, address, kWriteX);
    p.Op(IrOp::IrSubInt, {after, before});
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "") << SCListProgram(p.compiler.scCfg);
    // Typed elements are indices, raw ones byte offsets: both 16 apart.
    const LaneWords addresses = kind == kTyped ? LaneAddresses(0) : LaneAddresses(256);
    LaneWords elements = addresses;
    // A typed access counts in elements of 16 bytes, so lane l gets index l here. Raw accesses
    // take the byte offsets unchanged.
    if (kind == kTyped)
      for (uint64_t& e : elements) e /= 16;
    const LaneWords as = RandomWords(random);
    const LaneWords bs = RandomWords(random);
    EXPECT_EQ(p.Differ({elements, as, bs}), "") << kind;
    testing::SCInterpreter wave(p.compiler.scCfg);
    p.StandInInputs(wave, {elements, as, bs});
    ASSERT_TRUE(wave.Run()) << wave.Error();
    for (size_t l = 0; l < addresses.size(); ++l) {
      // Converts back to the byte position of the lane's element, as the interpreter's buffer
      // memory is read by bytes. For a = 5 and b = 3 the word here must be 11 and the one 4 bytes
      // on must be 8.
      const uint64_t at = kind == kTyped ? 16 * elements[l] : addresses[l];
      EXPECT_EQ(wave.BufferWord(2, at), static_cast<uint32_t>(as[l] + 2 * bs[l])) << l;
      EXPECT_EQ(wave.BufferWord(2, at + 4), static_cast<uint32_t>(as[l] + bs[l])) << l;
    }
  }
}

// Atomics whose old value a projection reads, on buffers and images: the
// value is destination 0 (the state moves to 1), each lane's old values
// are the IR's, and the words left are both atomics applied in turn.
TEST(IRTranslatorUav, ReturnedAtomicValuesMatchTheIr) {
  struct Case {
    int32_t kind;
    int32_t dimension;
    uint32_t ir;
    SCOpcode sc;
    uint32_t addressDwords;
  };
  // The dword count is the number of address components the form consumes: one for a buffer or a
  // 1D image, two for a 2D image. The swizzle offers x and y throughout, and the shorter forms use
  // x alone.
  const Case cases[] = {
      {kRaw, 0, IrOp::IrUavAdd, SCOpcode::buffer_atomic_add, 1},
      {kTyped, kBufferDimension, IrOp::IrUavUmax, SCOpcode::buffer_atomic_umax, 1},
      {kRaw, 0, IrOp::IrUavReadXchg, SCOpcode::buffer_atomic_swap, 1},
      {kTyped, 1, IrOp::IrUavAdd, SCOpcode::image_atomic_add, 1},
      {kTyped, kImageDimension, IrOp::IrUavXor, SCOpcode::image_atomic_xor, 2},
      {kTyped, kImageDimension, IrOp::IrUavMin, SCOpcode::image_atomic_smin, 2},
      {kTyped, kImageDimension, IrOp::IrUavIncUint, SCOpcode::image_atomic_inc, 2},
      {kTyped, 1, IrOp::IrUavReadXchg, SCOpcode::image_atomic_swap, 1},
  };
  std::mt19937 random(121);
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.sc));
    MemoryProgram p;
    p.DeclareUav(2, k.kind, k.dimension);
    IRInst* address = p.Input();
    IRInst* a = p.Input();
    IRInst* b = p.Input();
    // A texel's coordinates (x, x); buffers read x.
    IRInst* coordinates = p.Op(IrOp::IrMovFloat, {address}, kWriteXY, kReadXX);
    IRInst* first = p.UavWrite(k.ir, 2, a, kReadX, coordinates, p.Memory(kIrUav, 2), 0, kReadXY);
    IRInst* old = p.Returned(first);
    // Follows `first`, so the old value it returns must already contain the first atomic's effect.
    // In the add row with a = 5 and b = 9, starting from 0, the old values are 0 and 5 and the
    // word ends as 14.
    IRInst* second = p.UavWrite(k.ir, 2, b, kReadX, coordinates, first, 0, kReadXY);
    IRInst* between = p.Returned(second);
    p.Op(IrOp::IrAddInt, {old, between});
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "") << SCListProgram(p.compiler.scCfg);
    const std::vector<SCInst*> atomics = p.All(k.sc);
    ASSERT_EQ(atomics.size(), 2u);
    for (SCInst* atomic : atomics) {
      EXPECT_EQ(atomic->GetDstOperand(0)->kind, SCOperandKind::VirtualVector);
      EXPECT_EQ(atomic->GetDstOperand(1)->kind, SCOperandKind::MemUav);
      EXPECT_EQ(atomic->GetSrcSize(0), 4 * k.addressDwords);
      // The cast succeeds for the image rows only, so the image fields are not checked on buffer
      // instructions. An image descriptor takes 32 bytes, where the buffer forms use 16.
      if (auto* image = dynamic_cast<SCInstImage*>(atomic)) {
        EXPECT_EQ(image->dimension, k.dimension);
        EXPECT_EQ(image->unorm, 1);
        EXPECT_EQ(image->channels[0], 1);
        EXPECT_EQ(atomic->GetSrcSize(2), 32u);
      }
    }
    EXPECT_EQ(atomics[0]->GetDstOperand(0), p.translator.BoundOperand(old, 0));
    EXPECT_EQ(atomics[1]->GetDstOperand(1), p.translator.BoundOperand(second, 0));
    // The state is looked up as the last source because its index differs: buffer forms carry a
    // constant offset operand that image forms lack. Matching it with the first atomic's
    // destination 1 shows the two are ordered.
    EXPECT_EQ(atomics[1]->GetSrcOperand(atomics[1]->SrcCount() - 1), atomics[0]->GetDstOperand(1));
    // Lane-private elements (buffers) or texels (images); small words
    // reach both signs through the xor and the minimum.
    LaneWords addresses = LaneAddresses(256);
    if (k.kind == kTyped)
      for (uint64_t& e : addresses) e /= 16;
    LaneWords as = RandomWords(random);
    LaneWords bs = RandomWords(random);
    // Sets the sign bit in each third lane. Signed and unsigned comparisons then give different
    // answers, so a minimum translated with the wrong signedness shows up.
    for (size_t l = 0; l < as.size(); l += 3) as[l] |= 0x80000000u;
    EXPECT_EQ(p.Differ({addresses, as, bs}), "");
  }
}

// Compare-and-swap on buffers and images: its data pair is the stored
// value (IR data channel w) then the compare value (x); the old word is
// destination 0. Each lane adds a, swaps in b where c equals the word, and
// reads the word back through a returning add.
TEST(IRTranslatorUav, CompareSwapValuesMatchTheIr) {
  // One writes only w, the other reads x into position 3. Together they move a single input into
  // channel w.
  constexpr uint32_t kWriteW = 0x00010101, kReadPosition3X = 0x00040404;
  struct Case {
    int32_t kind;
    int32_t dimension;
    SCOpcode sc;
    uint32_t addressDwords;
  };
  const Case cases[] = {
      {kRaw, 0, SCOpcode::buffer_atomic_cmpswap, 1},
      {kTyped, kBufferDimension, SCOpcode::buffer_atomic_cmpswap, 1},
      {kTyped, 1, SCOpcode::image_atomic_cmpswap, 1},
      {kTyped, kImageDimension, SCOpcode::image_atomic_cmpswap, 2},
      {kTyped, k1DArrayDimension, SCOpcode::image_atomic_cmpswap, 2},
  };
  std::mt19937 random(1210);
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.sc) * 100 + k.dimension);
    MemoryProgram p;
    // The pair channel of the scalar/vector chips.
    static_cast<testing::TestChip*>(p.compiler.chip)->config.constantH = 3;
    p.DeclareUav(2, k.kind, k.dimension);
    // An image address uses both coordinates, a buffer address only the first, hence the two
    // swizzles.
    const bool image = k.sc == SCOpcode::image_atomic_cmpswap;
    const uint32_t addressSwizzle = image ? kReadXY : kReadX;
    IRInst* address = p.Input();
    IRInst* a = p.Input();
    IRInst* b = p.Input();
    IRInst* c = p.Input();
    IRInst* coordinates = p.Op(IrOp::IrMovFloat, {address}, kWriteXY, kReadXX);
    IRInst* add = p.UavWrite(IrOp::IrUavAdd, 2, a, kReadX, coordinates, p.Memory(kIrUav, 2), 0, addressSwizzle);
    // (c, _, _, b): b written over c's channels.
    IRInst* pair = p.Op(IrOp::IrMovFloat, {b}, kWriteW, kReadPosition3X);
    // The extra source together with the flag below supplies the channels the move does not write.
    // That leaves c in x as the compare value, with b in w as the value to store.
    p.build.AppendSource(pair, c);
    pair->flags[0] |= kInstPredicateLast;
    IRInst* swap = p.UavWrite(IrOp::IrUavCmpSt, 2, pair, kIdentity, coordinates, add, 0, addressSwizzle);
    IRInst* old = p.Returned(swap);
    // This second add exists for its returned value: the old word it sees is the word the swap
    // left. It also changes memory again, so the final word is that value plus a.
    IRInst* after = p.UavWrite(IrOp::IrUavAdd, 2, a, kReadX, coordinates, swap, 0, addressSwizzle);
    IRInst* now = p.Returned(after);
    p.Op(IrOp::IrAddInt, {old, now});
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "") << SCListProgram(p.compiler.scCfg);
    SCInst* atomic = p.Only(k.sc);
    ASSERT_NE(atomic, nullptr) << SCListProgram(p.compiler.scCfg);
    EXPECT_EQ(atomic->GetDstOperand(0), p.translator.BoundOperand(old, 0));
    EXPECT_EQ(atomic->GetDstOperand(1)->kind, SCOperandKind::MemUav);
    EXPECT_EQ(atomic->GetSrcSize(0), 4 * k.addressDwords);
    // Two dwords of data, value and compare, in one operand. For the image form the same shows as
    // two enabled channels, the first two of the mask.
    EXPECT_EQ(atomic->GetSrcSize(1), 8u);
    if (auto* fields = dynamic_cast<SCInstImage*>(atomic)) {
      EXPECT_EQ(fields->channels[0] + fields->channels[1] + fields->channels[2] + fields->channels[3], 2);
      EXPECT_EQ(fields->channels[1], 1);
    }
    // Matches in the lanes whose c is their a.
    LaneWords addresses = LaneAddresses(256);
    if (image)
      for (uint64_t& e : addresses) e /= 16;
    const LaneWords as = RandomWords(random);
    const LaneWords bs = RandomWords(random);
    LaneWords cs = RandomWords(random);
    // Even lanes compare with their own a, which is the word after the first add to a zero word,
    // so they swap. With a = 5 and b = 9 such a lane reads back 5 and then 9. An odd lane whose c
    // differs reads 5 twice.
    for (size_t l = 0; l < cs.size(); l += 2) cs[l] = as[l];
    EXPECT_EQ(p.Differ({addresses, as, bs, cs}), "");
  }
}

// Image stores and loads of one and two channels at texel coordinates:
// each lane reads back what it stored, channel by channel; the load follows
// the store's state, and coherent accesses set glc.
TEST(IRTranslatorUav, ImageStoresAndLoadsMatchTheIr) {
  constexpr uint32_t kWriteY = 0x01010001, kReadPosition1X = 0x04040004;
  struct Case {
    int32_t dimension;
    uint32_t addressDwords;
    uint32_t channels;
    uint32_t access;
  };
  // A 1D array needs two address dwords although its texels lie on a line, because the slice is
  // the second component. The 2D row with two channels is also the coherent one.
  const Case cases[] = {
      {1, 1, 1, 0},
      {kImageDimension, 2, 2, kCoherent},
      {k1DArrayDimension, 2, 1, 0},
      {kImageDimension, 2, 1, 0},
  };
  std::mt19937 random(1211);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dimension * 10 + k.channels);
    MemoryProgram p;
    p.DeclareUav(1, kTyped, k.dimension);
    IRInst* address = p.Input();
    IRInst* a = p.Input();
    IRInst* b = p.Input();
    IRInst* coordinates = p.Op(IrOp::IrMovFloat, {address}, kWriteXY, kReadXX);
    // (a, b): b written over a's channels.
    IRInst* data = p.Op(IrOp::IrMovFloat, {b}, kWriteY, kReadPosition1X);
    p.build.AppendSource(data, a);
    data->flags[0] |= kInstPredicateLast;
    const uint32_t swizzle = k.addressDwords == 1 ? kReadX : kReadXY;
    // The data swizzle alone limits the store to one or two channels; the same `data` value is
    // used for both.
    IRInst* store = p.UavWrite(IrOp::IrUavStore, 1, data, k.channels == 1 ? kReadX : kReadXY, coordinates,
                               p.Memory(kIrUav, 1), k.access, swizzle);
    p.UavLoad(1, store, coordinates, k.channels == 1 ? kWriteX : kWriteXY, k.access, swizzle);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "") << SCListProgram(p.compiler.scCfg);
    auto* written = dynamic_cast<SCInstImage*>(p.Only(SCOpcode::image_store));
    auto* read = dynamic_cast<SCInstImage*>(p.Only(SCOpcode::image_load));
    ASSERT_TRUE(written && read) << SCListProgram(p.compiler.scCfg);
    // The store and the load must agree on dimension, address size and enabled channels, otherwise
    // the load would not read the texel that was stored.
    for (SCInstImage* i : {written, read}) {
      EXPECT_EQ(i->dimension, k.dimension);
      EXPECT_EQ(i->channels[1], k.channels == 2 ? 1 : 0);
      EXPECT_EQ(i->GetSrcSize(0), 4 * k.addressDwords);
    }
    EXPECT_EQ(written->unorm, 1);
    EXPECT_EQ(read->glc, k.access == kCoherent ? 1 : 0);
    EXPECT_EQ(written->GetSrcSize(1), 4 * k.channels);
    EXPECT_EQ(written->GetSrcSize(2), 32u);
    // For an image load the state is source 2, behind address and descriptor. Being the store's
    // destination, it keeps the load after the store.
    EXPECT_EQ(read->GetSrcOperand(2), written->GetDstOperand(0));
    LaneWords addresses = LaneAddresses(0);
    // Turns the byte distances into texel numbers: lane l uses l for each coordinate, so no two
    // lanes share a texel.
    for (uint64_t& e : addresses) e /= 16;
    EXPECT_EQ(p.Differ({addresses, RandomWords(random), RandomWords(random)}), "");
  }
}

// An image load enables only the channels it writes; the machine packs
// them, and a load with a gap spreads them back to their channels. The
// texel's (a, b) read back as y and w reads b and the unwritten 0.
TEST(IRTranslatorUav, ImageLoadsEnableTheWrittenChannelsOnly) {
  constexpr uint32_t kWriteYW = 0x00010001, kWriteXZ = 0x01000100;
  constexpr uint32_t kWriteY = 0x01010001, kReadPosition1X = 0x04040004;
  struct Case {
    uint32_t writeMask;
    // Expected enable flags in channel order. Their sum equals `dwords`, because the load returns
    // just the enabled channels, packed together.
    std::array<uint8_t, 4> enabled;
    uint32_t dwords;
    bool spread;
  };
  // The first two masks skip a channel between written ones, so packed dwords 0 and 1 have to be
  // moved apart. y and z are adjacent, and their packed pair can be bound without a merge.
  const Case cases[] = {
      {kWriteYW, {0, 1, 0, 1}, 2, true},
      {kWriteXZ, {1, 0, 1, 0}, 2, true},
      {kWriteYZ, {0, 1, 1, 0}, 2, false},
  };
  std::mt19937 random(1213);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.writeMask);
    MemoryProgram p;
    p.DeclareUav(1, kTyped, kImageDimension);
    IRInst* address = p.Input();
    IRInst* coordinates = p.Op(IrOp::IrMovFloat, {address}, kWriteXY, kReadXX);
    IRInst* a = p.Input();
    // (a, b): b written over a's channels.
    IRInst* data = p.Op(IrOp::IrMovFloat, {p.Input()}, kWriteY, kReadPosition1X);
    p.build.AppendSource(data, a);
    data->flags[0] |= kInstPredicateLast;
    IRInst* store = p.UavWrite(IrOp::IrUavStore, 1, data, kReadXY, coordinates, p.Memory(kIrUav, 1), 0, kReadXY);
    IRInst* load = p.UavLoad(1, store, coordinates, k.writeMask, 0, kReadXY);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "") << SCListProgram(p.compiler.scCfg);
    auto* read = dynamic_cast<SCInstImage*>(p.Only(SCOpcode::image_load));
    ASSERT_NE(read, nullptr);
    for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(read->channels[ch], k.enabled[ch]) << ch;
    EXPECT_EQ(read->GetDstOperand(0)->size, 4 * k.dwords);
    const SCOperand* bound = p.translator.BoundOperand(load, 0);
    ASSERT_NE(bound, nullptr);
    // Tells the two outcomes apart by what defines the bound value: the load itself, or the merge
    // that puts its dwords back in their channels.
    EXPECT_EQ(bound->definer->opcode, k.spread ? SCOpcode::merge : SCOpcode::image_load);
    LaneWords addresses = LaneAddresses(0);
    for (uint64_t& e : addresses) e /= 16;
    EXPECT_EQ(p.Differ({addresses, RandomWords(random), RandomWords(random)}), "");
  }
}

// Access forms the translator refuses. It must stop with status 13 and name the opcode of the
// offending access, so that a caller can tell which instruction was not handled.
TEST(IRTranslatorUav, FormsNotBuiltFail13) {
  struct Case {
    const char* what;
    int32_t kind;
    int32_t dimension;
    uint32_t access;
    uint32_t dataSwizzle;
    bool store;
  };
  const Case cases[] = {
      {"undeclared", 0, 0, 0, kReadX, false},
      {"indexed", kRaw, 0, kIndexed, kReadX, false},
      {"data with a gap", kRaw, 0, 0, kReadXZ, true},
      // No table gives the address forms of cube and multisample images.
      {"cube image", kTyped, kCubeDimension, 0, kReadX, false},
      {"cube image store", kTyped, kCubeDimension, 0, kReadX, true},
      {"multisample image", kTyped, kMultisampleDimension, 0, kReadX, false},
      {"multisample array store", kTyped, kMultisampleArrayDimension, 0, kReadX, true},
      {"cube array store", kTyped, kCubeArrayDimension, 0, kReadX, true},
      {"image data with a gap", kTyped, kImageDimension, 0, kReadXZ, true},
  };
  for (const Case& k : cases) {
    MemoryProgram p;
    p.DeclareUav(0, k.kind, k.dimension);
    IRInst* address = p.Input();
    IRInst* state = p.Memory(kIrUav, 0);
    // Only one access is built per case, so the reported opcode can be matched with it directly.
    IRInst* inst = k.store ? p.UavWrite(IrOp::IrUavStore, 0, p.Input(), k.dataSwizzle, address, state, k.access)
                           : p.UavLoad(0, state, address, kWriteX, k.access);
    EXPECT_EQ(p.Run(), 13) << k.what;
    EXPECT_EQ(p.compiler.failureValue, inst->Opcode()) << k.what;
  }
}

// ---- Fences ----

constexpr uint32_t kIrG = 80;
constexpr uint32_t kIrSr = 82;
constexpr uint32_t kIrFenceToken = 89;
// Index of the instruction word that holds the fence's flags.
constexpr uint32_t kWordFenceFlags = 14;
constexpr uint32_t kFenceGlobalFlag = 4;

// Adds a fence builder to the memory helpers. The fence yields a token, and each memory it orders
// gets its new state through a projection of that token.
struct FenceProgram : MemoryProgram {
  // A fence over `ordered` (memory states; a null one is register 0 of
  // kind `unset`, which nothing defines) with the flag word `flags`, and a
  // projection of each ordered memory out of its token.
  IRInst* Fence(std::initializer_list<IRInst*> ordered, uint32_t flags, std::vector<IRInst*>* projections,
                uint32_t unset = 0) {
    // Created without sources, because the number of ordered memories varies; the loop appends
    // them one at a time.
    IRInst* fence = build.Create(IrOp::IrFence);
    build.SetResultLocation(fence, 0, kIrFenceToken);
    build.SetWriteMask(fence, kWriteAll);
    fence->OpWord(kWordFenceFlags) = flags;
    for (IRInst* memory : ordered) {
      if (memory) {
        build.AppendSource(fence, memory, kIdentity);
      } else {
        // Refers to a register directly, since there is no defining instruction to link to. The
        // register is created if needed.
        fence->AppendSourceReg(VregFindOrCreate(&compiler, unset, 0, 0), &compiler);
        // Sources count from 1, so after the append `sourceCount` is the index of the one just
        // added.
        fence->SetOperandSwizzle(static_cast<uint32_t>(fence->sourceCount), kIdentity);
      }
      IRInst* p = build.Create(IrOp::IrProjection, {fence});
      // The projection takes over the kind and number of the memory's register and thereby becomes
      // its next state. This works for an initialisation and for a store alike, as both have the
      // memory's register as result.
      build.SetResultLocation(p, memory ? memory->ops[0].number : 0, memory ? memory->ops[0].kind : unset);
      build.SetWriteMask(p, kWriteAll);
      p->SetOperandSwizzle(1, kIdentity);
      // Kept in the order of `ordered`, so the caller finds the new state of the n-th memory at
      // index n.
      projections->push_back(p);
    }
    return fence;
  }
};

// A fence reads the state of each memory it orders and defines the next
// one: the load after it follows the fence, not the store before it. Each
// lane reads back the word it stored.
TEST(IRTranslatorFence, OrdersTheMemoriesItNamesAndTheLoadAfterFollowsIt) {
  FenceProgram p;
  p.DeclareUav(1, kRaw);
  IRInst* address = p.Input();
  IRInst* value = p.Input();
  IRInst* g = p.Memory(kIrG, 0);
  IRInst* store = p.UavWrite(IrOp::IrUavStore, 1, value, kReadX, address, p.Memory(kIrUav, 1));
  std::vector<IRInst*> after;
  p.Fence({g, store}, kFenceGlobalFlag, &after);
  // Takes the projection of the second ordered memory, the UAV, as its state. Passing `store` here
  // would let the load bypass the fence in the state chain.
  IRInst* load = p.UavLoad(1, after[1], address, kWriteX);
  p.Op(IrOp::IrAddInt, {load, value});
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  ASSERT_EQ(p.Problem(), "") << SCListProgram(p.compiler.scCfg);
  auto* fence = dynamic_cast<SCInstInternalMisc*>(p.Only(SCOpcode::fence));
  SCInst* written = p.Only(SCOpcode::tbuffer_store_format_x);
  SCInst* read = p.Only(SCOpcode::tbuffer_load_format_x);
  ASSERT_TRUE(fence && written && read) << SCListProgram(p.compiler.scCfg);
  EXPECT_EQ(fence->flagByte, 1);
  // A pinned instruction is expected because the fence's effect does not show in any value that
  // the program computes.
  EXPECT_TRUE(p.compiler.scCfg->IsPinned(fence));
  ASSERT_EQ(fence->SrcCount(), 2u);
  // The sources are the states before the fence, in the order given: the untouched initial state
  // of one memory and the store's result for the other.
  EXPECT_EQ(fence->GetSrcOperand(0), p.translator.BoundOperand(g, 0));
  EXPECT_EQ(fence->GetSrcOperand(1), written->GetDstOperand(0));
  // The token, then the memories in the order the projections name them.
  ASSERT_EQ(fence->DstCount(), 3u);
  EXPECT_EQ(fence->GetDstOperand(0)->kind, SCOperandKind::IndexState);
  EXPECT_EQ(fence->GetDstOperand(0)->size, 16u);
  EXPECT_EQ(fence->GetDstOperand(1)->kind, SCOperandKind::MemG);
  EXPECT_EQ(fence->GetDstOperand(2)->kind, SCOperandKind::MemUav);
  EXPECT_EQ(fence->GetDstOperand(2)->number, 1);
  // The projection creates no instruction of its own to look at: it is bound straight to the
  // fence's destination, and the load's state below is that same operand.
  EXPECT_EQ(p.translator.BoundOperand(after[1], 0), fence->GetDstOperand(2));
  EXPECT_EQ(read->GetSrcOperand(3), fence->GetDstOperand(2));
  std::mt19937 random(1212);
  EXPECT_EQ(p.Differ({LaneAddresses(0), RandomWords(random)}), "");
}

// The flag byte (the barrier the encoder emits) follows the IR flag word;
// orderings with no SC memory state, and the timer, fail with their opcode.
TEST(IRTranslatorFence, FlagByteAndForms) {
  struct Case {
    const char* what;
    uint32_t kind;
    uint32_t flags;
    int32_t status;
    uint8_t flagByte;
  };
  // The nonzero flag words 1 and 2 both give byte 1, as flag 4 does in the test above, while flag
  // word 0 gives 0. The last row's byte is not checked because its translation fails.
  const Case cases[] = {
      {"LDS, flagged", kIrLds, 1, 0, 1},
      {"LDS, flag word 0", kIrLds, 0, 0, 0},
      {"GDS", kIrGds, 2, 0, 1},
      {"the all-memory form (SR)", kIrSr, 8, 13, 0},
  };
  for (const Case& k : cases) {
    FenceProgram p;
    std::vector<IRInst*> after;
    // A memory the program initialises, or (SR, which has no state) one it does not.
    IRInst* memory = k.status == 0 ? p.Memory(k.kind, 0) : nullptr;
    IRInst* fence = p.Fence({memory}, k.flags, &after, k.kind);
    ASSERT_EQ(p.Run(), k.status) << k.what;
    if (k.status != 0) {
      EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrFence)) << k.what;
      // After a failure there is no complete program to inspect.
      continue;
    }
    auto* sc = dynamic_cast<SCInstInternalMisc*>(p.Only(SCOpcode::fence));
    ASSERT_NE(sc, nullptr) << k.what;
    EXPECT_EQ(sc->flagByte, k.flagByte) << k.what;
    EXPECT_EQ(sc->GetDstOperand(1), p.translator.BoundOperand(after[0], 0)) << k.what;
    EXPECT_EQ(p.translator.BoundOperand(fence, 0), sc->GetDstOperand(0)) << k.what;
  }
  // The timer has no memory to order and needs no case fields, so it is built separately. Its
  // result and mask are set to make the instruction well formed before the translation rejects it.
  FenceProgram timer;
  IRInst* t = timer.build.Create(IrOp::IrTimer, {timer.Input()});
  timer.build.SetResultLocation(t, timer.nextRegister++, translator_testing::kIrR);
  timer.build.SetWriteMask(t, kWriteXY);
  EXPECT_EQ(timer.Run(), 13);
  EXPECT_EQ(timer.compiler.failureValue, static_cast<uint32_t>(IrOp::IrTimer));
}

// ---- Scratch arrays ----

constexpr uint32_t kIrScratch = 63;

// Adds scratch arrays, whose states chain like those of the other memories but whose addresses are
// computed from the array's place among all arrays and the element.
struct ScratchProgram : MemoryProgram {
  explicit ScratchProgram(int32_t stage = kStageCompute) : MemoryProgram(stage) {}
  // Scratch buffer `number` of `elements` four-dword elements.
  IRInst* Array(int32_t number, uint32_t elements) {
    IRInst* init = Memory(kIrScratch, number);
    init->OpWord(kWordScratchNumber) = static_cast<uint32_t>(number);
    // The size matters beyond this array: an array's base is the total size of those before it, as
    // the run-time address test shows with arrays 0 and 1.
    ir->SetScratchBufferSize(init, elements);
    return init;
  }
  IRInst* Store(IRInst* state, IRInst* data, uint32_t dataSwizzle, IRInst* address, uint32_t writeMask) {
    IRInst* store = build.Create(IrOp::IrScratchStore, {data, address, state});
    // Defines the same array register again, so the returned store is the state for the next
    // access to this array.
    build.SetResultLocation(store, state->ops[0].number, kIrScratch);
    build.SetWriteMask(store, writeMask);
    store->SetOperandSwizzle(1, dataSwizzle);
    store->SetOperandSwizzle(2, kReadX);
    store->SetOperandSwizzle(3, kIdentity);
    return store;
  }
  IRInst* Load(IRInst* state, IRInst* address, uint32_t writeMask) {
    IRInst* load = build.Create(IrOp::IrScratchLoad, {state, address});
    build.SetResultLocation(load, nextRegister++, translator_testing::kIrR);
    build.SetWriteMask(load, writeMask);
    load->SetOperandSwizzle(1, kIdentity);
    load->SetOperandSwizzle(2, kReadX);
    // The IR run finds the array by the register the load names.
    load->GetOperand(1)->kind = kIrScratch;
    load->GetOperand(1)->number = state->ops[0].number;
    return load;
  }
};

// Literal elements: the byte offset 4 (channel + 4 element + base) in the
// offset field up to 4092, an immediate address from 4096; wider than 32
// bits fails.
TEST(IRTranslatorScratch, LiteralElementsAddressByOffsetOrImmediate) {
  struct Case {
    uint32_t element;
    uint32_t writeMask;
    int32_t status;
    uint8_t offen;
    int32_t offset;
    uint32_t immediate;
  };
  // The first and third rows fit the offset field: 4 * (3 + 4 * 255) = 4092 and 4 * (2 + 4 * 2) =
  // 40. Element 256 starts at 4096, one dword too far, and moves into the address. Element
  // 0x40000000 would start at 16 times that, which is 2^34 and does not fit 32 bits.
  const Case cases[] = {
      {255, 0x00010101, 0, 0, 4092, 0},  // w of element 255
      {256, kWriteX, 0, 1, 0, 4096},
      {2, 0x01000101, 0, 0, 40, 0},      // z of element 2
      {0x40000000, kWriteX, 13, 0, 0, 0},
  };
  for (const Case& k : cases) {
    ScratchProgram p;
    IRInst* array = p.Array(0, 512);
    // Every channel's data is the input's x.
    IRInst* store = p.Store(array, p.Input(), 0, p.Literal({k.element}), k.writeMask);
    ASSERT_EQ(p.Run(), k.status) << k.element;
    if (k.status) {
      EXPECT_EQ(p.compiler.failureValue, store->Opcode());
      continue;
    }
    EXPECT_EQ(p.Problem(), "");
    auto* b = static_cast<SCInstMemBuf*>(p.Only(SCOpcode::buffer_store_dword));
    ASSERT_NE(b, nullptr) << k.element;
    EXPECT_EQ(b->offen, k.offen) << k.element;
    EXPECT_EQ(b->offset, k.offset) << k.element;
    EXPECT_EQ(b->idxen, 0);
    EXPECT_EQ(b->fetchFlag, 1);
    // When the offset field is enough, the address operand is still present, as an immediate 0.
    EXPECT_EQ(b->GetSrcOperand(0)->valueLow, k.immediate);
    // The compute stage's scratch descriptor is the internal table's entry 16.
    SCInst* descriptor = b->GetSrcOperand(2)->definer;
    ASSERT_EQ(descriptor->opcode, SCOpcode::s_load_dword);
    EXPECT_EQ(descriptor->GetSrcOperand(1)->valueLow, 16u);
    EXPECT_EQ(b->GetSrcOperand(3)->definer->opcode, SCOpcode::sys_input);
  }
}

// A buffer the IR never sized has no place: its accesses fail instead of
// all landing on one address.
TEST(IRTranslatorScratch, AnUnsizedBufferFails13) {
  ScratchProgram p;
  // A sized array is declared as well, so the failure comes from the missing size of array 3 and
  // not from a program without any scratch space.
  p.Array(0, 4);
  IRInst* unsized = p.Memory(kIrScratch, 3);
  IRInst* load = p.Load(unsized, p.Input(), kWriteX);
  EXPECT_EQ(p.Run(), 13);
  EXPECT_EQ(p.compiler.failureValue, load->Opcode());
}

// A run-time element scaled once per access (the base in the offset field),
// or, past the offset field, one multiply-add per channel.
TEST(IRTranslatorScratch, RunTimeElementsAreScaledToBytes) {
  for (const bool far : {false, true}) {
    ScratchProgram p;
    // The size of array 0 sets the base of array 1. Two elements put it at byte 32, within reach
    // of the offset field; 300 elements put it at byte 4800, beyond the limit of 4092.
    p.Array(0, far ? 300 : 2);
    IRInst* array = p.Array(1, 8);
    IRInst* index = p.Input();
    p.Load(array, index, kWriteXY);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");
    const std::vector<SCInst*> loads = p.All(SCOpcode::buffer_load_dword);
    ASSERT_EQ(loads.size(), 2u);
    for (uint32_t ch = 0; ch < 2; ++ch) {
      auto* b = static_cast<SCInstMemBuf*>(loads[ch]);
      EXPECT_EQ(b->offen, 1);
      SCInst* scale = b->GetSrcOperand(0)->definer;
      // The base in bytes for channel `ch`: 8 or 1200 dwords before this array, plus the channel.
      // For index 3 and channel x, the near form addresses 3 << 4 = 48 with offset 32, and the far
      // form computes 3 * 16 + 4800 = 4848.
      const uint32_t base = 4 * ((far ? 1200 : 8) + ch);
      if (far) {
        ASSERT_EQ(scale->opcode, SCOpcode::v_mad_u32_u24);
        EXPECT_EQ(scale->GetSrcOperand(1)->valueLow, 16u);
        EXPECT_EQ(scale->GetSrcOperand(2)->valueLow, base);
        EXPECT_EQ(b->offset, 0);
      } else {
        ASSERT_EQ(scale->opcode, SCOpcode::v_lshl_b32);
        EXPECT_EQ(scale->GetSrcOperand(1)->valueLow, 4u);
        EXPECT_EQ(b->offset, static_cast<int32_t>(base));
      }
      EXPECT_EQ(scale->GetSrcOperand(0), p.translator.BoundOperand(index, 0));
    }
    // Both channels share a single shift in the near form, since only their offsets differ. In the
    // far form the base is part of the multiply-add, so no shift is left.
    EXPECT_EQ(p.Count(SCOpcode::v_lshl_b32), far ? 0 : 1);
  }
}

// Stores chain their states (within one IR store too); a load follows the
// last. Lane-private elements round-trip against the IR run.
TEST(IRTranslatorScratch, StoresChainAndLoadsReadThemBack) {
  std::mt19937 random(63);
  ScratchProgram p;
  IRInst* array = p.Array(0, 64);
  IRInst* index = p.Input();
  IRInst* a = p.Input();
  IRInst* b = p.Input();
  IRInst* first = p.Store(array, a, 0x00000000, index, kWriteXY);  // x and y of a
  // Reads b into position 2 and writes z only. It follows the first store, so x and y have to
  // survive it.
  IRInst* second = p.Store(first, b, 0x04000404, index, 0x01000101);   // z of b
  IRInst* load = p.Load(second, index, 0x01000000);
  IRInst* other = p.Load(second, index, 0x00010101);  // w: never stored
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  ASSERT_EQ(p.Problem(), "") << SCListProgram(p.compiler.scCfg);
  const std::vector<SCInst*> stores = p.All(SCOpcode::buffer_store_dword);
  // Scratch is stored a dword at a time: two stores for x and y of the first IR store and one for
  // z of the second.
  ASSERT_EQ(stores.size(), 3u);
  EXPECT_EQ(stores[0]->GetSrcOperand(4), p.translator.BoundOperand(array, 0));
  EXPECT_EQ(stores[1]->GetSrcOperand(4), stores[0]->GetDstOperand(0));
  EXPECT_EQ(stores[2]->GetSrcOperand(4), stores[1]->GetDstOperand(0));
  EXPECT_EQ(p.translator.BoundOperand(second, 0), stores[2]->GetDstOperand(0));
  for (SCInst* l : p.All(SCOpcode::buffer_load_dword)) EXPECT_EQ(l->GetSrcOperand(3), stores[2]->GetDstOperand(0));
  const std::vector<LaneWords> lanes = {LaneAddresses(0), RandomWords(random), RandomWords(random)};
  std::vector<LaneWords> elements = lanes;
  // Byte distances become element numbers, so lane l uses element l of the 64 declared.
  for (uint64_t& e : elements[0]) e /= 16;
  testing::SCInterpreter wave(p.compiler.scCfg);
  // Has to be called before the run, as it decides which memory the dword accesses go to.
  wave.UseBufferMemoryForDwords();
  p.StandInInputs(wave, elements);
  ASSERT_TRUE(wave.Run()) << wave.Error();
  for (int lane = 0; lane < testing::kWaveLanes; ++lane) {
    // The IR interpreter handles one lane at a time, so a new one is created per lane and given
    // that lane's inputs in all four channels.
    testing::IrInterpreter irRun(p.ir);
    for (size_t n = 0; n < p.inputs.size(); ++n) {
      const auto v = static_cast<uint32_t>(elements[n][static_cast<size_t>(lane)]);
      irRun.SetInput(p.inputs[n], {v, v, v, v});
    }
    irRun.Run();
    testing::Word4 expected{};
    ASSERT_TRUE(irRun.LastValue(load, &expected));
    // Channels x, y and z come from two different stores, so comparing all three also checks that
    // the second store left the first one's channels alone.
    for (uint32_t ch = 0; ch < 3; ++ch)
      EXPECT_EQ(wave.ValueOf(p.translator.BoundOperand(load, ch), lane), expected[ch]) << lane << " " << ch;
    ASSERT_TRUE(irRun.LastValue(other, &expected));
    EXPECT_EQ(wave.ValueOf(p.translator.BoundOperand(other, 3), lane), expected[3]) << lane;
  }
}

// ---- Buffer loads through a resource ----

// The resource descriptor the chip's set-up appends: a literal read of the
// resource table.
TEST(IRTranslatorFetch, BufferLoadsReadTheirResourceDescriptor) {
  struct Case {
    uint32_t ir;
    uint32_t mask;
    SCOpcode sc;
    uint8_t idxen, offen;
    int32_t offset;
    bool bracket;
  };
  const Case cases[] = {
      {IrOp::IrLdBuffer, kWriteXY, SCOpcode::buffer_load_format_xy, 1, 0, 0, false},
      {IrOp::IrLdBufferExt, kWriteYZ, SCOpcode::buffer_load_format_xy, 1, 0, 4, true},
      {IrOp::IrLdSrvBufferZelvan, kWriteYZ, SCOpcode::tbuffer_load_format_xy, 0, 1, 4, false},
  };
  for (const Case& k : cases) {
    MemoryProgram p;
    // Builds the descriptor read itself: constant-buffer register 4096 is the resource table and
    // the literal 5 selects the entry. Its result is appended to the load below as the last
    // source.
    IRInst* descriptorRead = p.build.Create(IrOp::IrCbLoad, {p.Memory(kIrConstantBuffer, 4096), p.Literal({5})});
    p.build.SetResultLocation(descriptorRead, p.nextRegister++, translator_testing::kIrR);
    p.build.SetWriteMask(descriptorRead, 0);
    descriptorRead->SetOperandSwizzle(2, kReadX);
    IRInst* index = p.Input();
    IRInst* load = p.build.Create(k.ir, {index});
    p.build.SetResultLocation(load, p.nextRegister++, translator_testing::kIrR);
    p.build.SetWriteMask(load, k.mask);
    load->SetOperandSwizzle(1, kReadX);
    p.build.AppendSource(load, descriptorRead, kIdentity);
    ASSERT_EQ(p.Run(), 0) << k.ir << " " << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "") << k.ir;
    auto* b = static_cast<SCInstMemBuf*>(p.Only(k.sc));
    ASSERT_NE(b, nullptr) << k.ir;
    EXPECT_EQ(b->idxen, k.idxen);
    EXPECT_EQ(b->offen, k.offen);
    EXPECT_EQ(b->offset, k.offset);
    EXPECT_EQ((b->flags & kSCInstBracket) != 0, k.bracket);
    // The load must use the descriptor operand bound to that read directly, as a 16-byte source.
    EXPECT_EQ(b->GetSrcOperand(1), p.translator.BoundOperand(descriptorRead, 0));
    EXPECT_EQ(b->GetSrcSize(1), 16u);
    EXPECT_EQ(b->GetDstOperand(0), p.translator.BoundOperand(load, 1));
    SCInst* address = b->GetSrcOperand(0)->definer;
    // Only the byte-addressed form needs the index converted: a shift by 2 turns dword index 3
    // into byte 12. The indexed forms pass the index through unchanged.
    if (k.offen) {
      // A dword index scaled to bytes.
      ASSERT_EQ(address->opcode, SCOpcode::v_lshl_b32);
      EXPECT_EQ(address->GetSrcOperand(1)->valueLow, 2u);
    } else {
      EXPECT_EQ(b->GetSrcOperand(0), p.translator.BoundOperand(index, 0));
    }
  }
}

// ---- Mixed random accesses ----

// Random runs of LDS, UAV and scratch accesses on lane-private slots, each
// following the state the previous access of its memory left, values
// feeding later stores: every read against the IR run.
TEST(IRTranslatorMemoryRandom, MixedAccessesMatchTheIr) {
  std::mt19937 random(110);
  // Each lane owns four slots in each memory. In LDS these are four dwords, which is exactly the
  // 16 bytes between two lanes' base addresses; in the UAV and the scratch array they are elements
  // 4l to 4l + 3.
  constexpr uint32_t kSlots = 4;
  const uint32_t ldsOps[] = {IrOp::IrLDSWrite, IrOp::IrLDSAdd, IrOp::IrLDSUMax, IrOp::IrLDSXor, IrOp::IrLDSSub};
  const uint32_t ldsReturning[] = {IrOp::IrLDSReadAdd, IrOp::IrLDSReadMin, IrOp::IrLDSReadOr};
  const uint32_t uavAtomics[] = {IrOp::IrUavAdd, IrOp::IrUavXor, IrOp::IrUavUmin};
  for (int program = 0; program < 40; ++program) {
    ScratchProgram p;
    p.DeclareUav(1, kTyped, kBufferDimension);
    IRInst* lane = p.Input();     // the lane's first slot
    IRInst* ldsBase = p.Input();  // its first LDS byte
    std::vector<IRInst*> values = {p.Input(), p.Input()};
    IRInst* lds = p.Memory(kIrLds, 0);
    IRInst* uav = p.Memory(kIrUav, 1);
    // Room for 64 lanes of kSlots elements, 256 in all, which covers the largest slot number a
    // lane can form.
    IRInst* scratch = p.Array(0, 64 * kSlots);
    // Each call emits a new addition at the insertion point, so even repeated accesses to one slot
    // have their address computed separately.
    auto slot = [&](uint32_t k) {
      return p.Op(IrOp::IrAddInt, {lane, p.Literal({k})});
    };
    // The LDS counterpart of `slot`: LDS is addressed in bytes, so slot k lies 4k bytes past the
    // lane's base.
    auto word = [&](uint32_t k) { return p.Op(IrOp::IrAddInt, {ldsBase, p.Literal({4 * k})}); };
    auto value = [&] { return values[random() % values.size()]; };
    const int length = 4 + static_cast<int>(random() % 12);
    for (int n = 0; n < length; ++n) {
      const uint32_t k = random() % kSlots;
      switch (random() % 8) {
        case 0:
        case 1:
          // Non-returning accesses replace the current state. The returning atomics and reads
          // below push their value instead and leave `lds` as it is.
          lds = p.Lds(ldsOps[random() % std::size(ldsOps)], {word(k), value()}, lds, false);
          break;
        case 2:
          // The old value joins `values`, so later stores can depend on it and an error spreads to
          // the following comparisons.
          values.push_back(p.Lds(ldsReturning[random() % std::size(ldsReturning)], {word(k), value()}, lds, true));
          break;
        case 3:
          values.push_back(p.Lds(IrOp::IrLDSRead, {word(k)}, lds, true));
          break;
        case 4:
          uav = p.UavWrite(random() % 2 ? IrOp::IrUavStore : uavAtomics[random() % std::size(uavAtomics)], 1,
                           value(), kReadX, slot(k), uav);
          break;
        case 5:
          values.push_back(p.UavLoad(1, uav, slot(k), kWriteX));
          break;
        case 6:
          // Stores to x or to z, with the value's x as data in both cases. Loads of a channel that
          // no store has reached are part of the comparison too.
          scratch = p.Store(scratch, value(), 0, slot(k), random() % 2 ? kWriteX : 0x01000101);
          break;
        default:
          // x always: later accesses take their data from x.
          values.push_back(p.Load(scratch, slot(k), random() % 2 ? kWriteX : 0x01000100));
          break;
      }
    }
    ASSERT_EQ(p.Run(), 0) << program << " " << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "") << program;
    LaneWords firstSlots{};
    // Lane l starts at slot 4l, so adding k below 4 never reaches the next lane's slots.
    for (size_t l = 0; l < firstSlots.size(); ++l) firstSlots[l] = kSlots * l;
    // The inputs are matched by position with the Input calls above: first slot, first LDS byte,
    // then the two starting values.
    ASSERT_EQ(p.Differ({firstSlots, LaneAddresses(0), RandomWords(random), RandomWords(random)}), "") << program;
  }
}

// ---- Run-time constant addresses and dynamic descriptors ----

TEST(IRTranslatorMemory, ARunTimeConstantAddressIsAnIndexedBufferLoad) {
  MemoryProgram p;
  IRInst* buffer = p.Memory(kIrConstantBuffer, 3);
  IRInst* index = p.Input();
  IRInst* load = p.build.Create(IrOp::IrCbLoad, {buffer, index});
  p.build.SetResultLocation(load, p.nextRegister++, translator_testing::kIrR);
  p.build.SetWriteMask(load, kWriteYZ);
  // The address is source 2, behind the buffer's state; its x is the element index.
  load->SetOperandSwizzle(2, kReadX);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  auto* b = static_cast<SCInstMemBuf*>(p.Only(SCOpcode::buffer_load_format_xy));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->idxen, 1);
  EXPECT_EQ(b->offen, 0);
  // The mask writes y and z, so the load begins at y, 4 bytes into the 16-byte element, and
  // fetches two channels.
  EXPECT_EQ(b->offset, 4);
  EXPECT_EQ(b->fetchBytes, 16);
  EXPECT_EQ(b->GetSrcOperand(0), p.translator.BoundOperand(index, 0));
  // The descriptor comes from the input numbered like the constant buffer, here 3.
  EXPECT_EQ(static_cast<SCInstInternalOp0*>(b->GetSrcOperand(1)->definer)->inputIndex, 3);
  EXPECT_EQ(p.translator.BoundOperand(load, 2), b->GetDstOperand(0));
}

// A sampler chosen at run time: the index made uniform, scaled to the
// entry size, and the entry loaded from the sampler table.
TEST(IRTranslatorMemory, ARunTimeSamplerIndexLoadsFromTheTable) {
  MemoryProgram p;
  // The index is a computed sum of two inputs, so it is known only at run time and may differ
  // between lanes.
  IRInst* index = p.Op(IrOp::IrAddInt, {p.Input(), p.Input()});
  IRInst* load = p.build.Create(IrOp::IrCbLoad, {p.Memory(kIrConstantBuffer, 4097), index});
  p.build.SetResultLocation(load, p.nextRegister++, translator_testing::kIrR);
  p.build.SetWriteMask(load, 0);
  load->SetOperandSwizzle(2, kReadX);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  SCInst* read = p.Only(SCOpcode::v_readfirstlane_b32);
  SCInst* shift = p.Only(SCOpcode::s_lshl_b32);
  ASSERT_TRUE(read && shift) << SCListProgram(p.compiler.scCfg);
  // The scalar table load needs one value for the wave. Reading the first lane provides it, and
  // only then can the scalar shift scale it.
  EXPECT_EQ(read->GetSrcOperand(0), p.translator.BoundOperand(index, 0));
  EXPECT_EQ(shift->GetSrcOperand(0), read->GetDstOperand(0));
  // A shift by 4 multiplies by the 16-byte entry size: sampler 3 lies at byte 48 of the table.
  EXPECT_EQ(shift->GetSrcOperand(1)->valueLow, 4u);  // 16-byte samplers
  SCInst* entry = p.translator.BoundOperand(load, 0)->definer;
  ASSERT_EQ(entry->opcode, SCOpcode::s_load_dword);
  EXPECT_EQ(entry->GetSrcOperand(1), shift->GetDstOperand(0));
  EXPECT_EQ(entry->GetDstOperand(0)->size, 16u);
}

// Grouped descriptor arrays split the index by shifts: a group size that
// is not a power of two fails with 30 instead of loading a wrong entry.
TEST(IRTranslatorMemory, DynamicDescriptorGroupsArePowersOfTwo) {
  for (const uint32_t group : {4u, 3u, 6u}) {
    MemoryProgram p;
    IRInst* index = p.Op(IrOp::IrAddInt, {p.Input(), p.Input()});
    IRInst* load = p.build.Create(IrOp::IrCbLoad, {p.Memory(kIrConstantBuffer, 4097), index});
    p.build.SetResultLocation(load, p.nextRegister++, translator_testing::kIrR);
    p.build.SetWriteMask(load, 0);
    load->SetOperandSwizzle(2, kReadX);
    // The ordinary translation has to run first, because it creates the interface entry that is
    // looked up and changed below.
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    SCInterfaceKindDescriptor* kind = p.translator.Interface()->FindInterfaceKind(kIfSampler);
    ASSERT_NE(kind, nullptr);
    kind->value = 12;  // a descriptor array
    // The translation above already loaded from the table, so the check further down counts only
    // the loads added by the direct call.
    const int32_t before = p.Count(SCOpcode::s_load_dword);
    // RunArmed turns a failure inside the call into a status, which lets the test compare 30 with
    // 0 and carry on with the next group size.
    const int32_t status = p.compiler.RunArmed([&] {
      p.translator.LoadDescriptorDynamic(kIfSampler, p.translator.BoundOperand(index, 0), 0, 0, 0, group, 16,
                                         kind->init);
    });
    if (group == 4) {
      EXPECT_EQ(status, 0);
      // The group's address, then the entry inside it.
      EXPECT_EQ(p.Count(SCOpcode::s_load_dword), before + 2);
      // One shift and one mask split the index. With groups of 4, index 6 gives group 6 >> 2 = 1
      // and entry 6 & 3 = 2. For 3 or 6 no such shift and mask exist.
      EXPECT_EQ(p.Count(SCOpcode::s_lshr_b32), 1);
      EXPECT_EQ(p.Count(SCOpcode::s_and_b32), 1);
    } else {
      EXPECT_EQ(status, 30) << group;
    }
  }
}

}  // namespace
}  // namespace orv::sc::memory_access_test

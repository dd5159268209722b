// Constant-buffer loads and the user data behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "sc/sv/interface_layout.h"
#include "sc/sv/tests/ir_translator_program.h"

namespace orv::sc::memory_test {
namespace {

using translator_testing::Program;

// Builds small IR programs that read constant buffers, translates them and checks the scalar
// instructions, operands and user-data inputs that come out. Buffer makes a memory state carrying
// the buffer id, Load reads one constant of it, and Run must come before bindings or the SC
// instruction lists are inspected. Most tests look at the shape of the result: how many loads,
// which byte offset, where the descriptor came from. One test executes random programs on both
// interpreters instead, and the last expects the translation to end in a status.
constexpr uint32_t kIrConstantBuffer = 65;
// A mask byte of 0 means the channel is written and 1 means it is not, lowest byte first: here
// x=1, y=0, z=0, w=1, so y and z.
constexpr uint32_t kWriteYZ = 0x01000001;
// Permits descriptors both directly in user registers and through a table; a test that needs the
// table overrides words[20] before Run.
constexpr uint32_t kInlineAndTables = kUserDataInlineAllowed | kUserDataPointerAllowed;

// Supplies one block between entry and exit and leaves the insert point there, so whatever a test
// creates lands in that block in call order.
struct BufferProgram : Program {
  BufferProgram() {
    words[4] = 16;  // user registers
    words[20] = kInlineAndTables;
    words[40] = 16;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
  }
  IRInst* Buffer(int32_t id) {
    IRInst* init = build.Create(IrOp::IrMemInit);
    // The buffer id is stored as the result's register number; the random test reads it back
    // through ops[0].number to compute the expected memory.
    build.SetResultLocation(init, id, kIrConstantBuffer);
    return init;
  }
  // A load of constant `index` of `buffer`.
  IRInst* Load(IRInst* buffer, uint32_t index, uint32_t writeMask) {
    // The index sits in x only, which is why source 2 is read with the x swizzle below, while
    // source 1 keeps its channels in order.
    IRInst* address = Literal({index, 0, 0, 0});
    IRInst* load = build.Create(IrOp::IrCbLoad, {buffer, address});
    build.SetResultLocation(load, nextRegister++, translator_testing::kIrR);
    build.SetWriteMask(load, writeMask);
    load->SetOperandSwizzle(1, 0x03020100);
    load->SetOperandSwizzle(2, translator_testing::kReadX);
    return load;
  }
  Block* body = nullptr;
};

TEST(IRTranslatorMemory, AKnownConstantIsOneScalarBufferLoad) {
  BufferProgram p;
  IRInst* load = p.Load(p.Buffer(2), 3, kWriteYZ);
  // A reader of z sees the load's second dword.
  IRInst* sum = p.Op(IrOp::IrAddFloat, {load, load}, translator_testing::kWriteX, 0x04040402);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  const std::vector<SCInst*> loads = p.All(SCOpcode::s_buffer_load_dword);
  ASSERT_EQ(loads.size(), 1u);
  SCInst* l = loads[0];
  EXPECT_EQ(l->GetDstOperand(0)->size, 8u);
  // Byte offset of the first written channel: constant 3 starts at 48 and y adds 4, giving 52. The
  // 8-byte result then covers y and z.
  EXPECT_EQ(l->GetSrcOperand(1)->valueLow, 16u * 3 + 4);
  // The buffer's descriptor arrived inline in the user registers.
  SCInst* descriptor = l->GetSrcOperand(0)->definer;
  ASSERT_NE(descriptor, nullptr);
  ASSERT_EQ(descriptor->opcode, SCOpcode::init_opnd);
  EXPECT_EQ(static_cast<SCInstInternalOp0*>(descriptor)->inputKind, 3);
  EXPECT_EQ(static_cast<SCInstInternalOp0*>(descriptor)->inputIndex, 2);
  EXPECT_EQ(descriptor->GetDstOperand(0)->size, 16u);
  SCInst* add = p.translator.BoundOperand(sum, 0)->definer;
  EXPECT_EQ(add->GetSrcOperand(0), l->GetDstOperand(0));
  // Offsets count from the first written channel, not from x: z is one dword after y, hence 4
  // rather than 8.
  EXPECT_EQ(add->GetSrcOffset(0), 4u);
  // The inline descriptor is 16 bytes, so it takes up four input registers.
  EXPECT_GE(p.compiler.scShaderInfo->inputRegisterCount, 4u);
}

TEST(IRTranslatorMemory, TwoLoadsOfOneBufferShareItsDescriptor) {
  BufferProgram p;
  IRInst* buffer = p.Buffer(5);
  p.Load(buffer, 0, translator_testing::kWriteX);
  p.Load(buffer, 7, translator_testing::kWriteX);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  const std::vector<SCInst*> loads = p.All(SCOpcode::s_buffer_load_dword);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0]->GetSrcOperand(0), loads[1]->GetSrcOperand(0));
  // Comparing operands shows the sharing; this count also rules out a second, unused descriptor
  // input.
  EXPECT_EQ(p.Count(SCOpcode::init_opnd), 1);
}

TEST(IRTranslatorMemory, ALiteralSamplerReadBindsItsDescriptor) {
  BufferProgram p;
  IRInst* sampler = p.Load(p.Buffer(4097), 6, 0x00000000);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  // The descriptor itself is the result, so neither a constant load nor a table load may remain.
  EXPECT_EQ(p.Count(SCOpcode::s_buffer_load_dword), 0);
  EXPECT_EQ(p.Count(SCOpcode::s_load_dword), 0);
  SCInst* descriptor = p.translator.BoundOperand(sampler, 0)->definer;
  ASSERT_EQ(descriptor->opcode, SCOpcode::init_opnd);
  EXPECT_EQ(static_cast<SCInstInternalOp0*>(descriptor)->inputKind, 2);
  EXPECT_EQ(static_cast<SCInstInternalOp0*>(descriptor)->inputIndex, 6);
}

// A literal read of the resource table is resource descriptor c, not the
// sampler of the same index: two descriptors, each from its own item.
TEST(IRTranslatorMemory, ALiteralResourceReadBindsItsDescriptor) {
  BufferProgram p;
  IRInst* resource = p.Load(p.Buffer(4096), 6, 0x00000000);
  IRInst* sampler = p.Load(p.Buffer(4097), 6, 0x00000000);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  EXPECT_EQ(p.Count(SCOpcode::s_buffer_load_dword), 0);
  EXPECT_EQ(p.Count(SCOpcode::s_load_dword), 0);
  SCOperand* bound = p.translator.BoundOperand(resource, 0);
  ASSERT_NE(bound, nullptr);
  ASSERT_EQ(bound->definer->opcode, SCOpcode::init_opnd);
  EXPECT_EQ(static_cast<SCInstInternalOp0*>(bound->definer)->inputIndex, 6);
  // Both descriptors have index 6, so the index alone cannot tell them apart; the operands must
  // differ.
  EXPECT_NE(bound, p.translator.BoundOperand(sampler, 0));
  // Looks the item up from the interface side: identifier 6 under the resource kind must have been
  // initialised by the very instruction that defines the bound operand.
  const SCInterfaceKindDescriptor* kind = p.translator.Interface()->FindInterfaceKind(kIfResource);
  ASSERT_NE(kind, nullptr);
  const SCInterfaceIdDescriptor* id = kind->FindId(6);
  ASSERT_NE(id, nullptr);
  ASSERT_NE(id->init, nullptr);
  EXPECT_EQ(id->init->GetDstOperand(0), bound);
}

TEST(IRTranslatorMemory, TheOneLiteralConstantReadArrivesInARegister) {
  BufferProgram p;
  // The chip setting must name the same buffer id as the load below, and the flag is set before
  // Run as well.
  static_cast<testing::TestChip*>(p.compiler.chip)->config.literalCbId = 9;
  p.ir->SetFlag(34);
  IRInst* load = p.Load(p.Buffer(9), 2, 0x01010001);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  EXPECT_EQ(p.Count(SCOpcode::s_buffer_load_dword), 0);
  SCInst* constant = p.translator.BoundOperand(load, 1)->definer;
  ASSERT_EQ(constant->opcode, SCOpcode::init_opnd);
  EXPECT_EQ(static_cast<SCInstInternalOp0*>(constant)->inputKind, kIfModeSingleConstant);
  // The input index counts dwords, not constants: the mask 0x01010001 writes only y, so constant 2
  // gives 4 x 2 + 1 = 9.
  EXPECT_EQ(static_cast<SCInstInternalOp0*>(constant)->inputIndex, 4 * 2 + 1);
  EXPECT_EQ(constant->GetDstOperand(0)->size, 4u);
}

TEST(IRTranslatorMemory, BuffersInATableAreLoadedFromIt) {
  BufferProgram p;
  p.words[20] = kUserDataPointerAllowed;  // no inline descriptors
  p.Load(p.Buffer(3), 1, translator_testing::kWriteX);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  const std::vector<SCInst*> tables = p.All(SCOpcode::s_load_dword);
  ASSERT_EQ(tables.size(), 1u);
  // Entry 3 of a table of four-dword descriptors.
  EXPECT_EQ(tables[0]->GetSrcOperand(1)->valueLow, 48u);
  EXPECT_EQ(tables[0]->GetDstOperand(0)->size, 16u);
  EXPECT_EQ(static_cast<SCInstInternalOp0*>(tables[0]->GetSrcOperand(0)->definer)->inputKind, 15);
  // The descriptor fetched from the table, not a user-data input, must be what the constant load
  // reads.
  EXPECT_EQ(p.All(SCOpcode::s_buffer_load_dword)[0]->GetSrcOperand(0), tables[0]->GetDstOperand(0));
}

// Random loads of one or two channels feeding arithmetic: each lane of the
// wave (constant memory a fixed function of buffer and dword) matches the IR
// run given the same memory.
TEST(IRTranslatorMemory, ConstantLoadsAgreeWithTheIR) {
  std::mt19937 random(110);
  // In order: x, y, z, w, xy, yz, zw. The written channels are adjacent in each mask, which the
  // channel choice below relies on.
  static constexpr uint32_t kMasks[] = {0x01010100, 0x01010001, 0x01000101, 0x00010101, 0x01010000, 0x01000001,
                                        0x00000101};
  for (int round = 0; round < 20; ++round) {
    BufferProgram p;
    IRInst* a = p.Input();
    IRInst* last = a;
    std::vector<IRInst*> buffers;
    // Ids run from 1 to 6 and may repeat, so two separate memory states can name the same buffer.
    for (int b = 0; b < 3; ++b) buffers.push_back(p.Buffer(static_cast<int32_t>(1 + random() % 6)));
    for (int n = 0; n < 4; ++n) {
      IRInst* buffer = buffers[random() % buffers.size()];
      const uint32_t index = random() % 24;
      const uint32_t mask = kMasks[random() % std::size(kMasks)];
      IRInst* load = p.Load(buffer, index, mask);
      // The IR interpreter has no constant memory, so each load's value is handed to it. Word 4 x
      // index + ch matches the dword addressing: constant 5, channel z is word 22.
      testing::Word4 memory{};
      for (uint32_t ch = 0; ch < 4; ++ch)
        memory[ch] = testing::ConstantBufferWord(static_cast<uint32_t>(buffer->ops[0].number), 4 * index + ch);
      p.irValues.push_back({load, memory});
      // Picks a channel the load really wrote: for yz the first is 1 and the count 2, so the
      // result is 1 or 2.
      const uint32_t ch = static_cast<uint32_t>(std::max(FirstWritten(load), 0) + random() % WrittenCount(load));
      last = p.Op(IrOp::IrAddInt, {last, load}, translator_testing::kWriteX, 0x04040400 | ch << 0);
      // Op gave both sources the load's swizzle, but the running sum is written only in x, so
      // source 1 has to go back to x. Chaining the sums makes each load contribute to the final
      // value.
      last->SetOperandSwizzle(1, translator_testing::kReadX);
      last->SetOperandSwizzle(2, 0x04040400 | ch);
    }
    ASSERT_EQ(p.Run(), 0) << round << " " << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "") << round;
    // Seeding from the round keeps lane values independent of how many numbers program building
    // drew, so a failing round gets the same inputs again.
    std::mt19937 lanes(static_cast<uint32_t>(round));
    EXPECT_EQ(p.Differ({translator_testing::RandomFloats(lanes)}), "") << round;
  }
}

TEST(IRTranslatorMemory, LoadsNotBuiltOrNotFittingEndInAStatus) {
  struct Case {
    const char* what;
    int32_t buffer;
    uint32_t index;
    uint32_t entryLimit;
    int32_t status;
  };
  // The driver buffers and the huge index fail although the entry limit is 16; only the third case
  // depends on a limit of 0.
  const Case cases[] = {
      {"driver buffer", 4098, 0, 16, 13},
      {"second driver buffer", 4099, 0, 16, 13},
      {"no entries allowed", 3, 0, 0, kStatusClientCapacity},
      // 16 x index leaves 32 bits.
      {"huge index", 3, 0x10000000, 16, 13},
  };
  for (const Case& k : cases) {
    BufferProgram p;
    // Replaces the constructor's limit of 16 before translation starts.
    p.words[40] = k.entryLimit;
    p.Load(p.Buffer(k.buffer), k.index, translator_testing::kWriteX);
    EXPECT_EQ(p.Run(), k.status) << k.what;
  }
}

}  // namespace
}  // namespace orv::sc::memory_test

// Blocks handing themselves to the machine assembler: each structured kind
// through its own operation, every other block as its instruction list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/core/tests/test_assembler.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

// Records each block operation as "<operation>" plus, where it has them, the
// block, the list and the compiler it was given.
class BlockRecorder final : public testing::NullAssembler {
 public:
  // Fields an operation does not receive keep their defaults, so a null block or list means it was
  // not passed.
  struct Call {
    std::string op;
    Block* block = nullptr;
    DList* list = nullptr;
    Compiler* compiler = nullptr;
    bool flag = false;
  };
  std::vector<Call> calls;


  void BeginBlock(Block* b) override { calls.push_back({"BeginBlock", b}); }
  void TranslateBlock(DList* list, bool flag) override { calls.push_back({"TranslateBlock", nullptr, list, nullptr, flag}); }
  // Takes no arguments, so it cannot go through KIND, whose operations receive a block, a list and
  // a compiler.
  void EmitIfFooterStatic() override { calls.push_back({"EmitIfFooterStatic"}); }
// The recorded string is the method's own name, which is what the expected names in the cases are
// compared with.
#define KIND(name) \
  void name(Block* b, DList* l, Compiler* c) override { calls.push_back({#name, b, l, c}); }
  KIND(EmitLoopHeader) KIND(EmitIfHeader) KIND(EmitIfHeaderStatic) KIND(EmitIfFooter) KIND(EmitJumpTableHeader)
  KIND(EmitJumpTableFooter) KIND(EmitLoopFooter) KIND(EmitPostLoopFooter) KIND(EmitBreakBlock)
  KIND(EmitContinueBlock) KIND(EmitSyncBarrierBlock) KIND(EmitCallBlock) KIND(EmitSubrEntryBlock)
  KIND(EmitSubrExitBlock)
#undef KIND
};

TEST(BlockAssembly, StructuredKindsUseTheirOwnOperation) {
  CfgFixture f;
  // The loop and if headers bring their footers with them, and the cases below read those; the
  // jump table footer is built separately from its header.
  auto* loop = f.Linked<LoopHeader>();
  auto* ifh = f.Linked<IfHeader>(nullptr, 0u, nullptr);
  auto* ifs = f.Linked<IfHeaderStatic>(nullptr, 0u);
  auto* table = f.Linked<JumpTableHeader>(nullptr);
  auto* subr = f.Linked<SubrEntryBlock>(1);
  struct Case {
    Block* block;
    const char* op;
  };
  const Case cases[] = {
      {loop, "EmitLoopHeader"},
      {loop->footer, "EmitLoopFooter"},
      {loop->postFooter, "EmitPostLoopFooter"},
      {ifh, "EmitIfHeader"},
      {ifh->footer, "EmitIfFooter"},
      {ifs, "EmitIfHeaderStatic"},
      {table, "EmitJumpTableHeader"},
      {NewBlock<JumpTableFooter>(f.c, table), "EmitJumpTableFooter"},
      {NewBlock<BreakBlock>(f.c, nullptr, 0), "EmitBreakBlock"},
      {NewBlock<ContinueBlock>(f.c, nullptr, 0), "EmitContinueBlock"},
      {NewBlock<SyncBarrierBlock>(f.c, nullptr), "EmitSyncBarrierBlock"},
      {NewBlock<CallBlock>(f.c, nullptr), "EmitCallBlock"},
      {subr, "EmitSubrEntryBlock"},
      {NewBlock<SubrExitBlock>(f.c), "EmitSubrExitBlock"},
  };
  for (const Case& k : cases) {
    // A new recorder for each case makes the call count that of one block alone.
    BlockRecorder assembler;
    MachineAssemblerDriver driver;
    driver.assembler = &assembler;
    k.block->Accept(&driver);
    // This has to be an ASSERT: it leaves the test before calls[0] is read from an empty vector,
    // and it also rejects a second, unexpected operation.
    ASSERT_EQ(assembler.calls.size(), 1u) << k.op;
    EXPECT_EQ(assembler.calls[0].op, k.op);
    EXPECT_EQ(assembler.calls[0].block, k.block) << k.op;
    // The list is compared by address, so the assembler must be given the block's own instruction
    // list and not a copy.
    EXPECT_EQ(assembler.calls[0].list, &k.block->instructions) << k.op;
    EXPECT_EQ(assembler.calls[0].compiler, f.c) << k.op;
  }
}

TEST(BlockAssembly, OtherBlocksGoOutAsTheirInstructions) {
  CfgFixture f;
  Block* plain = f.Plain();
  // Set before the array below is built, because plain->Clone() runs there and has to see the
  // flag.
  plain->flags |= kBlockAssemblerFlag;
  // Only the footer of this header is used, in the two-call check after the loop.
  auto* ifs = f.Linked<IfHeaderStatic>(nullptr, 0u);
  Block* blocks[] = {f.entry,
                     f.exit,
                     plain,
                     NewBlock<InlineFuncEndBlock>(f.c, 3),
                     NewBlock<AnyBlock>(f.c),
                     NewBlock<BreakOrContinueBlock>(f.c, nullptr, 0),
                     plain->Clone()};
  for (Block* b : blocks) {
    BlockRecorder assembler;
    MachineAssemblerDriver driver;
    driver.assembler = &assembler;
    b->Accept(&driver);
    ASSERT_EQ(assembler.calls.size(), 1u) << b->Name();
    EXPECT_EQ(assembler.calls[0].op, "TranslateBlock");
    EXPECT_EQ(assembler.calls[0].list, &b->instructions);
    // The flag follows block flag 0x4000 (the clone copies it).
    EXPECT_EQ(assembler.calls[0].flag, (b->flags & kBlockAssemblerFlag) != 0);
  }
  // Entry 6 is the clone. The loop compares each call with the flag of its own block, so it would
  // still pass if cloning dropped the flag; this line catches that.
  EXPECT_TRUE(blocks[6]->flags & kBlockAssemblerFlag);

  // A static footer closes its if, then its instructions follow.
  BlockRecorder assembler;
  MachineAssemblerDriver driver;
  driver.assembler = &assembler;
  ifs->footer->Accept(&driver);
  // The order matters as well as the count: the closing operation comes first and carries no list,
  // so only the second call can be checked against the footer's instructions.
  ASSERT_EQ(assembler.calls.size(), 2u);
  EXPECT_EQ(assembler.calls[0].op, "EmitIfFooterStatic");
  EXPECT_EQ(assembler.calls[1].op, "TranslateBlock");
  EXPECT_EQ(assembler.calls[1].list, &ifs->footer->instructions);

  // The recorder still holds the footer's two calls, so this one is the third, at index 2.
  // BeginBlock is reached through CallBeginBlock; the counts of one above show that Accept does
  // not issue it for those blocks.
  CallBeginBlock(&driver, plain);
  ASSERT_EQ(assembler.calls.size(), 3u);
  EXPECT_EQ(assembler.calls[2].op, "BeginBlock");
  EXPECT_EQ(assembler.calls[2].block, plain);
}

}  // namespace
}  // namespace orv::sc

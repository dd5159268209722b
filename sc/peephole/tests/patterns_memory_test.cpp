// The memory pattern families with the product's rows: address constants
// folded into data-share and buffer offsets, masks and extensions dropped at
// byte and short stores and loads. Programs run on the interpreter's byte
// memories before and after the pass (equal exports and final memory
// images, the program check after every rewrite); every folded offset must
// lie inside its encoded field.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <vector>

#include "sc/peephole/tests/equivalence.h"
#include "sc/peephole/tests/peephole_programs.h"

namespace orv::sc::testing {
namespace {

using Op = SCOpcode;

// A lane's byte address inside a small array, dword aligned.
SCOperand* Address(PeepholeRig& r, uint32_t mask = 0x3FC) {
  // A null source is a slot that Op fills from the immediate list, taking the immediates from left
  // to right; the tests below build their operands this way. The default mask 0x3FC keeps bits 2
  // to 9, so addresses are multiples of 4 from 0 to 1020.
  return r.D(r.Op(Op::v_and_b32, {r.D(r.b.laneInput), nullptr}, {mask}));
}

// Both casts are unchecked, so the caller must already know the instruction's class from its
// opcode.
SCInstMemBuf* Buf(SCInst* i) { return static_cast<SCInstMemBuf*>(i); }
SCInstDataShare* Ds(SCInst* i) { return static_cast<SCInstDataShare*>(i); }

// Returns the last instruction with the opcode in block order, or null when there is none. It does
// not check that the match is unique; tests that depend on that count opcodes as well.
SCInst* Only(PeepholeRig& r, Op op) {
  SCInst* found = nullptr;
  for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode == op) found = i;
    }
  }
  return found;
}

// Every offset of every memory instruction inside its encoded field.
void ExpectOffsetsEncodable(PeepholeRig& r) {
  for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      // The dynamic casts let the walk pass over instructions that are not memory accesses.
      if (auto* m = dynamic_cast<SCInstMemBuf*>(i)) {
        // The cast to unsigned makes one comparison cover both ends: an offset of -4 becomes
        // 0xFFFFFFFC and fails as surely as 4096 does.
        EXPECT_LT(static_cast<uint32_t>(m->offset), 4096u);
      }
      if (auto* d = dynamic_cast<SCInstDataShare*>(i)) {
        // Two-offset forms split the 16 offset bits into two 8-bit fields, so each is bounded by
        // 256 instead of 65536.
        if (d->IsTwoOffset()) {
          EXPECT_LT(static_cast<uint32_t>(d->offset0), 256u);
          EXPECT_LT(static_cast<uint32_t>(d->offset1), 256u);
        } else {
          EXPECT_LT(static_cast<uint32_t>(d->offset0), 65536u);
        }
      }
    }
  }
}

// ---- Data-share offsets ----

struct DsCase {
  const char* what;
  Op op;
  // True makes c itself the address, with no add in front of the access.
  bool immediateAddress;
  // Unsigned, so a negative constant is written in two's complement: 0xFFFFFFFC is -4.
  uint32_t c;
  // Offsets before the pass. They are bytes for single accesses, and for pairs they count elements
  // of 4 bytes, or of 256 bytes in the stride-64 form.
  int32_t o0, o1;
  // Puts the constant in source 0 of the add, since the rows have to match both operand orders.
  bool constantFirst;
  bool folds;
  // For a case that stays these repeat o0 and o1; w1 is compared for pair writes alone.
  int32_t w0, w1;  // the offsets after the fold
};

// A constant folds when the new offset is not negative and fits its field: 65515 + 20 is 65535 and
// folds, one more stays, and -8 at offset 4 would give -4. For pairs the constant must divide by
// the element size and both fields must still fit. With 4-byte elements, 8 turns (1, 2) into (3,
// 4), 6 does not divide, and 4 would push 255 to 256. With stride 64 the unit is 256 bytes, so 256
// adds 1 and 64 stays.
TEST(PatternsDataShareOffsets, AddressConstantsFoldIntoTheFields) {
  // An immediate address of 0 must stay. A folded immediate address ends up as 0, so a row that
  // accepted 0 would match its own result again.
  const DsCase cases[] = {
      {"read of x + 16 at 8", Op::ds_read_b32, false, 16, 8, 0, false, true, 24, 0},
      {"read of 16 + x at 8", Op::ds_read_b32, false, 16, 8, 0, true, true, 24, 0},
      {"byte read", Op::ds_read_u8, false, 3, 1, 0, false, true, 4, 0},
      {"read of x - 4 at 4", Op::ds_read_b32, false, 0xFFFFFFFCu, 4, 0, false, true, 0, 0},
      {"read of x - 8 at 4 stays", Op::ds_read_b32, false, 0xFFFFFFF8u, 4, 0, false, false, 4, 0},
      {"sum 65535 folds", Op::ds_read_u8, false, 65535 - 20, 20, 0, false, true, 65535, 0},
      {"sum 65536 stays", Op::ds_read_b32, false, 65536 - 20, 20, 0, false, false, 20, 0},
      {"immediate address 100 at 20", Op::ds_read_b32, true, 100, 20, 0, false, true, 120, 0},
      {"immediate address 0 stays", Op::ds_read_b32, true, 0, 20, 0, false, false, 20, 0},
      {"write", Op::ds_write_b32, false, 8, 0, 0, false, true, 8, 0},
      {"short write at an immediate address", Op::ds_write_b16, true, 6, 2, 0, false, true, 8, 0},
      {"pair write (1, 2) + 8", Op::ds_write2_b32, false, 8, 1, 2, false, true, 3, 4},
      {"pair write + 6 stays", Op::ds_write2_b32, false, 6, 1, 2, false, false, 1, 2},
      {"pair write (250, 255) + 4 stays", Op::ds_write2_b32, false, 4, 250, 255, false, false, 250, 255},
      {"pair write (2, 3) - 4", Op::ds_write2_b32, false, 0xFFFFFFFCu, 2, 3, false, true, 1, 2},
      {"stride-64 pair (0, 1) + 256", Op::ds_write2st64_b32, false, 256, 0, 1, false, true, 1, 2},
      {"stride-64 pair + 64 stays", Op::ds_write2st64_b32, false, 64, 0, 1, false, false, 0, 1},
      {"pair write at an immediate address", Op::ds_write2_b32, true, 8, 1, 2, false, true, 3, 4},
      {"atomic add", Op::ds_add_rtn_u32, false, 12, 4, 0, false, true, 16, 0},
  };
  for (const DsCase& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    r.memory = true;
    SCOperand* x = Address(r);
    SCOperand* data = r.D(r.b.laneInput);
    SCInst* add = nullptr;
    if (!c.immediateAddress) {
      add = c.constantFirst ? r.Op(Op::v_add_i32, {nullptr, x}, {c.c}) : r.Op(Op::v_add_i32, {x, nullptr}, {c.c});
    }
    // With no add the address slot is null and takes the first immediate, so c has to enter the
    // list ahead of the trailing zeros.
    std::vector<SCOperand*> srcs = {add ? r.D(add) : nullptr};
    std::vector<uint32_t> imms;
    if (!add) imms.push_back(c.c);
    const bool pair = c.op == Op::ds_write2_b32 || c.op == Op::ds_write2st64_b32;
    // The atomic add is counted here because it takes a data operand, although it also returns a
    // value and is exported below.
    const bool write = c.op == Op::ds_write_b32 || c.op == Op::ds_write_b16 || pair || c.op == Op::ds_add_rtn_u32;
    if (write) srcs.push_back(data);
    // The second value differs from the first, so a rewrite that swapped or repeated the pair's
    // data would change the memory image.
    if (pair) srcs.push_back(r.D(r.Op(Op::v_xor_b32, {data, nullptr}, {0x55})));
    srcs.push_back(nullptr);
    srcs.push_back(nullptr);
    imms.push_back(0);
    imms.push_back(0);
    SCInst* access = r.Op(c.op, srcs, imms);
    // The offset fields belong to the instruction and not to its sources, so they are set after it
    // is built.
    Ds(access)->offset0 = c.o0;
    Ds(access)->offset1 = c.o1;
    Ds(access)->gds = 0;
    // A read or returning atomic is kept alive by exporting its result. A plain store has no
    // result to export, so it is pinned instead.
    if (!write || c.op == Op::ds_add_rtn_u32) {
      r.b.Export(0, {r.D(access)});
    } else {
      r.b.cfg->Pin(access);
    }
    r.b.Finish();
    // Limits the pass to the data-share rows, so another family cannot cause or hide the change
    // under test.
    r.ProductRowsBetween(124, 133);
    r.ExpectEquivalentAfterPass();
    ExpectOffsetsEncodable(r);
    // Looked up again after the pass, because a rewrite may put a new instruction in place of the
    // one built above.
    SCInst* out = Only(r, c.op);
    ASSERT_TRUE(out);
    EXPECT_EQ(Ds(out)->offset0, c.w0);
    if (pair) {
      EXPECT_EQ(Ds(out)->offset1, c.w1);
    }
    if (c.folds) {
      // After a fold the access reads x itself, the same operand object, or an immediate 0 when
      // the address was constant.
      EXPECT_TRUE(c.immediateAddress ? out->GetSrcOperand(0)->valueLow == 0 : out->GetSrcOperand(0) == x);
    }
  }
}

// The same add of 8 stands in front of each opcode. Ordinary atomics take it into their offset,
// while swizzle, append, consume, ordered count and the two-offset exchanges must keep the add.
// For a swizzle the offset field holds the lane pattern, so adding an address constant would
// select other lanes.
TEST(PatternsDataShareOffsets, ExcludedFormsStayAndTheGlobalBitIsCarried) {
  struct Case {
    Op op;
    // Total number of sources including the address; the others are filled with immediates.
    uint32_t sources;
    bool folds;
  };
  const Case cases[] = {
      {Op::ds_add_rtn_u32, 3, true},     {Op::ds_cmpst_rtn_b32, 4, true},   {Op::ds_add_u32, 3, true},
      {Op::ds_swizzle_b32, 3, false},    {Op::ds_append, 3, false},         {Op::ds_consume, 3, false},
      {Op::ds_ordered_count, 3, false},  {Op::ds_wrxchg2_rtn_b32, 4, false}, {Op::ds_wrxchg2st64_rtn_b64, 4, false},
  };
  for (const Case& c : cases) {
    // Both settings run, because a rewrite that dropped the bit would pass unnoticed when it was
    // already zero.
    for (bool global : {false, true}) {
      SCOPED_TRACE(std::string(SCRow(c.op).mnemonic) + (global ? " global" : ""));
      PeepholeRig r;
      SCOperand* x = Address(r);
      SCInst* add = r.Op(Op::v_add_i32, {x, nullptr}, {8});
      std::vector<SCOperand*> srcs = {r.D(add)};
      std::vector<uint32_t> imms;
      for (uint32_t i = 1; i < c.sources; ++i) {
        srcs.push_back(nullptr);
        imms.push_back(i);
      }
      SCInst* access = r.Op(c.op, srcs, imms);
      Ds(access)->gds = global;
      r.b.Export(0, {r.D(access)});
      r.b.Finish();
      r.ProductRowsBetween(124, 133);
      // Interpreter memory is not switched on in this test, so the pass is run without comparing
      // results; the program check and the operand checks below carry the test.
      r.Run();
      EXPECT_TRUE(r.problems.empty());
      SCInst* out = Only(r, c.op);
      ASSERT_TRUE(out);
      EXPECT_EQ(out->GetSrcOperand(0) == x, c.folds);
      EXPECT_EQ(Ds(out)->offset0, c.folds ? 8 : 0);
      EXPECT_EQ(Ds(out)->gds, global);
      // The sources after the address must survive the rewrite in number.
      EXPECT_EQ(out->SrcCount(), c.sources);
    }
  }
}

// An add with another reader is folded into the access and stays for it.
TEST(PatternsDataShareOffsets, AnAddWithAnotherUseStays) {
  PeepholeRig r;
  r.memory = true;
  SCOperand* x = Address(r);
  SCInst* add = r.Op(Op::v_add_i32, {x, nullptr}, {16});
  SCInst* read = r.Op(Op::ds_read_b32, {r.D(add), nullptr, nullptr}, {0, 0});
  r.b.Export(0, {r.D(read), r.D(add)});
  r.b.Finish();
  r.ProductRowsBetween(124, 133);
  r.ExpectEquivalentAfterPass();
  // Accepts either way of folding: the original read edited in place, or a new read that replaces
  // it.
  EXPECT_EQ(read->GetSrcOperand(0) == x || Only(r, Op::ds_read_b32)->GetSrcOperand(0) == x, true);
  // The export still reads the sum, so removing the add would leave that use without a definition.
  EXPECT_EQ(CountOpcode(r.b.cfg, Op::v_add_i32), 1u);
  // One application is enough: the read now uses x, which comes from an and, so there is no
  // further add to fold.
  EXPECT_EQ(r.applied, 1u);
}

// ---- Buffer offsets ----

enum class Form { Flat, Immediate, Indexed };

// One buffer access and what the pass should make of it. The defaults describe a plain access with
// its offset source on, so that a row spells out just what departs from that.
struct BufferCase {
  const char* what;
  Op op;
  Form form;
  // The constant to fold: the add's second term, the whole immediate address, or the second dword
  // of an indexed address pair.
  uint32_t k;
  int32_t offset;
  bool folds;
  // The offset expected afterwards; for a case that stays it equals the starting offset.
  int32_t want;
  // Written to offen. When it is off, the address source takes no part in the address, and folding
  // its constant would move the access.
  bool offsetEnable = true;
  bool lds = false;
  bool address64 = false;
  bool constantFirst = false;
  // False builds a load with one source fewer, to show that the rewrite copes with the shorter
  // form and does not add the source.
  bool trailing = true;
};

// The offset field has 12 bits, so the sum must lie between 0 and 4095: 4000 + 95 fits, 4000 + 96
// does not, 8 - 4 gives 4, and 0 - 4 is refused. The indexed case of 4000 + 100 fails by the same
// limit. Loads into the data share and accesses with 64-bit addressing are refused whatever the
// sum.
TEST(PatternsBufferOffsets, AddressConstantsFoldIntoTheOffset) {
  const BufferCase cases[] = {
      {"store at 4000 of a + 95", Op::buffer_store_dword, Form::Flat, 95, 4000, true, 4095},
      {"store at 4000 of a + 96 stays", Op::buffer_store_dword, Form::Flat, 96, 4000, false, 4000},
      {"load at 8 of a - 4", Op::buffer_load_dword, Form::Flat, 0xFFFFFFFCu, 8, true, 4},
      {"load at 0 of a - 4 stays", Op::buffer_load_dword, Form::Flat, 0xFFFFFFFCu, 0, false, 0},
      {"16 + a", Op::buffer_load_dword, Form::Flat, 16, 4, true, 20, true, false, false, true},
      {"byte store keeps its opcode", Op::buffer_store_byte, Form::Flat, 3, 1, true, 4},
      {"short load", Op::buffer_load_ushort, Form::Flat, 2, 2, true, 4},
      {"load without its trailing source", Op::buffer_load_dword, Form::Flat, 8, 0, true, 8, true, false, false,
       false, false},
      {"typed store", Op::tbuffer_store_format_x, Form::Flat, 12, 0, true, 12},
      {"typed load", Op::tbuffer_load_format_x, Form::Flat, 12, 4, true, 16},
      {"atomic", Op::buffer_atomic_add, Form::Flat, 4, 4, true, 8},
      {"immediate address", Op::buffer_load_dword, Form::Immediate, 40, 8, true, 48},
      {"immediate address with the offset source off", Op::buffer_load_dword, Form::Immediate, 40, 8, false, 8,
       false},
      {"immediate store", Op::buffer_store_dword, Form::Immediate, 4092, 3, true, 4095},
      {"indexed load", Op::buffer_load_dword, Form::Indexed, 8, 4, true, 12},
      {"indexed store", Op::buffer_store_dword, Form::Indexed, 4, 0, true, 4},
      {"indexed past the field", Op::buffer_load_dword, Form::Indexed, 4000, 100, false, 100},
      {"a load into the data share", Op::buffer_load_dword, Form::Flat, 8, 0, false, 0, true, true},
      {"64-bit addressing is refused", Op::buffer_load_dword, Form::Flat, 8, 0, false, 0, true, false, true},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    // Data-share loads and 64-bit addressing are left out of the interpreter comparison; for them
    // the pass is run and just its structure is checked.
    r.memory = !c.lds && !c.address64;
    SCOperand* a = Address(r);
    SCOperand* data = r.D(r.b.laneInput);
    SCOperand* address = nullptr;
    SCInst* feeder = nullptr;
    if (c.form == Form::Flat) {
      feeder = c.constantFirst ? r.Op(Op::v_add_i32, {nullptr, a}, {c.k}) : r.Op(Op::v_add_i32, {a, nullptr}, {c.k});
      address = r.D(feeder);
    } else if (c.form == Form::Indexed) {
      SCOperand* index = r.D(r.Op(Op::v_and_b32, {r.D(r.b.laneInput), nullptr}, {0x1F}));
      // An indexed address with an offset is an 8-byte pair, the index in the low dword and the
      // byte offset in the high one. The merge is built by hand to give its destination that size.
      feeder = r.b.f.Def(SCOperandKind::VirtualVector, Op::merge);
      feeder->SetDstReg(r.c, 0, SCOperandKind::VirtualVector,
                        NextVirtualRegister(r.c, SCOperandKind::VirtualVector), 8);
      feeder->SetSrcOperand(0, index, r.c);
      feeder->SetSrcImmed(1, c.k, r.c);
      r.b.Emit(feeder);
      address = r.D(feeder);
      // From here on a names the operand that source 0 should hold after a fold: the bare address
      // in the flat form, the index in the indexed form.
      a = index;
    }
    const bool load = c.op == Op::buffer_load_dword || c.op == Op::buffer_load_ushort ||
                      c.op == Op::tbuffer_load_format_x;
    std::vector<SCOperand*> srcs = {address};
    std::vector<uint32_t> imms;
    // As in the data-share test, the address constant must come first in the list, since the
    // address is the first empty slot.
    if (!address) imms.push_back(c.k);
    if (!load) srcs.push_back(data);
    // Zero sources after the address and any data. A load normally has four sources in all and a
    // store five.
    const uint32_t rest = load ? (c.trailing ? 3 : 2) : 3;
    for (uint32_t i = 0; i < rest; ++i) {
      srcs.push_back(nullptr);
      imms.push_back(0);
    }
    SCInst* access = nullptr;
    if (c.op == Op::buffer_atomic_add) {
      access = r.Op(c.op, srcs, imms);
    } else {
      access = r.Op(c.op, srcs, imms);
    }
    SCInstMemBuf* m = Buf(access);
    m->offset = c.offset;
    m->offen = c.offsetEnable;
    m->idxen = c.form == Form::Indexed;
    m->lds = c.lds;
    m->addr64 = c.address64;
    // The cache bit here and the bracket flag below are set to something other than zero so that a
    // rewrite that forgot to copy them is caught.
    m->glc = 1;
    access->flags |= kSCInstBracket;
    if (load || c.op == Op::buffer_atomic_add) {
      r.b.Export(0, {r.D(access)});
    } else {
      r.b.cfg->Pin(access);
    }
    r.b.Finish();
    r.ProductRowsBetween(134, 160);
    if (r.memory) {
      r.ExpectEquivalentAfterPass();
    } else {
      r.Run();
      EXPECT_TRUE(r.problems.empty());
    }
    ExpectOffsetsEncodable(r);
    SCInst* out = Only(r, c.op);
    ASSERT_TRUE(out);
    SCInstMemBuf* n = Buf(out);
    EXPECT_EQ(n->offset, c.want);
    // An exact count also catches a row that keeps matching its own output.
    EXPECT_EQ(r.applied, c.folds ? 1u : 0u);
    // The fold swaps the address operand and must neither add nor drop a source.
    EXPECT_EQ(out->SrcCount(), access->SrcCount());
    if (!c.folds) continue;
    EXPECT_EQ(n->glc, 1);
    EXPECT_TRUE(out->flags & kSCInstBracket);
    EXPECT_FALSE(n->addr64);
    // A folded constant also changes which address parts are read. The flat form still has a
    // register offset, so offen stays on. The immediate form is left with a zero address and turns
    // offen off. The indexed form shrinks from the pair to the index alone and keeps just idxen.
    switch (c.form) {
      case Form::Flat:
        EXPECT_EQ(out->GetSrcOperand(0), a);
        EXPECT_TRUE(n->offen && !n->idxen);
        break;
      case Form::Immediate:
        EXPECT_EQ(out->GetSrcOperand(0)->valueLow, 0u);
        EXPECT_TRUE(!n->offen && !n->idxen);
        break;
      case Form::Indexed:
        EXPECT_EQ(out->GetSrcOperand(0), a);
        EXPECT_TRUE(!n->offen && n->idxen);
        break;
    }
  }
}

// ---- Byte and short stores ----

TEST(PatternsByteAndShortStores, MasksTheStoreWidthMakesRedundantAreDropped) {
  // A byte store writes bits 0 to 7, so a mask in front of it may go when it keeps all eight: 0xFF
  // and 0x1FF qualify, 0x7F would clear bit 7. A signed extract qualifies when it starts at 0 with
  // the store's width. Its width counts by the low five bits, so 40 acts as 8 and 32 as 0. Bitwise
  // operations never carry between bits, so a mask under an or or xor can go as well.
  struct Case {
    const char* what;
    Op store;
    Op feeder;
    // The length picks the feeder's shape: one constant for an and, two for a bit-field extract.
    std::vector<uint32_t> constants;  // mask, or bfe offset and width
    bool constantFirst;
    Op logic;  // sc_op_unknown: no bitwise step
    // True places b first and the masked value second, so both operand positions are tried.
    bool logicValueFirst;
    bool folds;
  };
  const Op none = Op::sc_op_unknown;
  const Case cases[] = {
      {"byte of a & 0xFF", Op::buffer_store_byte, Op::v_and_b32, {0xFF}, false, none, false, true},
      {"byte of 0xFF & a", Op::buffer_store_byte, Op::v_and_b32, {0xFF}, true, none, false, true},
      {"byte of a & 0x1FF", Op::buffer_store_byte, Op::v_and_b32, {0x1FF}, false, none, false, true},
      {"byte of a & 0x7F stays", Op::buffer_store_byte, Op::v_and_b32, {0x7F}, false, none, false, false},
      {"short of a & 0xFFFF", Op::buffer_store_short, Op::v_and_b32, {0xFFFF}, false, none, false, true},
      {"short of a & 0xFF stays", Op::buffer_store_short, Op::v_and_b32, {0xFF}, false, none, false, false},
      {"byte of bfe(a, 0, 8)", Op::buffer_store_byte, Op::v_bfe_i32, {0, 8}, false, none, false, true},
      {"byte of bfe(a, 0, 7) stays", Op::buffer_store_byte, Op::v_bfe_i32, {0, 7}, false, none, false, false},
      {"byte of bfe(a, 1, 8) stays", Op::buffer_store_byte, Op::v_bfe_i32, {1, 8}, false, none, false, false},
      {"byte of bfe(a, 0, 32) stays: it extracts nothing", Op::buffer_store_byte, Op::v_bfe_i32, {0, 32}, false,
       none, false, false},
      {"byte of bfe(a, 0, 40) acts as width 8", Op::buffer_store_byte, Op::v_bfe_i32, {0, 40}, false, none, false,
       true},
      {"byte of unsigned bfe stays", Op::buffer_store_byte, Op::v_bfe_u32, {0, 8}, false, none, false, false},
      {"short of bfe(a, 0, 16)", Op::buffer_store_short, Op::v_bfe_i32, {0, 16}, false, none, false, true},
      {"short of bfe(a, 0, 15) stays", Op::buffer_store_short, Op::v_bfe_i32, {0, 15}, false, none, false, false},
      {"byte of (a & 0xFF) | b", Op::buffer_store_byte, Op::v_and_b32, {0xFF}, false, Op::v_or_b32, false, true},
      {"byte of b | (a & 0xFF)", Op::buffer_store_byte, Op::v_and_b32, {0xFF}, false, Op::v_or_b32, true, true},
      {"byte of bfe(a, 0, 8) ^ b", Op::buffer_store_byte, Op::v_bfe_i32, {0, 8}, false, Op::v_xor_b32, false, true},
      {"byte of (a & 0x7F) & b stays", Op::buffer_store_byte, Op::v_and_b32, {0x7F}, false, Op::v_and_b32, false,
       false},
  };
  for (const Case& c : cases) {
    for (bool immediateAddress : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (immediateAddress ? ", immediate address" : ""));
      PeepholeRig r;
      r.memory = true;
      // The multiplication copies a small input into all four bytes: 0x85 becomes 0x85858585. The
      // bits around the mask edge are then set, and dropping a mask that mattered would change the
      // stored byte.
      SCOperand* a = r.D(r.Op(Op::v_mul_lo_u32, {r.D(r.b.laneInput), nullptr}, {0x01010101u}));
      SCOperand* b = r.D(r.Op(Op::v_xor_b32, {r.D(r.b.laneInput), nullptr}, {0x5A5A}));
      SCInst* f = nullptr;
      if (c.constants.size() == 2) {
        f = r.Op(c.feeder, {a, nullptr, nullptr}, c.constants);
      } else {
        f = c.constantFirst ? r.Op(c.feeder, {nullptr, a}, c.constants) : r.Op(c.feeder, {a, nullptr}, c.constants);
      }
      SCOperand* value = r.D(f);
      if (c.logic != none) value = r.D(c.logicValueFirst ? r.Op(c.logic, {b, value}) : r.Op(c.logic, {value, b}));
      SCOperand* address = immediateAddress ? nullptr : Address(r);
      std::vector<SCOperand*> srcs = {address, value, nullptr, nullptr, nullptr};
      std::vector<uint32_t> imms = {0, 0, 0};
      // The null address takes the first immediate, so the extra zero goes to the front of the
      // list.
      if (immediateAddress) imms.insert(imms.begin(), 0);
      SCInst* store = r.Op(c.store, srcs, imms);
      SCInstMemBuf* m = Buf(store);
      // The offset and the slc bit are marks that a replaced store has to carry over.
      m->offset = 12;
      m->slc = 1;
      m->offen = !immediateAddress;
      r.b.cfg->Pin(store);
      r.b.Finish();
      r.ProductRowsBetween(134, 160);
      // Compared as a difference, because the address computation and the logic step can also be
      // v_and_b32 instructions.
      const uint32_t feeders = CountOpcode(r.b.cfg, c.feeder);
      r.ExpectEquivalentAfterPass();
      SCInst* out = Only(r, c.store);
      ASSERT_TRUE(out);
      // A fold builds a new store, so the pointer differs; a case that stays must still hold the
      // original object.
      EXPECT_EQ(out != store, c.folds);
      // The mask fed nothing but the old store, so after a fold it has to be gone and not just
      // bypassed.
      EXPECT_EQ(CountOpcode(r.b.cfg, c.feeder), c.folds ? feeders - 1 : feeders);
      SCInstMemBuf* n = Buf(out);
      EXPECT_EQ(n->offset, 12);
      EXPECT_EQ(n->slc, 1);
      // The address form is carried: an immediate address with the offset
      // source off stays so.
      EXPECT_EQ(n->offen, !immediateAddress);
      EXPECT_FALSE(n->idxen);
    }
  }
}

// ---- Sub-dword loads ----

TEST(PatternsSubDwordLoads, ExtensionsFoldIntoTheLoads) {
  // An extension after a load may go when the load already extends that way, or when another load
  // opcode does. A signed byte load is unchanged by bfe(0, 8). Masked with 0xFF it equals an
  // unsigned byte load: 0xFFFFFF80 becomes 0x80. With 0x1FF it would be 0x180, which neither load
  // gives, while an unsigned byte is at most 255 and passes 0x1FF untouched.
  struct Case {
    const char* what;
    Op load;
    Op root;
    std::vector<uint32_t> constants;
    bool constantFirst;
    // Also exports the load itself. The and cases then stay, since turning a signed load into an
    // unsigned one would change the second reader's value; the signed extract still folds, because
    // the load keeps its opcode.
    bool secondUser;
    bool lds;
    bool folds;
    Op after;  // the load after the pass
  };
  const Case cases[] = {
      {"bfe(sbyte, 0, 8)", Op::buffer_load_sbyte, Op::v_bfe_i32, {0, 8}, false, false, false, true,
       Op::buffer_load_sbyte},
      {"bfe(sbyte, 0, 7) stays", Op::buffer_load_sbyte, Op::v_bfe_i32, {0, 7}, false, false, false, false,
       Op::buffer_load_sbyte},
      {"bfe(sbyte, 0, 16) stays", Op::buffer_load_sbyte, Op::v_bfe_i32, {0, 16}, false, false, false, false,
       Op::buffer_load_sbyte},
      {"bfe(sbyte, 1, 8) stays", Op::buffer_load_sbyte, Op::v_bfe_i32, {1, 8}, false, false, false, false,
       Op::buffer_load_sbyte},
      {"bfe(sshort, 0, 16)", Op::buffer_load_sshort, Op::v_bfe_i32, {0, 16}, false, true, false, true,
       Op::buffer_load_sshort},
      {"sbyte & 0xFF", Op::buffer_load_sbyte, Op::v_and_b32, {0xFF}, false, false, false, true,
       Op::buffer_load_ubyte},
      {"sbyte & 0x1FF stays", Op::buffer_load_sbyte, Op::v_and_b32, {0x1FF}, false, false, false, false,
       Op::buffer_load_sbyte},
      {"sbyte & 0xFF with a second user stays", Op::buffer_load_sbyte, Op::v_and_b32, {0xFF}, false, true, false,
       false, Op::buffer_load_sbyte},
      {"ubyte & 0x1FF", Op::buffer_load_ubyte, Op::v_and_b32, {0x1FF}, false, false, false, true,
       Op::buffer_load_ubyte},
      {"ubyte & 0x1FF with a second user stays", Op::buffer_load_ubyte, Op::v_and_b32, {0x1FF}, false, true, false,
       false, Op::buffer_load_ubyte},
      {"0xFFFF & sshort", Op::buffer_load_sshort, Op::v_and_b32, {0xFFFF}, true, false, false, true,
       Op::buffer_load_ushort},
      {"ushort & 0xFFFF", Op::buffer_load_ushort, Op::v_and_b32, {0xFFFF}, false, false, false, true,
       Op::buffer_load_ushort},
      {"a load into the data share stays", Op::buffer_load_sbyte, Op::v_and_b32, {0xFF}, false, false, true, false,
       Op::buffer_load_sbyte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    r.memory = !c.lds;
    SCInst* load = r.Op(c.load, {Address(r), nullptr, nullptr, nullptr}, {0, 0, 0});
    SCInstMemBuf* m = Buf(load);
    // A nonzero offset and cache bit, checked at the end to show that a replaced load keeps them.
    m->offset = 2;
    m->glc = 1;
    m->lds = c.lds;
    SCInst* root = nullptr;
    if (c.constants.size() == 2) {
      root = r.Op(c.root, {r.D(load), nullptr, nullptr}, c.constants);
    } else {
      root = c.constantFirst ? r.Op(c.root, {nullptr, r.D(load)}, c.constants)
                             : r.Op(c.root, {r.D(load), nullptr}, c.constants);
    }
    std::vector<SCOperand*> out = {r.D(root)};
    if (c.secondUser) out.push_back(r.D(load));
    r.b.Export(0, out);
    r.b.Finish();
    r.ProductRowsBetween(134, 160);
    // Taken before the pass and compared as a difference, since the address mask is a v_and_b32
    // too.
    const uint32_t roots = CountOpcode(r.b.cfg, c.root);
    if (r.memory) {
      r.ExpectEquivalentAfterPass();
    } else {
      r.Run();
      EXPECT_TRUE(r.problems.empty());
    }
    EXPECT_EQ(CountOpcode(r.b.cfg, c.root), c.folds ? roots - 1 : roots);
    SCInst* after = Only(r, c.after);
    ASSERT_TRUE(after);
    // Exactly one load may remain under either opcode. The second count is added only when the
    // opcodes differ, so that one load is not counted twice.
    EXPECT_EQ(CountOpcode(r.b.cfg, c.load) + (c.after != c.load ? CountOpcode(r.b.cfg, c.after) : 0), 1u);
    EXPECT_EQ(Buf(after)->offset, 2);
    EXPECT_EQ(Buf(after)->glc, 1);
  }
}

// ---- Channel and byte selection ----

SCInst* EqCompare(PeepholeRig& r, Op op, SCOperand* a, uint32_t k) {
  // Builds a compare of a with k whose result is a lane mask. The object is created as the compare
  // class because the condition is a field of that class and not a source.
  auto* inst = r.b.f.NewAs<SCInstVectorOpc>(op);
  inst->SetDstRegAutoSize(r.c, 0, SCOperandKind::VirtualLaneMask,
                          NextVirtualRegister(r.c, SCOperandKind::VirtualLaneMask));
  inst->SetSrcOperand(0, a, r.c);
  inst->SetSrcImmed(1, k, r.c);
  // The opcode names just the operand type; equality comes from this field.
  inst->condition = static_cast<int32_t>(SCCondition::Eq);
  return r.b.Emit(inst);
}

struct ChannelCase {
  const char* what;
  // True selects with x & 3, false with bits 2 and 3 of x; either way the selector runs from 0 to
  // 3.
  bool andForm;
  Op cmp[3];
  // The constants the selector is compared with, innermost select first.
  uint32_t tests[3];
  // Byte offsets of the four loads; the first is the value chosen when no compare holds.
  int32_t offsets[4];
  uint32_t resource3;  // the last load's resource
  bool folds;
};

// A chain of three selects over four neighbouring dwords equals one load whose address includes
// four times the selector. With offsets 16, 20, 24 and 28, selector 2 picks offset 24, which is 16
// + 4 * 2. That needs ascending dwords, tests of 1, 2 and 3, one compare type and one resource.
// With tests 0, 1 and 2, selector 0 would pick the second dword and the sum would no longer hold.
TEST(PatternsChannelSelect, DwordLoadChainsBecomeOneLoad) {
  const Op i = Op::v_cmp_i32, u = Op::v_cmp_u32;
  const ChannelCase cases[] = {
      {"field form", false, {i, i, i}, {1, 2, 3}, {16, 20, 24, 28}, 0, true},
      {"mask form", true, {i, i, i}, {1, 2, 3}, {16, 20, 24, 28}, 0, true},
      {"unsigned compares", false, {u, u, u}, {1, 2, 3}, {0, 4, 8, 12}, 0, true},
      {"mixed compares stay", false, {i, u, i}, {1, 2, 3}, {16, 20, 24, 28}, 0, false},
      {"dwords in another order stay", false, {i, i, i}, {1, 2, 3}, {16, 20, 28, 24}, 0, false},
      {"tests of 0, 1, 2 stay", true, {i, i, i}, {0, 1, 2}, {16, 20, 24, 28}, 0, false},
      {"another resource stays", false, {i, i, i}, {1, 2, 3}, {16, 20, 24, 28}, 1, false},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    r.memory = true;
    SCOperand* x = r.D(r.b.laneInput);
    SCInst* sel = c.andForm ? r.Op(Op::v_and_b32, {x, nullptr}, {3}) : r.Op(Op::v_bfe_u32, {x, nullptr, nullptr}, {2, 2});
    SCInst* e[3];
    for (int k = 0; k < 3; ++k) e[k] = EqCompare(r, c.cmp[k], r.D(sel), c.tests[k]);
    SCOperand* a = Address(r);
    SCInst* l[4];
    for (int k = 0; k < 4; ++k) {
      // The first immediate is the resource, so the last load alone can be made to read from
      // another one.
      l[k] = r.Op(Op::buffer_load_dword, {a, nullptr, nullptr, nullptr}, {k == 3 ? c.resource3 : 0u, 0, 0});
      Buf(l[k])->offset = c.offsets[k];
      Buf(l[k])->slc = 1;
    }
    // A select takes the mask, then the value for a false test, then the value for a true one. The
    // first load therefore sits in the false slot at the bottom of the chain, and each later
    // select adds one dword.
    SCInst* m1 = r.Op(Op::v_cndmask_b32, {r.D(e[0]), r.D(l[0]), r.D(l[1])});
    SCInst* m2 = r.Op(Op::v_cndmask_b32, {r.D(e[1]), r.D(m1), r.D(l[2])});
    SCInst* root = r.Op(Op::v_cndmask_b32, {r.D(e[2]), r.D(m2), r.D(l[3])});
    r.b.Export(0, {r.D(root)});
    r.b.Finish();
    r.ProductRowsBetween(165, 169);
    r.ExpectEquivalentAfterPass();
    // All four loads must fall together; a fold that left one behind would read memory more than
    // once.
    EXPECT_EQ(CountOpcode(r.b.cfg, Op::buffer_load_dword), c.folds ? 1u : 4u);
    EXPECT_EQ(CountOpcode(r.b.cfg, Op::v_cndmask_b32), c.folds ? 0u : 3u);
    if (!c.folds) continue;
    SCInst* load = Only(r, Op::buffer_load_dword);
    EXPECT_EQ(Buf(load)->offset, c.offsets[0]);
    EXPECT_EQ(Buf(load)->slc, 1);
    // The new address is an add with the shared base in source 0, and the constant part stays in
    // the offset field.
    SCInst* add = load->GetSrcOperand(0)->definer;
    ASSERT_TRUE(add);
    EXPECT_EQ(add->opcode, Op::v_add_i32);
    EXPECT_EQ(add->GetSrcOperand(0), a);
  }
}

// Here the four dwords come from a single 16-byte typed load and the selects read parts of it. The
// fold loads just one component, with the index and the selected byte offset as an address pair. A
// record load that already has offen on must stay, since the result needs that offset slot for the
// selected dword. Results are not interpreted, so the checks are on structure.
TEST(PatternsChannelSelect, TypedRecordChainsBecomeOneIndexedLoad) {
  struct Case {
    const char* what;
    bool andForm;
    bool swapped;  // dword 2 under the compare with 1
    bool offsetEnable;
    bool folds;
  };
  const Case cases[] = {
      {"field form", false, false, false, true},
      {"mask form", true, false, false, true},
      {"dwords in another order stay", false, true, false, false},
      {"a byte-offset record load stays", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    SCOperand* x = r.D(r.b.laneInput);
    SCInst* sel = c.andForm ? r.Op(Op::v_and_b32, {x, nullptr}, {3}) : r.Op(Op::v_bfe_u32, {x, nullptr, nullptr}, {2, 2});
    SCInst* e[3];
    for (int k = 0; k < 3; ++k) e[k] = EqCompare(r, Op::v_cmp_u32, r.D(sel), static_cast<uint32_t>(k + 1));
    SCOperand* index = r.D(r.Op(Op::v_and_b32, {x, nullptr}, {0x1F}));
    // Built by hand because the destination covers four dwords, 16 bytes.
    SCInst* load = r.b.f.New(Op::tbuffer_load_format_xyzw);
    load->SetDstReg(r.c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(r.c, SCOperandKind::VirtualVector), 16);
    load->SetSrcOperand(0, index, r.c);
    load->SetSrcImmed(1, 0, r.c);
    load->SetSrcImmed(2, 0, r.c);
    r.b.Emit(load);
    Buf(load)->idxen = 1;
    Buf(load)->offen = c.offsetEnable;
    Buf(load)->offset = 32;
    // Narrows a source to one dword of the loaded record: dword 2 is offset 8, size 4. It has to
    // follow Op, which attaches the whole register.
    auto part = [&](SCInst* inst, uint32_t src, uint16_t dword) {
      inst->SetSrcOffset(src, static_cast<uint16_t>(4 * dword));
      inst->SetSrcSize(src, 4);
    };
    SCInst* m1 = r.Op(Op::v_cndmask_b32, {r.D(e[0]), r.D(load), r.D(load)});
    part(m1, 1, 0);
    part(m1, 2, c.swapped ? 2 : 1);
    SCInst* m2 = r.Op(Op::v_cndmask_b32, {r.D(e[1]), r.D(m1), r.D(load)});
    part(m2, 2, c.swapped ? 1 : 2);
    SCInst* root = r.Op(Op::v_cndmask_b32, {r.D(e[2]), r.D(m2), r.D(load)});
    part(root, 2, 3);
    r.b.Export(0, {r.D(root)});
    r.b.Finish();
    r.ProductRowsBetween(165, 169);
    r.Run();
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    // The original load has the xyzw opcode, so a case that stays shows no single-component load
    // at all.
    EXPECT_EQ(CountOpcode(r.b.cfg, Op::tbuffer_load_format_x), c.folds ? 1u : 0u);
    EXPECT_EQ(CountOpcode(r.b.cfg, Op::v_cndmask_b32), c.folds ? 0u : 3u);
    if (!c.folds) continue;
    SCInst* out = Only(r, Op::tbuffer_load_format_x);
    EXPECT_TRUE(Buf(out)->idxen && Buf(out)->offen);
    EXPECT_EQ(Buf(out)->offset, 32);
    SCInst* merge = out->GetSrcOperand(0)->definer;
    ASSERT_TRUE(merge);
    // The merge pairs the record index with the byte offset, hence a destination of 8 bytes.
    EXPECT_EQ(merge->opcode, Op::merge);
    EXPECT_EQ(merge->GetSrcOperand(0), index);
    EXPECT_EQ(merge->GetDstOperand(0)->size, 8);
  }
}

// The chain picks y shifted right by 0, 8, 16 or 24, and the root keeps the low byte, so the whole
// is one extract at bit 8 * t: for t = 2 it is bfe(y, 16, 8). The rows expect a signed extract
// over arithmetic shifts and an unsigned one over logical shifts; a mixed pair stays.
TEST(PatternsChannelSelect, ByteSelectionBecomesOneExtract) {
  struct Case {
    const char* what;
    Op root;
    Op shift;
    bool folds;
  };
  const Case cases[] = {
      {"signed", Op::v_bfe_i32, Op::v_ashr_i32, true},
      {"unsigned", Op::v_bfe_u32, Op::v_lshr_b32, true},
      {"signed extract over logical shifts stays", Op::v_bfe_i32, Op::v_lshr_b32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    SCOperand* x = r.D(r.b.laneInput);
    // The multiplier fills the upper bytes even for small inputs: 1 gives the bytes B1, 79, 37 and
    // 9E from the bottom up, so choosing the wrong byte shows in the result.
    SCOperand* y = r.D(r.Op(Op::v_mul_lo_u32, {x, nullptr}, {0x9E3779B1u}));
    SCInst* t = r.Op(Op::v_and_b32, {x, nullptr}, {3});
    SCInst* e[3];
    SCInst* s[3];
    for (int k = 0; k < 3; ++k) {
      e[k] = EqCompare(r, Op::v_cmp_i32, r.D(t), static_cast<uint32_t>(k + 1));
      s[k] = r.Op(c.shift, {y, nullptr}, {static_cast<uint32_t>(8 * (k + 1))});
    }
    // The unshifted y is the false value, which covers t = 0 without a compare.
    SCInst* m1 = r.Op(Op::v_cndmask_b32, {r.D(e[0]), y, r.D(s[0])});
    SCInst* m2 = r.Op(Op::v_cndmask_b32, {r.D(e[1]), r.D(m1), r.D(s[1])});
    SCInst* m3 = r.Op(Op::v_cndmask_b32, {r.D(e[2]), r.D(m2), r.D(s[2])});
    SCInst* root = r.Op(c.root, {r.D(m3), nullptr, nullptr}, {0, 8});
    r.b.Export(0, {r.D(root)});
    r.b.Finish();
    r.ProductRowsBetween(165, 169);
    r.ExpectEquivalentAfterPass();
    EXPECT_EQ(CountOpcode(r.b.cfg, Op::v_cndmask_b32), c.folds ? 0u : 3u);
    if (!c.folds) continue;
    SCInst* out = Only(r, c.root);
    ASSERT_TRUE(out);
    // The extract must read y directly, past the shifts and selects, and keep its width of 8.
    EXPECT_EQ(out->GetSrcOperand(0), y);
    EXPECT_EQ(out->GetSrcOperand(2)->valueLow, 8u);
  }
}

// Random programs with memory accesses of random fields, selects of
// constants and masked stores through every row of these families: equal
// exports and memory images on several inputs, the program check after
// every rewrite, and every offset inside its field afterwards.
TEST(PatternsRandomPrograms, TheFamiliesKeepResultsAndMemory) {
  // Counts the programs the interpreter accepted; the others are skipped and must not make the
  // test pass by doing nothing.
  uint32_t ran = 0;
  uint32_t applied = 0;
  for (uint32_t seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE(seed);
    PeepholeRig r;
    r.memory = true;
    // Seeded by the loop number, so a failing seed in the trace rebuilds the same program.
    std::mt19937 rng(seed);
    PeepholeProgramGenerator gen{r, [&] { return static_cast<uint32_t>(rng() & 0xFF); }};
    gen.memory = true;
    // Sizes run from 40 to 79 and start over at seed 40.
    gen.Make(40 + seed % 40);
    // A wider range than the memory rows alone, so that these rules also meet the output of
    // others.
    r.ProductRowsBetween(80, 169);
    std::vector<std::map<SCExportKey, SCExportLanes>> before;
    std::vector<std::map<uint64_t, uint8_t>> images;
    std::string error;
    for (uint32_t s = 0; s < 3 && error.empty(); ++s) {
      before.push_back(r.Exports(s, &error));
      // The image belongs to the latest interpreter run, so it is copied before the next input
      // replaces it.
      images.push_back(r.image);
    }
    if (!error.empty()) continue;  // 64-bit addressing is not interpreted
    ++ran;
    // Rewrites that keep an access's offset may carry a bad one over; a
    // fold must not make one.
    std::set<const SCInst*> old;
    // Buffer offsets present before the pass. One of these on a new instruction may have been
    // copied rather than computed.
    std::set<int32_t> carried;
    for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
      for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
        old.insert(i);
        if (auto* m = dynamic_cast<SCInstMemBuf*>(i)) carried.insert(m->offset);
      }
    }
    r.Run();
    for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
      for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
        // An instruction that existed before the pass keeps whatever field the generator gave it,
        // so only new ones are checked.
        if (old.count(i)) continue;
        if (auto* m = dynamic_cast<SCInstMemBuf*>(i); m && !carried.count(m->offset)) {
          EXPECT_LT(static_cast<uint32_t>(m->offset), 4096u);
        }
        // New data-share accesses get no exemption for carried offsets, unlike the buffer accesses
        // above.
        if (auto* d = dynamic_cast<SCInstDataShare*>(i)) {
          EXPECT_LT(static_cast<uint32_t>(d->offset0), d->IsTwoOffset() ? 256u : 65536u);
          if (d->IsTwoOffset()) {
            EXPECT_LT(static_cast<uint32_t>(d->offset1), 256u);
          }
        }
      }
    }
    applied += r.applied;
    // Stops here on a malformed program, since comparing its results would say nothing more.
    ASSERT_TRUE(r.problems.empty()) << r.problems.front();
    for (uint32_t s = 0; s < 3; ++s) {
      // The same three inputs are replayed and compared with the results saved before the pass.
      EXPECT_TRUE(r.Exports(s, &error) == before[s]) << SCListProgram(r.b.cfg);
      EXPECT_TRUE(r.image == images[s]) << SCListProgram(r.b.cfg);
      // The interpreter accepted the program earlier, so a rewrite must not introduce something it
      // refuses.
      EXPECT_EQ(error, "");
    }
  }
  // Floors on both counts keep the test from passing empty: more than half of the 60 programs must
  // run, and the rows must fire more than 30 times in total.
  EXPECT_GT(ran, 30u);
  EXPECT_GT(applied, 30u);
}

// Every row of the memory families is registered in the product build.
TEST(PatternsMemoryRows, AllRowsRegister) {
  PeepholeRig r;
  // The bounds are inclusive and the return value is the number of rows found, so 124 to 160 gives
  // 37 and 165 to 169 gives 5. A row that failed to register would otherwise show up only as a
  // missing fold.
  EXPECT_EQ(r.ProductRowsBetween(124, 160), 37u);
  EXPECT_EQ(r.ProductRowsBetween(165, 169), 5u);
}

}  // namespace
}  // namespace orv::sc::testing

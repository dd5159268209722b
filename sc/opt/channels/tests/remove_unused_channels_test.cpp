/*
 * Runs the unused-channel pass on small blocks and checks which channels, sources and roots
 * survive. A test emits instructions, ends the chain in a tracked export and calls Run, which also
 * validates the IR afterwards. Demand starts at the export's mask and swizzle and travels up
 * through the sources, so the expectations are mostly narrowed masks and swizzles further up.
 * Other tests cover the rewrites made on the way, such as merging split phis, splitting a modified
 * partial write and ordering constant operands. The inline byte helpers are compared with the core
 * helpers separately.
 */
#include <gtest/gtest.h>

#include "sc/core/ir_queries.h"
#include "sc/core/options.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/regs/literals.h"
#include "sc/opt/channels/channel_bytes.h"
#include "sc/opt/channels/tests/channel_fixture.h"

namespace orv::sc::testing {
namespace {

// Mask byte 0 writes a channel and 1 leaves it, lowest byte first, so this writes x and y.
constexpr uint32_t kWriteXY = PackChannels(0, 0, 1, 1);

struct UnusedFixture : ChannelFixture {
  // The export is tracked and so a root of the pass: what its mask and swizzle take from `value`
  // is what counts as used.
  IRInst* Output(Block* b, IRInst* value, uint32_t mask, uint32_t swizzle = kIdentitySwizzle) {
    IRInst* out = Emit(b, IrOp::IrExport, 0, mask, {{value, swizzle}});
    out->ops[0].kind = kKindEP;
    cfg->TrackInstruction(out);
    return out;
  }
  IRInst* Add(Block* b, int32_t reg, IRInst* x, IRInst* y, uint32_t mask = kWriteAll) {
    return Emit(b, IrOp::IrAddFloat, reg, mask, {{x, kIdentitySwizzle}, {y, kIdentitySwizzle}});
  }
  // Runs the pass; the IR must validate with use lists on afterwards.
  void Run() {
    RemoveUnusedChannels(cfg);
    // Comparing with the whole mask demands both bits; a plain truth test would pass with one of
    // them.
    EXPECT_EQ(cfg->flags[0] & 0x8040u, 0x8040u);
    EXPECT_EQ(Validate(), "");
  }
};

// The passes' inline four-byte answers give what the core helpers give, for
// every mix of the byte values masks, selectors and channel sets take.
TEST(ChannelBytes, AnswerAsTheCoreHelpers) {
  const uint8_t values[] = {0, 1, 2, 3, 4, 5, 7, 0x7f, 0x80, 0xff};
  std::vector<uint32_t> words;
  for (uint8_t a : values)
    for (uint8_t b : values)
      for (uint8_t c : values)
        for (uint8_t d : values) words.push_back(a | b << 8 | c << 16 | static_cast<uint32_t>(d) << 24);
  // Ten values in four byte positions give 10,000 words. The top byte is widened before its shift,
  // because 0xff << 24 does not fit a signed int. The checks are ASSERTs so that a mismatch stops
  // at the first word instead of printing thousands.
  for (uint32_t w : words) {
    ASSERT_EQ(bytes::ChannelsRead(w), SwizzleChannelsRead(w)) << std::hex << w;
    ASSERT_EQ(bytes::Written(w), WrittenChannelFlags(w)) << std::hex << w;
    ASSERT_EQ(bytes::WrittenOrConst(w), WrittenOrConstChannelFlags(w)) << std::hex << w;
  }
  // The flag sets also hold bytes other than 0 and 1, such as 0x80 and 0x02, so both versions must
  // agree on what counts as flagged.
  for (uint32_t f : {0u, 0x01u, 0x0100u, 0x01000100u, 0x01010101u, 0x02000080u})
    for (uint32_t w : words) {
      ASSERT_EQ(bytes::Restrict(w, f), WriteMaskRestrict(w, f)) << std::hex << w << " " << f;
      ASSERT_EQ(bytes::KeepFlagged(w, f), SwizzleKeepFlagged(w, f)) << std::hex << w << " " << f;
    }
}

TEST(RemoveUnusedChannels, OutputOfXYNarrowsUpstreamArithmetic) {
  UnusedFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Input(b, 1);
  IRInst* sum = f.Add(b, 2, a, a);
  IRInst* out = f.Output(b, sum, kWriteXY);
  f.Run();
  EXPECT_EQ(sum->GetWriteMask(), kWriteXY);
  // Positions 0 and 1 still read x and y; selector 4 stands in the positions that are no longer
  // read. The input is narrowed in turn, which shows that demand travels more than one step.
  EXPECT_EQ(sum->GetOperandSwizzle(1), PackChannels(0, 1, 4, 4));
  EXPECT_EQ(out->GetWriteMask(), kWriteXY);
  EXPECT_TRUE(out->flags[0] & kInstTracked);
  EXPECT_EQ(a->GetWriteMask(), kWriteXY);
}

TEST(RemoveUnusedChannels, FullyMaskedExportIsNoLongerARoot) {
  UnusedFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Input(b, 1);
  IRInst* sum = f.Add(b, 2, a, a);
  // Neither export writes a channel. They differ in their kind and in the entry in cfg->special,
  // and just the registered one must stay tracked.
  IRInst* out = f.Output(b, sum, kWriteNone);
  out->ops[0].kind = 0;
  IRInst* special = f.Output(b, sum, kWriteNone);
  f.cfg->special[0] = special;
  f.Run();
  EXPECT_FALSE(out->flags[0] & kInstTracked);
  EXPECT_TRUE(special->flags[0] & kInstTracked);
}

TEST(RemoveUnusedChannels, SoftIlOptionsDropExportRoots) {
  struct Row {
    Option option;
    bool keepsEP, keepsOther;
  };
  // The two options mirror each other: the position shader keeps the kKindEP export and drops the
  // other, the attribute shader does the reverse.
  for (const Row& row : {Row{Option::SoftIlPositionShader, true, false}, Row{Option::SoftIlAttributeShader, false, true}}) {
    UnusedFixture f;
    const uint32_t n = OptionNumber(row.option);
    // The option has to be set in the compiler's bitmap and among the chip's capabilities. Option
    // n is bit n % 8 of byte n / 8, so 65 would be bit 1 of byte 8. The assertion below makes sure
    // it really counts as on.
    f.c->options.bitmap[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
    f.chip->HwCapSet(n);
    ASSERT_TRUE(f.c->IsOption(row.option));
    Block* b = f.Plain();
    IRInst* a = f.Input(b, 1);
    IRInst* ep = f.Output(b, a, kWriteAll);
    IRInst* other = f.Output(b, a, kWriteAll);
    other->ops[0].kind = 0;
    f.Run();
    EXPECT_EQ((ep->flags[0] & kInstTracked) != 0, row.keepsEP);
    EXPECT_EQ((other->flags[0] & kInstTracked) != 0, row.keepsOther);
  }
}

// The callbacks are plain functions and cannot capture a value, so the dimension of the current
// round is passed through this global. It must be set before Run.
int32_t gDimension = 0;
int32_t TestDimension(const CFG*, const IRInst*) { return gDimension; }
// One flag byte per channel: the resource claims to read all four, so a dropped position cannot
// come from this answer.
uint32_t AllChannels(const CFG*, const IRInst*) { return 0x01010101u; }
// The CFG keeps a pointer to this table, so it has to outlive the run.
const ResourceReadOps kTestResources{TestDimension, AllChannels};

TEST(RemoveUnusedChannels, ArraySampleStopsReadingUndefinedSlice) {
  for (const auto& [dimension, dropped] : {std::pair{11, true}, {12, true}}) {
    UnusedFixture f;
    gDimension = dimension;
    f.cfg->resourceReads = &kTestResources;
    Block* b = f.Plain();
    IRInst* a = f.Input(b, 1);
    IRInst* undef = f.Emit(b, IrOp::IrUndefined, 2, kWriteAll);
    // Writes xyz and takes w from its previous value, which is the undefined instruction. The w
    // that the sample reads is therefore undefined.
    IRInst* coords = f.Emit(b, IrOp::IrMovFloat, 2, PackChannels(0, 0, 0, 1), {{a, kIdentitySwizzle}});
    coords->SetPredicate(undef, false, f.c);
    IRInst* tex = f.Emit(b, IrOp::IrFetchTextureMap, 3, kWriteAll, {{coords, kIdentitySwizzle}});
    tex->SetResourceId(0);
    f.Output(b, tex, kWriteAll);
    f.Run();
    // Position 3 is the w of the coordinate source.
    EXPECT_EQ(tex->GetOperandSwizzleByte(1, 3) == kSelectorUnused, dropped) << dimension;
  }
}

TEST(RemoveUnusedChannels, SplitPhisMergeIntoFirstJoiningPhi) {
  UnusedFixture f;
  Block* b = f.Plain();
  AddEdge(f.entry, b);
  IRInst* a = f.Input(f.entry, 1);
  IRInst* phi = f.Emit(b, IrOp::IrPhi, 2, kWriteAll, {{a, kIdentitySwizzle}});
  // Leaves four single-channel phis, with the original writing just w. The export added afterwards
  // still reads x and y of the original, so the pass has to find those channels in the other phis
  // of the group.
  ScalarizeChannels(f.cfg, false, false);
  IRInst* out = f.Output(b, phi, kWriteXY);
  f.Run();
  const auto insts = Insts(b);  // phi x, phi y, phi z, phi w, export
  ASSERT_EQ(insts.size(), 5u);
  // The second phi wrote y alone before and now writes x and y for the export; the remaining three
  // write nothing.
  EXPECT_EQ(insts[1]->GetWriteMask(), kWriteXY);
  for (IRInst* other : {insts[0], insts[2], insts[3]}) EXPECT_EQ(other->GetWriteMask(), kWriteNone);
  EXPECT_EQ(out->GetSourceInst(1), insts[1]);
}

// A split group whose links loop (the IR does not promise otherwise).
TEST(RemoveUnusedChannels, LoopingPhiSplitGroupEnds) {
  UnusedFixture f;
  Block* b = f.Plain();
  AddEdge(f.entry, b);
  IRInst* a = f.Input(f.entry, 1);
  IRInst* phi = f.Emit(b, IrOp::IrPhi, 2, kWriteAll, {{a, kIdentitySwizzle}});
  ScalarizeChannels(f.cfg, false, false);
  // The first phi, which writes x, is the end of the chain w, z, y, x. The link word holds an
  // instruction id plus one, so this sends the end back to the original phi and closes the loop.
  Insts(b)[0]->OpWord(kWordPhiSplitNext) = static_cast<uint32_t>(phi->id) + 1;
  f.Output(b, phi, kWriteXY);
  // Returning from the pass is the result under test; Run adds its usual validation.
  f.Run();
}

// A read of the last memory write may read what an earlier write stored,
// which it reaches only through the writes' previous-value chain: the
// earlier write's value keeps every channel.
TEST(RemoveUnusedChannels, EarlierMemoryWritesKeepTheirValues) {
  UnusedFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Input(b, 1);
  IRInst* index = f.Input(b, 2);
  IRInst* open = f.Emit(b, IrOp::IrMemInit, 0, kWriteAll);
  IRInst* sum = f.Add(b, 3, a, a);
  // Two writes, each ordered after the memory before it.
  IRInst* stores[2] = {};
  IRInst* values[2] = {sum, a};
  IRInst* before = open;
  for (int k = 0; k < 2; ++k) {
    stores[k] = f.Emit(b, IrOp::IrScratchStore, 0, kWriteAll, {{values[k], kIdentitySwizzle}, {index, 0}});
    // The previous-value link gives the memory order: the first store follows the init and the
    // second follows the first.
    stores[k]->SetPredicate(before, false, f.c);
    before = stores[k];
  }
  for (IRInst* i : {open, stores[0], stores[1]}) i->ops[0].kind = 63;
  // Names just the second store. The first store, and with it `sum`, can be reached through the
  // second store's previous value and in no other way. A swizzle of 0 reads x of the index in all
  // four positions.
  IRInst* load = f.Emit(b, IrOp::IrScratchLoad, 4, kWriteAll, {{stores[1], kIdentitySwizzle}, {index, 0}});
  f.Output(b, load, kWriteAll);
  f.Run();
  EXPECT_EQ(sum->GetWriteMask(), kWriteAll);
  EXPECT_EQ(stores[0]->GetOperandSwizzle(1), kIdentitySwizzle);
}

TEST(RemoveUnusedChannels, FetchDefaultOneMoveBecomesTheFetch) {
  UnusedFixture f;
  Block* b = f.Plain();
  IRInst* fetch = f.Emit(b, IrOp::IrFetchVertex, 1, kWriteAll);
  fetch->OpWord(kWordDescriptor) = PackChannels(0, 0, 0, 3);
  fetch->OpWord(kWordAux) = PackChannels(0, 0, 0, 3);
  IRInst* one = f.Emit(b, IrOp::IrLoadConst, 2, kWriteAll);
  one->ops[0].kind = 2;
  // 0x3f800000 is 1.0f, so the move below puts 1.0 into w and keeps xyz of the fetch.
  for (uint32_t ch = 0; ch < 4; ++ch) SetConstComponent(one, ch, kValueFloat, 0x3f800000u);
  IRInst* move = f.Emit(b, IrOp::IrMovFloat, 1, kWriteW, {{one, kIdentitySwizzle}});
  move->SetPredicate(fetch, false, f.c);
  f.Output(b, move, kWriteAll);
  f.Run();
  // The move now copies all four channels from the fetch, w included. Nothing of a previous value
  // is left to keep, so its flag must be gone too.
  EXPECT_EQ(move->GetSourceInst(1), fetch);
  EXPECT_EQ(move->GetWriteMask(), kWriteAll);
  EXPECT_FALSE(move->flags[0] & kInstPredicateLast);
}

TEST(RemoveUnusedChannels, ModifiedPartialWriteSplitsWhenChipRefuses) {
  // Clamp, output shift, and each of the two further result-modifier words.
  for (int modifier = 0; modifier < 4; ++modifier) {
    SCOPED_TRACE(modifier);
    UnusedFixture f;
    f.chip->spillViaScratch = false;
    Block* b = f.Plain();
    IRInst* a = f.Input(b, 1);
    IRInst* base = f.Add(b, 2, a, a, PackChannels(0, 0, 1, 1));
    IRInst* part = f.Add(b, 2, a, a, PackChannels(1, 1, 0, 0));
    // `part` computes z and w and keeps x and y of `base`; its modifier may apply to the computed
    // channels alone.
    part->SetPredicate(base, false, f.c);
    if (modifier == 0) part->clamp = 1;
    if (modifier == 1) part->outputShift = 1;
    // Modifiers 2 and 3 select side words 0 and 1.
    if (modifier >= 2) part->sideLinks[modifier - 2] = 1;
    // Saved first because the pass gives the instruction a new, higher id.
    const int32_t oldId = part->id;
    IRInst* out = f.Output(b, part, kWriteAll);
    f.Run();
    const auto insts = Insts(b);  // a, base, computation, merge, export
    ASSERT_EQ(insts.size(), 5u);
    IRInst* computation = insts[2];
    // The original object stays as the merge, so the export that reads it needs no new link. The
    // add and its modifier move to a new instruction in front, which has no previous value. Were
    // the modifier left on the merge, it would also change the channels kept from `base`.
    EXPECT_EQ(insts[3], part);
    EXPECT_EQ(part->Opcode(), IrOp::IrMovFloat);
    EXPECT_GT(part->id, oldId);
    EXPECT_EQ(part->GetSourceInst(1), computation);
    EXPECT_EQ(part->GetPredicateSource(), base);
    EXPECT_FALSE(HasSideLinks(part));  // the merge is a plain move
    EXPECT_EQ(computation->Opcode(), IrOp::IrAddFloat);
    // Holds for the clamp and output shift rounds as well, so HasSideLinks covers more than the
    // two side words.
    EXPECT_TRUE(HasSideLinks(computation));
    EXPECT_FALSE(computation->flags[0] & kInstPredicateLast);
    EXPECT_EQ(out->GetSourceInst(1), part);
  }
}

TEST(RemoveUnusedChannels, ReadOfUnwrittenChannelWidensPlainCopyOnly) {
  UnusedFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Input(b, 1);
  IRInst* copy = f.Emit(b, IrOp::IrMovFloat, 2, kWriteX, {{a, kIdentitySwizzle}});
  // Writes x and reads x alone; selector 4 fills the positions that are not read.
  IRInst* sum = f.Emit(b, IrOp::IrAddFloat, 3, kWriteX, {{a, PackChannels(0, 4, 4, 4)}, {a, PackChannels(0, 4, 4, 4)}});
  // A copy with a result-modifier word is no plain copy.
  IRInst* modified = f.Emit(b, IrOp::IrMovFloat, 5, kWriteX, {{a, kIdentitySwizzle}});
  modified->sideLinks[1] = 1;
  // Selector 2 in every position reads z, a channel that none of the three single-channel
  // instructions writes.
  const uint32_t readZ = PackChannels(2, 2, 2, 2);
  IRInst* user = f.Emit(b, IrOp::IrAddFloat, 4, kWriteAll, {{copy, readZ}, {sum, readZ}});
  // Keeps `user` and `modified` alive, as the export reads this instruction alone.
  IRInst* other = f.Emit(b, IrOp::IrAddFloat, 6, kWriteAll, {{user, kIdentitySwizzle}, {modified, readZ}});
  f.Output(b, other, kWriteAll);
  f.Run();
  EXPECT_EQ(modified->GetWriteMask(), kWriteNone);
  // Only z is read: x is dropped, then z is produced again.
  EXPECT_EQ(copy->GetWriteMask(), kWriteZ);
  // The widened copy takes z from z of its source, following the identity swizzle it had.
  EXPECT_EQ(copy->GetOperandSwizzleByte(1, 2), 2u);
  // Not a copy and no previous value: what it reads stays as it was.
  EXPECT_EQ(sum->GetWriteMask(), kWriteNone);
  EXPECT_EQ(sum->sourceCount, 2);
  EXPECT_EQ(sum->GetOperandSwizzle(2), PackChannels(0, 4, 4, 4));
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(RemoveUnusedChannels, CommutedConstantsTakeTheirCanonicalPlace) {
  // A lone constant goes second; of two constants, one of 1, -1, 2, -2 goes
  // first. Values other than constants keep their order.
  constexpr uint32_t kTwo = 0x40000000u, kThree = 0x40400000u;
  struct Row {
    bool firstConst, secondConst;
    uint32_t k1, k2;
    bool swapped;
  };
  // In the third row 3 comes before 2, and 2 is a favoured value, so they swap. In the fourth row
  // 2 already stands first and the order holds.
  for (const Row& row : {Row{true, false, kTwo, 0, true}, Row{false, true, 0, kTwo, false},
                         Row{true, true, kThree, kTwo, true}, Row{true, true, kTwo, kThree, false},
                         Row{false, false, 0, 0, false}}) {
    UnusedFixture f;
    f.chip->capTable[IrOp::IrAddFloat].words[0] |= 1;  // commutative
    Block* b = f.Plain();
    // Gives an input, ignoring k, or a constant with k in all four channels, so that no channel
    // can decide the order differently.
    auto value = [&](bool isConst, uint32_t k, int32_t reg) {
      if (!isConst) return f.Input(b, reg);
      IRInst* load = f.Emit(b, IrOp::IrLoadConst, reg, kWriteAll);
      load->ops[0].kind = 2;
      for (uint32_t ch = 0; ch < 4; ++ch) SetConstComponent(load, ch, kValueFloat, k);
      return load;
    };
    IRInst* first = value(row.firstConst, row.k1, 1);
    IRInst* second = value(row.secondConst, row.k2, 2);
    IRInst* sum = f.Add(b, 3, first, second);
    f.Output(b, sum, kWriteAll);
    f.Run();
    EXPECT_EQ(sum->GetSourceInst(1), row.swapped ? second : first) << row.k1 << ' ' << row.k2;
    EXPECT_EQ(sum->GetSourceInst(2), row.swapped ? first : second) << row.k1 << ' ' << row.k2;
  }
}

}  // namespace
}  // namespace orv::sc::testing

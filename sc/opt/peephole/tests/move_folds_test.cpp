// Move peepholes that change what computes a value: a replicated channel
// computed where the move reads it, and a move that takes over its
// source's computation. The exported values stay the same.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "sc/core/ir_queries.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/peephole/move_peepholes.h"
#include "sc/opt/peephole/tests/temp_results.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kWriteXY = 0x01010000;
constexpr uint32_t kReadYYYY = 0x01010101;

// a and b are inputs; d computes from them; the move reads d and is
// exported (a second export reads d when it is shared).
struct FoldFixture : OptFixture {
  IRInst* a = nullptr;
  IRInst* b = nullptr;
  IRInst* p = nullptr;  // the move's previous value, when predicated
  IRInst* d = nullptr;
  IRInst* move = nullptr;

  FoldFixture() {
    c->chip->minOutputShift = -3;
    c->chip->maxOutputShift = 3;
    // Adds and products compute channel by channel; the dot product does not.
    OpcodeCapRow* rows = c->chip->GetOpcodeCapTable();
    for (uint32_t op : {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMovFloat}) rows[op].words[4] = 0;
    SetOption(c, Option::ScalarizeW);
    OnlyBlock();
    a = build.Create(IrOp::IrLoadInterp);
    b = build.Create(IrOp::IrLoadInterp);
  }
  // The product's translation kind made that of a dot product.
  void ReadsAcrossChannels() { c->chip->GetOpcodeCapTable()[IrOp::IrMulFloat].words[4] = 3; }
  IRInst* Compute(uint32_t opcode, uint32_t mask) {
    d = build.Create(opcode, {a, b});
    build.SetWriteMask(d, mask);
    return d;
  }
  IRInst* Move(uint32_t mask, uint32_t swizzle) {
    move = build.Create(IrOp::IrMovFloat, {d});
    build.SetWriteMask(move, mask);
    move->SetOperandSwizzle(1, swizzle);
    return move;
  }
  void Finish(bool shared) {
    if (shared) Keep(build.Create(IrOp::IrExportFloat, {d}));
    Keep(build.Create(IrOp::IrExportFloat, {move}));
    GiveTempResults(*this);
  }
  std::string Run() {
    std::string out;
    for (float x : {1.5f, -0.75f}) {
      IrInterpreter run(cfg);
      const auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
      run.SetInput(a, {bits(x), bits(2 * x), bits(-3 * x), bits(4 * x)});
      run.SetInput(b, {bits(0.5f), bits(-x), bits(x + 1), bits(0.25f)});
      out += run.Run();
      EXPECT_TRUE(run.Unsupported().empty());
    }
    return out;
  }
};

enum class Replicate { Plain, Shared, OptionOff, Negated, OneChannel, NotReplicated, DotProduct, Clamped };

void BuildReplicate(FoldFixture& f, Replicate k) {
  if (k == Replicate::OptionOff) SetOption(f.c, Option::ScalarizeW, false);
  if (k == Replicate::DotProduct) f.ReadsAcrossChannels();
  f.Compute(IrOp::IrMulFloat, k == Replicate::OneChannel ? kWriteY : kWriteAll);
  f.Move(kWriteXY, k == Replicate::NotReplicated ? kIdentitySwizzle : kReadYYYY);
  if (k == Replicate::Negated) f.build.SetModifiers(f.move, 1, true, false);
  if (k == Replicate::Clamped) f.move->clamp = 1;
  f.Finish(k == Replicate::Shared);
}

TEST(MoveFolds, ReplicatedSourceComputesTheMovesChannels) {
  struct Case {
    Replicate kind;
    bool rewritten;  // the move reads a result written in its own channels
    bool cloned;     // through a copy, the shared value unchanged
  };
  const Case cases[] = {
      {Replicate::Plain, true, false},       {Replicate::Shared, true, true},
      {Replicate::Clamped, true, false},     {Replicate::OptionOff, false, false},
      {Replicate::Negated, false, false},    {Replicate::OneChannel, false, false},
      {Replicate::NotReplicated, false, false}, {Replicate::DotProduct, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << static_cast<int>(k.kind));
    FoldFixture before;
    BuildReplicate(before, k.kind);
    const std::string want = before.Run();
    FoldFixture t;
    BuildReplicate(t, k.kind);
    const uint32_t dMask = t.d->GetWriteMask(), dSwizzle = t.d->GetOperandSwizzle(1);
    RetargetReplicatedSource(t.move, t.cfg);
    IRInst* target = t.move->GetSourceInst(1);
    EXPECT_EQ(t.move->GetOperandSwizzle(1) == IdentitySwizzleForMask(kWriteXY), k.rewritten);
    EXPECT_EQ(target != t.d, k.cloned);
    if (k.rewritten) {
      EXPECT_EQ(target->GetWriteMask(), kWriteXY);
      EXPECT_EQ(target->GetOperandSwizzle(1), kReadYYYY);
      EXPECT_EQ(target->clamp, k.kind == Replicate::Clamped ? 1 : 0);
      EXPECT_EQ(t.move->clamp, 0);
    }
    if (k.cloned) {
      EXPECT_EQ(t.d->GetWriteMask(), dMask);
      EXPECT_EQ(t.d->GetOperandSwizzle(1), dSwizzle);
      EXPECT_EQ(target->useCounter, 1);
    }
    t.ExpectValid();
    EXPECT_EQ(t.Run(), want);
  }
}

enum class Fold {
  OneChannel,        // x := d.y, d writes y only: d's y selectors feed x
  Predicated,        // x of d over a previous value, read in place
  PredicatedMoved,   // the same reading d.y into x: refused
  TwoChannels,       // d writes x and y
  Shared,            // d has another reader
  ClampedMove,       // the move clamps
  DotProduct,        // reads across channels
};

void BuildFold(FoldFixture& f, Fold k) {
  if (k == Fold::Predicated || k == Fold::PredicatedMoved) {
    f.p = f.build.Create(IrOp::IrAddFloat, {f.a, f.a});
    f.Compute(IrOp::IrMulFloat, kWriteAll);
    f.Move(kWriteX, k == Fold::Predicated ? kIdentitySwizzle : kReadYYYY);
    f.move->SetPredicate(f.p, true, f.c);
  } else {
    if (k == Fold::DotProduct) f.ReadsAcrossChannels();
    f.Compute(IrOp::IrMulFloat, k == Fold::TwoChannels ? kWriteXY : kWriteY);
    f.Move(kWriteX, kReadYYYY);
    if (k == Fold::ClampedMove) f.move->clamp = 1;
  }
  f.d->SetOperandSwizzle(1, 0x00010203);  // wzyx: selector and position differ
  f.Finish(k == Fold::Shared);
}

TEST(MoveFolds, MoveTakesOverItsSourcesComputation) {
  struct Case {
    Fold kind;
    bool folded;
    uint32_t swizzle1;  // operand 1 of the move after
  };
  const Case cases[] = {
      {Fold::OneChannel, true, 0x04040402},  {Fold::Predicated, true, 0x04040403},
      {Fold::PredicatedMoved, false, 0},     {Fold::TwoChannels, false, 0},
      {Fold::Shared, false, 0},              {Fold::ClampedMove, false, 0},
      {Fold::DotProduct, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << static_cast<int>(k.kind));
    FoldFixture before;
    BuildFold(before, k.kind);
    const std::string want = before.Run();
    FoldFixture t;
    BuildFold(t, k.kind);
    const int32_t uses = t.move->useCounter;
    const uint32_t mask = t.move->GetWriteMask();
    EXPECT_EQ(FoldMoveIntoSource(t.move, t.cfg), k.folded);
    if (k.folded) {
      EXPECT_EQ(t.move->Opcode(), IrOp::IrMulFloat);
      EXPECT_EQ(t.move->GetSourceInst(1), t.a);
      EXPECT_EQ(t.move->GetOperandSwizzle(1), k.swizzle1);
      EXPECT_EQ(t.move->GetWriteMask(), mask);
      EXPECT_EQ(t.move->useCounter, uses);
      EXPECT_EQ(t.move->GetPredicateSource(), t.p);
      EXPECT_FALSE(t.d->flags[0] & kInstInBlock);
    } else {
      EXPECT_EQ(t.move->Opcode(), IrOp::IrMovFloat);
      EXPECT_EQ(t.move->GetSourceInst(1), t.d);
    }
    t.ExpectValid();
    EXPECT_EQ(t.Run(), want);
  }
}

enum class Exchange { Plain, SourceShared, PredicateShort, PredicateShared };

// A predicated move whose own source cannot be taken over computes its
// predicate's channels instead, over the source: m = s.x over p becomes
// m = p's product in y, z and w over s.
TEST(MoveFolds, PredicatedMoveTakesOverItsPredicate) {
  struct Case {
    Exchange kind;
    bool folded;
  };
  const Case cases[] = {{Exchange::Plain, true},
                        {Exchange::SourceShared, false},
                        {Exchange::PredicateShort, false},
                        {Exchange::PredicateShared, false}};
  const auto build = [](FoldFixture& f, Exchange k) {
    // The add reads across channels here: it cannot be taken over.
    f.c->chip->GetOpcodeCapTable()[IrOp::IrAddFloat].words[4] = 3;
    f.p = f.build.Create(IrOp::IrMulFloat, {f.a, f.b});
    f.p->SetOperandSwizzle(2, 0x00010203);
    if (k == Exchange::PredicateShort) f.build.SetWriteMask(f.p, kWriteXY);
    f.Compute(IrOp::IrAddFloat, kWriteX);
    f.Move(kWriteX, kIdentitySwizzle);
    f.move->SetPredicate(f.p, true, f.c);
    if (k == Exchange::PredicateShared) f.Keep(f.build.Create(IrOp::IrExportFloat, {f.p}));
    f.Finish(k == Exchange::SourceShared);
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << static_cast<int>(k.kind));
    FoldFixture before;
    build(before, k.kind);
    const std::string want = before.Run();
    FoldFixture t;
    build(t, k.kind);
    const int32_t uses = t.move->useCounter;
    EXPECT_EQ(FoldMoveIntoSource(t.move, t.cfg), k.folded);
    EXPECT_EQ(t.move->Opcode(), k.folded ? IrOp::IrMulFloat : IrOp::IrMovFloat);
    EXPECT_EQ(t.move->GetPredicateSource(), k.folded ? t.d : t.p);
    EXPECT_EQ(t.move->useCounter, uses);
    if (k.folded) {
      EXPECT_EQ(t.move->GetWriteMask(), 0x00000001u);
      EXPECT_EQ(t.move->GetOperandSwizzle(2), 0x00010204u);
      EXPECT_FALSE(t.p->flags[0] & kInstInBlock);
    }
    t.ExpectValid();
    EXPECT_EQ(t.Run(), want);
  }
}

// A 64-bit multiply-add computes channel pairs: a move takes it over only
// when it writes the same channels and reads them in place.
TEST(MoveFolds, MoveTakesOverAWideMultiplyAddInPlace) {
  struct Case {
    uint32_t mask, swizzle;
    bool folded;
  };
  const Case cases[] = {{kWriteXY, 0x04040100, true},    // xy from xy
                        {kWriteXY, 0x04040302, false},   // xy from zw
                        {kWriteX, 0x04040400, false}};  // half the pair
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.mask << " " << k.swizzle);
    FoldFixture t;
    t.d = t.build.Create(IrOp::IrMuladd64, {t.a, t.b, t.a});
    t.build.SetWriteMask(t.d, kWriteXY);
    t.Move(k.mask, k.swizzle);
    t.Finish(false);
    EXPECT_EQ(FoldMoveIntoSource(t.move, t.cfg), k.folded);
    EXPECT_EQ(t.move->Opcode(), k.folded ? IrOp::IrMuladd64 : IrOp::IrMovFloat);
    EXPECT_EQ(t.move->GetWriteMask(), k.mask);
    EXPECT_EQ((t.d->flags[0] & kInstInBlock) == 0, k.folded);
    t.ExpectValid();
  }
}

// A product of a constant-cache read moves into a move in a later block
// only as a refusal: the cache value is read in its own block.
TEST(MoveFolds, ConstantCacheReadsStayInTheirBlock) {
  for (bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "cache read" : "plain value");
    OptFixture f;
    Block* first = f.Plain();
    Block* second = f.Plain();
    AddEdge(f.entry, first);
    AddEdge(first, second);
    AddEdge(second, f.exit);
    f.c->chip->GetOpcodeCapTable()[IrOp::IrMulFloat].words[4] = 0;
    f.build.SetInsertPoint(first);
    IRInst* a = f.build.Create(IrOp::IrLoadInterp);
    IRInst* k = cache ? f.build.Create(IrOp::IrProjection, {a}) : f.build.Create(IrOp::IrLoadInterp);
    if (cache) f.build.SetResultLocation(k, 900, 73 /* "kc" */);
    IRInst* d = f.build.Create(IrOp::IrMulFloat, {a, k});
    f.build.SetWriteMask(d, kWriteX);
    f.build.SetInsertPoint(second);
    IRInst* move = f.build.Create(IrOp::IrMovFloat, {d});
    f.build.SetWriteMask(move, kWriteX);
    move->SetOperandSwizzle(1, 0x04040400);
    f.Keep(f.build.Create(IrOp::IrExportFloat, {move}));
    GiveTempResults(f);
    EXPECT_EQ(FoldMoveIntoSource(move, f.cfg), !cache);
    f.ExpectValid();
  }
}

// The steps in order: a replicated channel of a product, moved into x, ends
// as the product computed in x.
TEST(MoveFolds, ReplicateThenFoldLeavesOneComputation) {
  const auto build = [](FoldFixture& f) {
    f.Compute(IrOp::IrMulFloat, kWriteAll);
    f.Move(kWriteX, kReadYYYY);
    f.Finish(false);
  };
  FoldFixture before;
  build(before);
  const std::string want = before.Run();
  FoldFixture t;
  build(t);
  EXPECT_TRUE(MovePeepholes(t.move, t.cfg));
  EXPECT_EQ(t.move->Opcode(), IrOp::IrMulFloat);
  EXPECT_EQ(t.move->GetOperandSwizzle(1), 0x04040401u);
  EXPECT_FALSE(t.d->flags[0] & kInstInBlock);
  t.ExpectValid();
  EXPECT_EQ(t.Run(), want);
}


enum class Select { User, Move, Shared, Identity, OptionOff, ChipWithout, Compare };

TEST(MoveFolds, SwizzleFoldsIntoTheFetchSelects) {
  struct Case {
    Select kind;
    bool folded;
  };
  const Case cases[] = {
      {Select::User, true},       {Select::Move, true},       {Select::Shared, false}, {Select::Identity, false},
      {Select::OptionOff, false}, {Select::ChipWithout, false}, {Select::Compare, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << static_cast<int>(k.kind));
    FoldFixture t;
    t.c->chip->flagWord |= k.kind == Select::ChipWithout ? 0x800u : 0x1800u;
    SetOption(t.c, Option::FoldSwizzleIntoFetch, k.kind != Select::OptionOff);
    IRInst* fetch = t.build.Create(IrOp::IrFetchTextureMap, {t.a});
    SetAuxValue(fetch, 0x05000102);  // zyx and the constant 0.0
    const uint32_t z = k.kind == Select::Identity ? kIdentitySwizzle : 0x04000302u;  // z w x -
    const uint32_t op = k.kind == Select::Move ? IrOp::IrMovFloat
                        : k.kind == Select::Compare ? IrOp::IrCmp2 : IrOp::IrMulFloat;
    IRInst* user = k.kind == Select::Move ? t.build.Create(op, {fetch}) : t.build.Create(op, {fetch, t.b});
    user->SetOperandSwizzle(1, z);
    t.Keep(t.build.Create(IrOp::IrExportFloat, {user}));
    if (k.kind == Select::Shared) t.Keep(t.build.Create(IrOp::IrExportFloat, {fetch}));
    GiveTempResults(t);
    EXPECT_EQ(FoldSwizzleIntoFetch(user, 1, t.cfg), k.folded);
    EXPECT_EQ(GetAuxValue(fetch), k.folded ? 0x04020500u : 0x05000102u);
    EXPECT_EQ(fetch->GetWriteMask(), k.folded ? 0x01000000u : 0u);
    EXPECT_EQ(user->GetOperandSwizzle(1), k.folded ? 0x04020100u : z);
    t.ExpectValid();
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

enum class Over { Plain, Predicated, PredicateNotFetch, Negated, Shared, OtherBlock, StoreBetween, WiderMask };

// What channel c of v holds: the fetch select feeding it, "k" for a channel
// kept from the predicate, "-" for one not written.
std::string Selects(const IRInst* v) {
  std::string out;
  for (uint32_t c = 0; c < 4; ++c) {
    const IRInst* at = v;
    uint32_t ch = c;
    if (!IsWrittenChannel(at, ch)) {
      out += HasPredicateOperand(at) ? "k" : "-";
      continue;
    }
    if (at->info->Has(OpProp::IsMove)) {
      ch = at->GetOperandSwizzleByte(1, ch);
      at = at->GetSourceInst(1);
    }
    out += ch > 3 || !IsWrittenChannel(at, ch) ? "?" : std::to_string(ChannelByte(GetAuxValue(at), ch));
  }
  return out;
}

// A move of a fetch in the fetch's block becomes the fetch, writing the
// move's result; otherwise only the selects change. Either way each
// channel holds what it held.
TEST(MoveFolds, MoveOfAFetchBecomesTheFetch) {
  struct Case {
    Over kind;
    bool takesOver;
  };
  const Case cases[] = {
      {Over::Plain, true},       {Over::Predicated, true},    {Over::PredicateNotFetch, false},
      {Over::Negated, false},    {Over::Shared, false},       {Over::OtherBlock, false},
      {Over::StoreBetween, false}, {Over::WiderMask, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << static_cast<int>(k.kind));
    OptFixture t;
    Block* first = t.Plain();
    AddEdge(t.entry, first);
    Block* second = first;
    if (k.kind == Over::OtherBlock) {
      second = t.Plain();
      AddEdge(first, second);
    }
    AddEdge(second, t.exit);
    t.c->chip->flagWord |= 0x1800u;
    SetOption(t.c, Option::FoldSwizzleIntoFetch);
    t.build.SetInsertPoint(first);
    IRInst* a = t.build.Create(IrOp::IrLoadInterp);
    IRInst* p = nullptr;
    if (k.kind == Over::Predicated || k.kind == Over::PredicateNotFetch) {
      p = k.kind == Over::Predicated ? t.build.Create(IrOp::IrFetchTextureMap, {a})
                                     : t.build.Create(IrOp::IrAddFloat, {a, a});
      if (k.kind == Over::Predicated) SetAuxValue(p, 0x03020100);
    }
    IRInst* fetch = t.build.Create(IrOp::IrFetchTextureMap, {a});
    SetAuxValue(fetch, 0x05000102);  // zyx and the constant 0.0
    if (k.kind == Over::StoreBetween) t.Keep(t.build.Create(IrOp::IrUavStore, {a, a}));
    t.build.SetInsertPoint(second);
    IRInst* move = t.build.Create(IrOp::IrMovFloat, {fetch});
    // y and z from the fetch's z and x (0x01000001 on a wider mask).
    t.build.SetWriteMask(move, k.kind == Over::WiderMask ? 0x00000001u : 0x01000001u);
    move->SetOperandSwizzle(1, 0x04000204u);
    if (p) {
      move->SetPredicate(p, true, t.c);
      move->SetOperandSwizzle(static_cast<uint32_t>(move->sourceCount), kIdentitySwizzle);
    }
    if (k.kind == Over::Negated) t.build.SetModifiers(move, 1, true, false);
    t.Keep(t.build.Create(IrOp::IrExportFloat, {move}));
    if (k.kind == Over::Shared) t.Keep(t.build.Create(IrOp::IrExportFloat, {move}));
    GiveTempResults(t);
    const std::string before = Selects(move);
    const int32_t uses = move->useCounter;
    const uint32_t mask = move->GetWriteMask();
    EXPECT_TRUE(FoldSwizzleIntoFetch(move, 1, t.cfg));
    EXPECT_EQ(move->Opcode() == IrOp::IrFetchTextureMap, k.takesOver);
    EXPECT_EQ((fetch->flags[0] & kInstInBlock) == 0, k.takesOver);
    EXPECT_EQ(move->useCounter, uses);
    EXPECT_EQ(move->GetWriteMask(), mask);
    EXPECT_EQ(move->GetPredicateSource(), p);
    EXPECT_EQ(move->GetSourceInst(1), k.takesOver ? a : fetch);
    EXPECT_EQ(Selects(move), before);
    t.ExpectValid();
  }
}

}  // namespace
}  // namespace orv::sc::testing

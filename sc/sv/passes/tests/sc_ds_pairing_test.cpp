// Data-share pairing: which accesses pair, the offsets and stride the pair
// gets, the rebased addresses, and random access sequences that leave the
// data share and the exports as they were.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_program_builder.h"

namespace orv::sc::testing::ds_pairing {
namespace {

using O = SCOpcode;
using P = ProgramBuilder;

// Straight-line data-share code in the entry block: an address (the lane
// times 2^16, so that no two lanes meet at a byte whatever the offsets: the
// order of lanes within one access is not the program's; or an immediate), the state chain and M0 as the translator makes
// them, the read values exported.
struct DsProgram {
  P p;
  SCOperand* address = nullptr;
  SCOperand* state = nullptr;
  SCOperand* m0 = nullptr;
  std::vector<SCOperand*> reads;

  DsProgram() {
    SCInst* a = p.f.Def(SCOperandKind::VirtualVector, O::v_lshlrev_b32);
    a->SetSrcImmed(0, 16, p.f.C());
    a->SetSrcOperand(1, P::D(p.laneInput), p.f.C());
    address = P::D(p.Emit(a));
    SCInst* root = p.f.New(O::init_opnd);
    root->SetDstReg(p.f.C(), 0, SCOperandKind::MemLds, 0, 4);
    state = P::D(p.Emit(root));
    SCInst* m = p.f.Def(SCOperandKind::VirtualM0, O::s_mov_b32);
    m->SetSrcImmed(0, 0x8000, p.f.C());
    m0 = P::D(p.Emit(m));
  }
  void Address(SCInst* inst, int64_t immediate) {
    if (immediate >= 0) {
      inst->SetSrcImmed(0, static_cast<uint32_t>(immediate), p.f.C());
    } else {
      inst->SetSrcOperand(0, address, p.f.C());
    }
  }
  // immediate < 0: the register address.
  SCInst* Read(O op, int32_t offset, int64_t immediate = -1, SCOperand* follows = nullptr) {
    auto* r = p.f.NewAs<SCInstDataShare>(op);
    r->SetDstReg(p.f.C(), 0, SCOperandKind::VirtualVector, NextVirtualRegister(p.f.C(), SCOperandKind::VirtualVector),
                 SCRow(op).dstSize);
    Address(r, immediate);
    r->SetSrcOperand(1, follows ? follows : state, p.f.C());
    r->SetSrcOperand(2, m0, p.f.C());
    r->offset0 = offset;
    reads.push_back(P::D(r));
    return p.Emit(r);
  }
  SCInst* Write(O op, int32_t offset, SCOperand* data, int64_t immediate = -1) {
    auto* w = p.f.NewAs<SCInstDataShare>(op);
    w->SetDstReg(p.f.C(), 0, SCOperandKind::MemLds, 0, 4);
    Address(w, immediate);
    w->SetSrcOperand(1, data, p.f.C());
    w->SetSrcOperand(2, state, p.f.C());
    w->SetSrcOperand(3, m0, p.f.C());
    w->offset0 = offset;
    state = P::D(w);
    p.cfg->Pin(w);
    return p.Emit(w);
  }
  SCOperand* Value(float k) { return P::D(p.Vec(O::v_add_f32, {P::D(p.laneFloat), nullptr}, {k})); }
  void Finish() {
    for (size_t i = 0; i < reads.size(); i += 4) {
      std::vector<SCOperand*> four;
      for (size_t k = i; k < reads.size() && k < i + 4; ++k) four.push_back(reads[k]);
      if (four[0]->size != 4) continue;
      bool narrow = true;
      for (SCOperand* r : four) narrow = narrow && r->size == 4;
      if (!narrow) continue;
      p.cfg->Pin(p.Export(static_cast<int32_t>(i / 4), four));
    }
    p.Finish();
  }
  SCInterpreter Run() {
    SCInterpreter interp(p.cfg);
    interp.UseMemory(true);
    LaneWords lanes{};
    for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l);
    interp.SetInput(p.laneInput->GetDstOperand(0), lanes);
    interp.Run();
    return interp;
  }
};

// The last instruction of an opcode and how many there are.
const SCInst* Last(const SCCFG* cfg, O op, uint32_t* count) {
  const SCInst* found = nullptr;
  *count = 0;
  for (const DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next) {
    for (const SCInst* i = static_cast<const SCBlock*>(x)->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode == op) {
        found = i;
        ++*count;
      }
    }
  }
  return found;
}

// Only for data-share opcodes: the cast holds for them alone.
const SCInstDataShare* Only(const SCCFG* cfg, O op, uint32_t* count) {
  return static_cast<const SCInstDataShare*>(Last(cfg, op, count));
}

uint32_t Count(const SCCFG* cfg, O op) {
  uint32_t n = 0;
  Last(cfg, op, &n);
  return n;
}

void ExpectSameRun(DsProgram& d, const SCInterpreter& before, const char* what) {
  std::string problem;
  ASSERT_TRUE(SCValidateProgram(d.p.cfg, &problem)) << what << ": " << problem << SCListProgram(d.p.cfg);
  const SCInterpreter after = d.Run();
  ASSERT_EQ(after.Error(), "") << what << SCListProgram(d.p.cfg);
  EXPECT_TRUE(after.Exports() == before.Exports()) << what << SCListProgram(d.p.cfg);
}

// Two reads of one address: the pair form, its offsets and the rebase.
TEST(SCDsPairingTest, TwoReadsOfOneAddressPair) {
  struct Case {
    const char* what;
    O op;
    int32_t first, second;
    int64_t immediate;  // < 0: the register address
    O pair;
    int32_t offset0, offset1;
    uint32_t adds;         // v_add_i32 made for the address
    uint32_t rebasedImmediate;
  };
  const Case cases[] = {
      {"0 and 1020", O::ds_read_b32, 0, 1020, -1, O::ds_read2_b32, 0, 255, 0, 0},
      {"0 and 1024: stride 64", O::ds_read_b32, 0, 1024, -1, O::ds_read2st64_b32, 0, 4, 0, 0},
      {"second lower", O::ds_read_b32, 1020, 0, -1, O::ds_read2_b32, 255, 0, 0, 0},
      {"2000 and 2004 rebased", O::ds_read_b32, 2000, 2004, -1, O::ds_read2_b32, 0, 1, 1, 0},
      {"64-bit 0 and 2040", O::ds_read_b64, 0, 2040, -1, O::ds_read2_b64, 0, 255, 0, 0},
      {"64-bit 0 and 2048: stride 64", O::ds_read_b64, 0, 2048, -1, O::ds_read2st64_b64, 0, 4, 0, 0},
      {"immediate address rebased", O::ds_read_b32, 4000, 4008, 16, O::ds_read2_b32, 0, 2, 0, 4016},
      {"offsets at the 16-bit limit", O::ds_read_b32, 0xFFF8, 0xFFFC, -1, O::ds_read2_b32, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    DsProgram d;
    const SCOperand* address = d.address;
    d.Write(O::ds_write_b32, c.first, d.Value(1.0f), c.immediate);
    d.Write(O::ds_write_b32, c.second, d.Value(2.0f), c.immediate);
    d.Read(c.op, c.first, c.immediate);
    d.Read(c.op, c.second, c.immediate);
    d.Finish();
    const SCInterpreter before = d.Run();
    ASSERT_EQ(before.Error(), "") << c.what;
    ASSERT_TRUE(d.p.cfg->PairDataShareAccesses()) << c.what;
    uint32_t n = 0;
    const SCInstDataShare* pair = Only(d.p.cfg, c.pair, &n);
    ASSERT_EQ(n, 1u) << c.what << SCListProgram(d.p.cfg);
    EXPECT_EQ(Count(d.p.cfg, c.op), 0u) << c.what;
    EXPECT_EQ(pair->offset0, c.offset0) << c.what;
    EXPECT_EQ(pair->offset1, c.offset1) << c.what;
    EXPECT_EQ(pair->GetDstOperand(0)->size, 2 * SCRow(c.op).dstSize) << c.what;
    EXPECT_EQ(Count(d.p.cfg, O::v_add_i32), c.adds) << c.what;
    if (c.adds) {
      const SCInst* add = pair->GetSrcOperand(0)->definer;
      ASSERT_EQ(add->opcode, O::v_add_i32) << c.what;
      EXPECT_EQ(add->GetSrcOperand(0), address) << c.what;
      EXPECT_EQ(add->GetSrcOperand(1)->valueLow, static_cast<uint32_t>(std::min(c.first, c.second))) << c.what;
    } else if (c.immediate >= 0) {
      EXPECT_EQ(pair->GetSrcOperand(0)->valueLow, c.rebasedImmediate) << c.what;
    } else {
      EXPECT_EQ(pair->GetSrcOperand(0), address) << c.what;
    }
    // The old results' readers read the halves through copies.
    const O move = SCRow(c.op).dstSize == 4 ? O::v_mov_b32 : O::v_mov_b64;
    EXPECT_EQ(Count(d.p.cfg, move), 2u) << c.what;
    if (SCRow(c.op).dstSize == 4) ExpectSameRun(d, before, c.what);
  }
}

// A later pair at the same address reuses the rebased address.
TEST(SCDsPairingTest, ALaterPairReusesTheBase) {
  DsProgram d;
  for (int32_t k = 0; k < 4; ++k) d.Write(O::ds_write_b32, 2000 + 4 * k, d.Value(static_cast<float>(k)));
  for (int32_t k = 0; k < 4; ++k) d.Read(O::ds_read_b32, 2000 + 4 * k);
  d.Finish();
  const SCInterpreter before = d.Run();
  ASSERT_EQ(before.Error(), "");
  ASSERT_TRUE(d.p.cfg->PairDataShareAccesses());
  EXPECT_EQ(Count(d.p.cfg, O::v_add_i32), 1u) << SCListProgram(d.p.cfg);
  std::vector<std::pair<int32_t, int32_t>> offsets;
  for (const SCInst* i = d.p.cfg->GetMainEntryBlock()->FirstInst(); i; i = SCBlock::Next(i)) {
    if (i->opcode == O::ds_read2_b32) {
      auto* ds = static_cast<const SCInstDataShare*>(i);
      offsets.emplace_back(ds->offset0, ds->offset1);
    }
  }
  const std::vector<std::pair<int32_t, int32_t>> want{{0, 1}, {2, 3}};
  EXPECT_EQ(offsets, want);
  ExpectSameRun(d, before, "reuse");
}

// An older read paired after a base was made for a newer one cannot read
// that base: it is defined after the read.
TEST(SCDsPairingTest, AnOlderReadDoesNotReadALaterBase) {
  DsProgram d;
  for (int32_t k = 0; k < 4; ++k) d.Write(O::ds_write_b32, 2000 + 4 * k, d.Value(static_cast<float>(k)));
  d.Read(O::ds_read_b32, 2008);
  d.Read(O::ds_read_b32, 2000);
  d.Read(O::ds_read_b32, 2004);  // pairs with 2000: a base before that read
  d.Read(O::ds_read_b32, 2012);  // pairs with 2008, which comes before the base
  d.Finish();
  const SCInterpreter before = d.Run();
  ASSERT_EQ(before.Error(), "");
  ASSERT_TRUE(d.p.cfg->PairDataShareAccesses());
  EXPECT_EQ(Count(d.p.cfg, O::ds_read2_b32), 2u);
  ExpectSameRun(d, before, "older read");
}

TEST(SCDsPairingTest, WritesPairOnlyOnAnUnreadState) {
  struct Case {
    const char* what;
    int between;  // 0 nothing, 1 a read of the first write's state, 2 a third write
    bool pairs;
  };
  const Case cases[] = {
      {"back to back", 0, true},
      {"a read of the first state between", 1, false},
      {"a third write between", 2, false},
  };
  for (const Case& c : cases) {
    DsProgram d;
    SCOperand* a = d.Value(1.0f);
    SCOperand* b = d.Value(2.0f);
    d.Write(O::ds_write_b32, 8, a);
    if (c.between == 1) d.Read(O::ds_read_b32, 64);
    // At another address, so that it does not pair with the first itself.
    if (c.between == 2) d.Write(O::ds_write_b32, 128, d.Value(3.0f), 512);
    d.Write(O::ds_write_b32, 12, b);
    d.Read(O::ds_read_b32, 8);
    d.Read(O::ds_read_b32, 12);
    d.Finish();
    const SCInterpreter before = d.Run();
    ASSERT_EQ(before.Error(), "") << c.what;
    d.p.cfg->PairDataShareAccesses();
    uint32_t n = 0;
    const SCInstDataShare* pair = Only(d.p.cfg, O::ds_write2_b32, &n);
    EXPECT_EQ(n, c.pairs ? 1u : 0u) << c.what << SCListProgram(d.p.cfg);
    if (pair) {
      // The first write's data at offset 0, the second's at offset 1.
      EXPECT_EQ(pair->GetSrcOperand(1), a) << c.what;
      EXPECT_EQ(pair->GetSrcOperand(2), b) << c.what;
      EXPECT_EQ(pair->offset0, 2) << c.what;
      EXPECT_EQ(pair->offset1, 3) << c.what;
      EXPECT_EQ(pair->GetSrcOperand(3)->definer->opcode, O::init_opnd) << c.what;
    }
    ExpectSameRun(d, before, c.what);
  }
}

TEST(SCDsPairingTest, WhatNeverPairs) {
  struct Case {
    const char* what;
    O first, second;
    bool otherBlock;
  };
  const Case cases[] = {
      {"different widths", O::ds_read_b32, O::ds_read_b64, false},
      {"16-bit reads", O::ds_read_u16, O::ds_read_u16, false},
      {"signed 16-bit reads", O::ds_read_i16, O::ds_read_i16, false},
      {"8-bit reads", O::ds_read_u8, O::ds_read_u8, false},
      {"other blocks", O::ds_read_b32, O::ds_read_b32, true},
  };
  for (const Case& c : cases) {
    DsProgram d;
    d.Read(c.first, 0);
    if (c.otherBlock) {
      SCBlock* next = d.p.Block(d.p.main);
      SCBlockAddEdge(d.p.cur, next);
      d.p.cur = next;
    }
    d.Read(c.second, 8);
    d.Finish();
    EXPECT_FALSE(d.p.cfg->PairDataShareAccesses()) << c.what;
  }
  // Atomics and the two-address forms are left as they are.
  DsProgram d;
  auto* atomic = d.p.f.NewAs<SCInstDataShare>(O::ds_add_u32);
  atomic->SetDstReg(d.p.f.C(), 0, SCOperandKind::MemLds, 0, 4);
  atomic->SetSrcOperand(0, d.address, d.p.f.C());
  atomic->SetSrcOperand(1, d.Value(1.0f), d.p.f.C());
  atomic->SetSrcOperand(2, d.state, d.p.f.C());
  d.p.Emit(atomic);
  d.Read(O::ds_read2_b32, 0);
  d.Read(O::ds_read2_b32, 8);
  d.Finish();
  EXPECT_FALSE(d.p.cfg->PairDataShareAccesses());
}

// Two reads that do not fit each other both fit a third: the newer wins.
TEST(SCDsPairingTest, TheNewestCandidateWins) {
  DsProgram d;
  SCInst* older = d.Read(O::ds_read_b32, 0);
  SCInst* newer = d.Read(O::ds_read_b32, 2040);
  d.Read(O::ds_read_b32, 1020);
  d.Finish();
  ASSERT_TRUE(d.p.cfg->PairDataShareAccesses());
  EXPECT_EQ(older->opcode, O::ds_read_b32);
  EXPECT_EQ(newer->opcode, O::ds_read2_b32);
  EXPECT_EQ(static_cast<SCInstDataShare*>(newer)->offset0, 255);
  EXPECT_EQ(static_cast<SCInstDataShare*>(newer)->offset1, 0);
}

// Random straight-line sequences of 32-bit reads and writes at offsets near
// 0, near 2^10 and near 0xFFFF, on the lane's address or an immediate: the
// data share and the exports come out the same.
TEST(SCDsPairingTest, RandomAccessSequencesKeepTheirResults) {
  uint32_t paired = 0;
  for (uint32_t seed = 1; seed <= 80; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    DsProgram d;
    static constexpr int32_t kBases[] = {0, 1000, 2000, 0xFF00, 0xFFF0};
    const int64_t immediate = rng() % 3 == 0 ? static_cast<int64_t>(rng() % 64) * 4 : -1;
    for (uint32_t k = 0, n = 6 + rng() % 14; k < n; ++k) {
      const int32_t offset = kBases[rng() % std::size(kBases)] + static_cast<int32_t>(rng() % 16) * 4;
      if (offset > 0xFFFF) continue;
      if (rng() % 2) {
        d.Write(O::ds_write_b32, offset, d.Value(static_cast<float>(k)), immediate);
      } else {
        d.Read(O::ds_read_b32, offset, immediate);
      }
    }
    d.Finish();
    const SCInterpreter before = d.Run();
    ASSERT_EQ(before.Error(), "");
    if (d.p.cfg->PairDataShareAccesses()) ++paired;
    ExpectSameRun(d, before, "random");
  }
  EXPECT_GT(paired, 20u);
}

}  // namespace
}  // namespace orv::sc::testing::ds_pairing

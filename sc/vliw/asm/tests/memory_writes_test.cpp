// UAV (RAT) writes, local-memory writes and the wave-sync word.
#include <string>

#include "sc/core/cfg/cfg.h"
#include "sc/core/options.h"
#include "sc/ilreader/il_synchronisation.h"
#include "sc/vliw/asm/tests/asm_fixture.h"

namespace orv::sc::vliw::testing {
namespace {

constexpr uint32_t kUavRegKind = 96;
constexpr uint32_t kLdsRegKind = 90;
constexpr uint32_t kGwsRegKind = 121;
constexpr uint32_t kAckMark = 0x04;
constexpr uint32_t kWaitMark = 0x08;

uint32_t Occurrences(const std::string& text, const std::string& what) {
  uint32_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A rig on a chip of the newer two generations (41: the third, 48: the
// fourth) with a table of `uavs` UAV records.
struct WriteFixture : AsmProgramFixture {
  CfgUavRecord records[4] = {};
  explicit WriteFixture(int chipNumber, int32_t uavs = 4) : AsmProgramFixture(1) {
    chip = chipNumber;
    const bool fourth = chipNumber == 48;
    target.encoder = VliwEncoderFor(fourth ? VliwGeneration::Wyran : VliwGeneration::Vexan);
    target.generationIndex = fourth ? 7 : 6;
    target.separateEndWord = fourth;
    for (CfgUavRecord& r : records) r.kind = 1;
    cfg->uavs = records;
    cfg->uavCount = uavs;
    caps[IrOp::GwsBarrier].words[3] = 2;
    caps[IrOp::GwsInit].words[3] = 3;
    caps[IrOp::GwsSemaV].words[3] = 0;
  }
  ~WriteFixture() { cfg->uavs = nullptr; }

  // value (register 1) stored at the address in register 2's x.
  IRInst* Store(uint32_t opcode, int32_t uav, uint32_t marks, uint32_t valueSwizzle = kIdentitySwizzle) {
    IRInst* value = Input(1);
    IRInst* address = Input(2);
    IRInst* s = Op(opcode, uav, kXyzw, {{value, valueSwizzle}, {address, Swz(0, 0, 0, 0)}});
    s->ops[0].kind = kUavRegKind;
    s->SetResourceId(uav);
    s->OpWord(kWordFormat) |= marks;
    return s;
  }
  void ColourOut() { Export(kKindColour, 0, Input(3)); }
  // The first CF word of a CF opcode.
  const uint32_t* FindCf(int32_t opcode) {
    CodeStream& cf = as->Cf();
    for (uint32_t i = 0; i < cf.size(); ++i)
      if (Get(EncField::ExpCfInst, cf.at(i)) == static_cast<uint32_t>(opcode)) return cf.at(i);
    return nullptr;
  }
};

// An acknowledged straight-to-memory RAT write is followed by the
// acknowledgement wait; a cached one is not (its ack waits at the next
// read). Both decode and pass the checks and the analyzer on both chips.
TEST(UavWrites, AnAcknowledgedUncachedWriteIsFollowedByTheWaitACachedOneIsNot) {
  for (int chip : {41, 48}) {
    for (bool cached : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "chip " << chip << (cached ? " cached" : " uncached"));
      WriteFixture f(chip);
      SetOption(f.c, Option::UavNonUavSyncBug216513Workaround2);
      f.records[2].cached = cached ? 1 : 0;
      f.Store(IrOp::IrUavStore, 2, kAckMark, Swz(0, 1, 4, 4));
      f.ColourOut();
      ASSERT_EQ(f.Assemble(), 0);
      f.ExpectClean();
      const std::string text = f.Text();
      if (getenv("SHOW")) std::printf("%s\n", text.c_str());
      EXPECT_EQ(Occurrences(text, "WAIT_ACK"), cached ? 0u : 1u) << text;
      const int32_t op = f.target.encoder->Query(cached ? EncQuery::RatCachedWrite : EncQuery::RatUncachedWrite);
      const uint32_t* w = f.FindCf(op);
      ASSERT_NE(w, nullptr) << text;
      EXPECT_EQ(f.Get(EncField::RatId, w), 2u);
      EXPECT_EQ(f.Get(EncField::RatType, w), 3u);  // indexed, acknowledged
      EXPECT_EQ(f.Get(EncField::RatRwGpr, w), 1u);
      EXPECT_EQ(f.Get(EncField::RatIndexGpr, w), 2u);
      EXPECT_EQ(f.Get(EncField::ExpMark, w), 1u);
      // A cached write is the whole element (except the fourth generation's
      // typed store); a straight one the channels the value gives.
      EXPECT_EQ(f.Get(EncField::ExpCompMask, w), cached && chip == 41 ? 0xfu : 0x3u);
      EXPECT_EQ(f.cfg->uavUsedMask, 1u << 2);
      EXPECT_EQ(f.cfg->uavWrittenMask, 0u);  // a plain store is not counted as written
    }
  }
}

// Without the acknowledge mark the write is indexed, unmarked and nothing
// follows it; a write marked to wait has the wait before it. The atomics
// take their RAT operation from the opcode and count as written.
TEST(UavWrites, MarksAndOperations) {
  struct Case {
    uint32_t opcode, marks;
    uint32_t type, ratOp, waits;
  };
  const Case cases[] = {
      {IrOp::IrUavStore, 0, 1, 2, 0},
      {IrOp::IrUavStore, kWaitMark, 1, 2, 1},
      {IrOp::IrUavAdd, 0, 1, 7, 0},
      {IrOp::IrUavAdd, 0x01, 1, 39, 0},
      {IrOp::IrUavIncUint, 0, 1, 18, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "opcode " << k.opcode << " marks " << k.marks);
    WriteFixture f(41);
    f.Store(k.opcode, 1, k.marks);
    f.ColourOut();
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    const std::string text = f.Text();
    EXPECT_EQ(Occurrences(text, "WAIT_ACK"), k.waits) << text;
    const uint32_t* w = f.FindCf(f.target.encoder->Query(EncQuery::RatUncachedWrite));
    ASSERT_NE(w, nullptr) << text;
    EXPECT_EQ(f.Get(EncField::RatType, w), k.type);
    EXPECT_EQ(f.Get(EncField::RatInst, w), k.ratOp);
    EXPECT_EQ(f.Get(EncField::ExpMark, w), 0u);
    EXPECT_EQ(f.cfg->uavWrittenMask, k.opcode == IrOp::IrUavStore ? 0u : 2u);
  }
}

// The combined write is direct (its value register holds the address too):
// type 0, or 2 acknowledged (then followed by the wait), with the combined
// opcode and the typed-store operation.
TEST(UavWrites, CombinedWritesAreDirect) {
  for (int chip : {41, 48}) {
    for (bool ack : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "chip " << chip << (ack ? " ack" : ""));
      WriteFixture f(chip);
      SetOption(f.c, Option::UavNonUavSyncBug216513Workaround2);
      IRInst* value = f.Input(1);
      // The data in x, the address in w.
      IRInst* s = f.Op(IrOp::IrUavStoreCombined, 3, kXyzw, {{value, Swz(0, 4, 4, 3)}});
      s->ops[0].kind = kUavRegKind;
      s->SetResourceId(3);
      if (ack) s->OpWord(kWordFormat) |= kAckMark;
      f.ColourOut();
      ASSERT_EQ(f.Assemble(), 0);
      // It decodes and passes the hardware checks; the statistics analyzer
      // takes only indexed RAT writes, so it is not asked here.
      int result = -1;
      const std::string text =
          orv::vliw::test::Disassemble(f.Image(), ChipToDisasmTarget(static_cast<uint32_t>(chip)), 1, &result);
      EXPECT_EQ(result, 0) << text;
      EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
      const uint32_t* w = f.FindCf(f.target.encoder->Query(EncQuery::RatCombinedUncachedWrite));
      ASSERT_NE(w, nullptr) << text;
      EXPECT_EQ(f.Get(EncField::RatType, w), ack ? 2u : 0u);
      EXPECT_EQ(f.Get(EncField::RatInst, w), static_cast<uint32_t>(f.target.encoder->Query(EncQuery::RatTypedStore)));
      EXPECT_EQ(f.Get(EncField::ExpCompMask, w), 0x9u);
      EXPECT_EQ(Occurrences(text, "WAIT_ACK"), ack ? 1u : 0u) << text;
      EXPECT_EQ(f.cfg->uavUsedMask, 1u << 3);
    }
  }
}

// UAV ids without a record (or past the RAT id field) fail with 5; an
// indexed UAV needs its entry in the second table; the older encoders have
// no RAT word and fail with 13.
TEST(UavWrites, BadIdsAndOlderEncodersFail) {
  struct Case {
    int chip;
    int32_t uav, table;
    uint32_t marks;
    int32_t status;
  };
  const Case cases[] = {
      {41, 4, 4, 0, 5}, {41, -1, 4, 0, 5}, {41, 1, 4, 0x80, 5}, {32, 1, 4, 0, 13}, {41, 3, 4, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "chip " << k.chip << " uav " << k.uav << " marks " << k.marks);
    WriteFixture f(41, k.table);
    if (k.chip == 32) {
      f.chip = 32;
      f.target.encoder = VliwEncoderFor(VliwGeneration::Tovan);
    }
    IRInst* s = f.Store(IrOp::IrUavStore, 0, k.marks);
    s->OpWord(kWordTextureResource) = static_cast<uint32_t>(k.uav) & 0xffffu;
    f.ColourOut();
    EXPECT_EQ(f.Assemble(), k.status);
    if (k.status == 0) f.ExpectClean();
  }
}

// A local-memory write on the data-sharing revision: the write word with
// operation 4 (local) or 6 (global share), four data selects (7 where the
// write does not reach, the constant selectors one lower), the per-thread
// size and the absolute-address bit; it decodes and passes the checks. The
// plain revision has no such word.
TEST(LocalMemoryWrites, DataSharingWriteWords) {
  struct Case {
    uint32_t kind;
    uint8_t elementMode;
    uint32_t operation, relativeBit;
  };
  const Case cases[] = {{kLdsRegKind, 0, 4, 1}, {kLdsRegKind, 1, 4, 0}, {kKindTemp, 0, 6, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << k.kind << " mode " << int{k.elementMode});
    AsmProgramFixture f(1);
    f.UseLaterGeneration();
    f.shader.localStorage = 12;
    IRInst* data = f.Input(4);
    IRInst* store = f.Op(IrOp::IrDSStore, 0, Mask(true, true, false, true), {{data, Swz(2, 5, 0, 6)}});
    store->ops[0].kind = k.kind;
    store->ldsElementMode = k.elementMode;
    f.Export(kKindColour, 0, f.Input(3));
    ASSERT_EQ(f.Assemble(), 0);
    f.ExpectClean();
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    // The word itself, before the group flushes it.
    AsmProgramFixture g(1);
    g.UseLaterGeneration();
    g.shader.localStorage = 12;
    IRInst* data2 = g.Input(4);
    IRInst* store2 = g.Op(IrOp::IrDSStore, 0, Mask(true, true, false, true), {{data2, Swz(2, 5, 0, 6)}});
    store2->ops[0].kind = k.kind;
    store2->ldsElementMode = k.elementMode;
    ASSERT_EQ(g.Start(), 0);
    ASSERT_EQ(g.c->RunArmed([&] { g.as->EmitLdsStore(store2, 0, g.c); }), 0);
    ASSERT_TRUE(g.as->FetchPending());
    const uint32_t* w = g.as->PendingFetchWord();
    EXPECT_EQ(f.Get(EncField::LdsWrOpcode, w), 2u);
    EXPECT_EQ(f.Get(EncField::LdsWrOperation, w), k.operation);
    EXPECT_EQ(f.Get(EncField::LdsWrDataReg, w), 4u);
    EXPECT_EQ(f.Get(EncField::LdsWrDataSelX, w), 2u);
    EXPECT_EQ(f.Get(EncField::LdsWrDataSelY, w), 4u);
    EXPECT_EQ(f.Get(EncField::LdsWrDataSelZ, w), 7u);
    EXPECT_EQ(f.Get(EncField::LdsWrDataSelW, w), 5u);
    EXPECT_EQ(f.Get(EncField::LdsWrSize, w), 12u);
    EXPECT_EQ(f.Get(EncField::LdsWrD1Bit31, w), k.relativeBit);
  }
  AsmProgramFixture plain(1);
  IRInst* data = plain.Input(4);
  IRInst* store = plain.Op(IrOp::IrDSStore, 0, kXyzw, {{data, kIdentitySwizzle}});
  store->ops[0].kind = kLdsRegKind;
  plain.Export(kKindColour, 0, plain.Input(3));
  EXPECT_EQ(plain.Assemble(), 13);
}

// The wave-sync word: operation from the capability row, semaphore id in
// bits 16-20, value or count in bits 0-9, the global flag in bit 25. An id or
// count the word cannot hold fails the compile (6); the older encoders have
// no such word (13).
TEST(WaveSync, SemaphoreAndBarrierWords) {
  struct Case {
    int chip;
    uint32_t opcode, id, value, global;
    int32_t status;
  };
  const Case cases[] = {
      {41, IrOp::GwsInit, 5, 7, 1, 0},  {48, IrOp::GwsSemaV, 31, 0, 0, 0}, {41, IrOp::GwsBarrier, 0, 1023, 0, 0},
      {41, IrOp::GwsSemaV, 32, 0, 0, 6}, {48, IrOp::GwsBarrier, 0, 1024, 0, 6}, {32, IrOp::GwsInit, 1, 1, 0, 13},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "chip " << k.chip << " opcode " << k.opcode << " id " << k.id << " value "
                                      << k.value);
    WriteFixture f(k.chip == 32 ? 41 : k.chip);
    if (k.chip == 32) {
      f.chip = 32;
      f.target.encoder = VliwEncoderFor(VliwGeneration::Tovan);
    }
    IRInst* g = f.Op(k.opcode, 0, kXyzw, {});
    g->ops[0].kind = kGwsRegKind;
    g->OpWord(kWordGwsId) = k.id;
    g->OpWord(kWordGwsValue) = k.value;
    g->OpWord(kWordGwsFlags) = k.global;
    f.ColourOut();
    ASSERT_EQ(f.Assemble(), k.status);
    if (k.status != 0) continue;
    f.ExpectClean();
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    CodeStream& cf = f.as->Cf();
    const uint32_t* w = nullptr;
    for (uint32_t i = 0; i < cf.size() && !w; ++i)
      if (f.Get(EncField::CfInst, cf.at(i)) == static_cast<uint32_t>(f.target.encoder->Query(EncQuery::CfWaveSync)))
        w = cf.at(i);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(f.Get(EncField::WaveSyncD0Bits30, w), f.caps[k.opcode].words[3]);
    EXPECT_EQ(f.Get(EncField::WaveSyncD0Bits16, w), k.id);
    EXPECT_EQ(f.Get(EncField::WaveSyncD0Bits0, w), k.value);
    EXPECT_EQ(f.Get(EncField::WaveSyncD0Bit25, w), k.global);
    EXPECT_EQ(f.Get(EncField::CfBarrier, w), 1u);
  }
}

// The global data share has no word on the two older encoders: a GDS
// operation fails the compile there.
TEST(GlobalShare, TheOlderEncodersRefuseGdsOperations) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "second encoder" : "first encoder");
    AsmProgramFixture f(1);
    if (later) f.UseLaterGeneration();
    IRInst* address = f.Input(1);
    IRInst* g = f.Op(IrOp::IrGDSAdd, 0, kXyzw, {{address, kIdentitySwizzle}});
    g->ops[0].kind = 91;  // GDS
    f.Export(kKindColour, 0, f.Input(3));
    EXPECT_EQ(f.Assemble(), 13);
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing

// Resource ids on instructions, the queries that read them, the CFG's
// resource tables and the texture-resource reports to the chip model.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc {
namespace {

using testing::TestChip;
using testing::TestParts;
using testing::TrackingClient;

// Checks how instructions carry resource ids, from packing an id into operand words and reading it
// back to looking it up in the CFG's tables and recording its use. The fixture fixes the chip's
// counts before the chip model is created, then makes the arena, the CFG inside it and the tables
// sized by those counts. Tests build instructions through it and compare raw words, query results
// or the report strings collected by the test chip. A test that lends the compiler a stack handle
// or request must set that pointer back to null before the fixture's destructor runs Cleanup.
struct ResourceFixture {
  TrackingClient client;
  TestParts parts;
  Compiler* c = nullptr;
  CFG* cfg = nullptr;
  explicit ResourceFixture(int32_t resources = 4, int32_t second = 0, uint32_t cfgFlags = 0) {
    parts.chip.resourceCount = resources;
    parts.chip.secondResourceCount = second;
    c = new Compiler(client.Callbacks(), 0, 0, parts);
    EXPECT_EQ(c->RunArmed([&] { c->CreateChipModel(6); }), 0);
    c->BuildOpcodeTable();
    c->EnsureArena(1);
    cfg = ArenaMake<CFG>(c->arenas[1], c);
    // Assigns the whole word, so a default fixture runs with every flag in it clear, whatever the
    // constructor stored.
    cfg->flags[0] = cfgFlags;
    c->cfg = cfg;
    cfg->MakeResourceTables();
  }
  ~ResourceFixture() {
    // The CFG lives in arena 1 and is not deleted here; the compiler just lets go of it before
    // cleaning up.
    c->cfg = nullptr;
    c->Cleanup(true);
    delete c;
  }
  TestChip* Chip() { return static_cast<TestChip*>(c->chip); }
  IRInst* Make(uint32_t opcode) { return NewIRInst(opcode, c); }
};

struct SetIdCase {
  uint32_t opcode;
  int32_t id;
  uint32_t word9;   // after SetResourceId, starting from 0xabcd0000
  uint32_t word10;
  uint8_t textureValid;
  uint8_t fetchValid;
  int32_t readBack;  // GetResourceId
};

TEST(IrResource, SetResourceIdStoresByOpcodeFamily) {
  // UAV and rbuf opcodes replace only the low 16 bits: -2 turns 0xabcd0000 into 0xabcdfffe, and
  // the read sign-extends it back to -2. A texture fetch overwrites the whole word and raises its
  // valid byte, while a vertex fetch uses the other word and byte. The add stores nothing, so it
  // reads back -1.
  const SetIdCase cases[] = {
      {IrOp::IrUavLoad, 0x1234, 0xabcd1234u, 0, 0, 0, 0x1234}, {IrOp::IrUavStore, 7, 0xabcd0007u, 0, 0, 0, 7},
      {IrOp::IrRbufLoad, -2, 0xabcdfffeu, 0, 0, 0, -2},        {IrOp::IrFetchTextureMap, 5, 5u, 0, 1, 0, 5},
      {IrOp::IrFetchVertex, 9, 0xabcd0000u, 9, 0, 1, 9},       {IrOp::IrAddFloat, 3, 0xabcd0000u, 0, 0, 0, -1},
  };
  ResourceFixture f;
  for (const SetIdCase& k : cases) {
    IRInst* inst = f.Make(k.opcode);
    // The nonzero high half shows whether a store touches bits outside the id.
    inst->OpWord(kWordTextureResource) = 0xabcd0000u;
    inst->OpWord(kWordFetchResource) = 0;
    inst->OpWord(kWordValidBytes) = 0;
    inst->SetResourceId(k.id);
    EXPECT_EQ(inst->OpWord(kWordTextureResource), k.word9) << k.opcode;
    EXPECT_EQ(inst->OpWord(kWordFetchResource), k.word10) << k.opcode;
    EXPECT_EQ(inst->TextureValidByte(), k.textureValid) << k.opcode;
    EXPECT_EQ(inst->FetchValidByte(), k.fetchValid) << k.opcode;
    EXPECT_EQ(GetResourceId(inst), k.readBack) << k.opcode;
  }
}

TEST(IrResource, SecondIdAndTypeWordClearTheClassValidByte) {
  ResourceFixture f;
  IRInst* tex = f.Make(IrOp::IrFetchTextureMap);
  tex->SetResourceId(5);
  tex->SetFetchValidByte(1);
  // On a texture fetch the second id lands in the word where a vertex fetch keeps its first id.
  tex->SetSecondResourceId(9);
  EXPECT_EQ(tex->OpWord(kWordFetchResource), 9u);
  EXPECT_EQ(tex->TextureValidByte(), 0);
  EXPECT_EQ(tex->FetchValidByte(), 1);  // not the texture class's byte
  EXPECT_FALSE(HasResourceId(tex));
  EXPECT_EQ(GetResourceId(tex), -1);

  IRInst* vfetch = f.Make(IrOp::IrFetchVertex);
  vfetch->SetResourceId(4);
  ASSERT_TRUE(HasResourceId(vfetch));
  vfetch->SetSecondResourceId(6);
  EXPECT_EQ(vfetch->FetchValidByte(), 0);
  EXPECT_EQ(GetResourceId(vfetch), -1);

  tex->SetResourceId(3);
  ASSERT_EQ(GetResourceId(tex), 3);
  // The type word shares storage with the resource id, so the valid byte must drop or 11 would
  // read back as an id.
  SetTypeWord(tex, 11);
  EXPECT_EQ(tex->OpWord(kWordTextureResource), 11u);
  EXPECT_EQ(GetResourceId(tex), -1);
}

TEST(IrResource, ResourceIdsSurviveCloning) {
  ResourceFixture f;
  IRInst* tex = f.Make(IrOp::IrFetchTextureMap);
  tex->SetResourceId(2);
  IRInst* copy = CloneDetached(*tex, f.c, false);
  EXPECT_EQ(GetResourceId(copy), 2);
  // The word alone is not enough: the clone must carry the valid byte too.
  EXPECT_TRUE(HasResourceId(copy));
}

TEST(IrResource, ResourceTypeFromTheResourceTable) {
  ResourceFixture f(4);
  f.cfg->ResourceRecord(3)->type = 5;
  f.cfg->ResourceRecord(4)->type = 6;
  struct Case {
    int32_t id;  // -1: no resource set
    int32_t type;
  };
  // A count of 4 gives entries 0 to 4, so id 5 is just past the end and answers 0, as does entry
  // 0, whose type was left unset.
  const Case cases[] = {{3, 5}, {4, 6}, {0, 0}, {5, 0}, {-1, 0}};
  for (const Case& k : cases) {
    IRInst* tex = f.Make(IrOp::IrFetchTextureMap);
    if (k.id >= 0) tex->SetResourceId(k.id);
    EXPECT_EQ(GetResourceType(tex, f.c), k.type) << k.id;
  }
  IRInst* ext = f.Make(IrOp::IrFetchTextureMapExt);
  // Entry 4 has type 6, so an answer of 4 shows that this opcode's type is the word itself, not a
  // table lookup.
  ext->OpWord(kWordFetchResource) = 4;
  EXPECT_EQ(GetResourceType(ext, f.c), 4);
  // Without a resource id, the first component word names the entry.
  IRInst* bySampler = f.Make(IrOp::IrFetchTextureMap);
  bySampler->OpWord(kWordTextureResource) = 3;
  EXPECT_FALSE(HasResourceId(bySampler));
  EXPECT_EQ(GetResourceType(bySampler, f.c), 5);
  bySampler->OpWord(kWordTextureResource) = 99;
  EXPECT_EQ(GetResourceType(bySampler, f.c), 0);
}

TEST(IrResource, TablesSizedByTheChipModel) {
  struct Case {
    int32_t resources;
    int32_t second;
    bool chipRecords;
  };
  // Second counts of 0 and 2 make chip records; -1 makes none, nor does 2147483647, where one more
  // entry would overflow int32_t.
  const Case cases[] = {{4, 0, true}, {0, 2, true}, {2, -1, false}, {1, 2147483647, false}};
  for (const Case& k : cases) {
    ResourceFixture f(k.resources, k.second);
    // The count itself is a valid index, so even a count of 0 leaves one record.
    EXPECT_NE(f.cfg->ResourceRecord(k.resources), nullptr);
    EXPECT_EQ(f.cfg->ResourceRecord(k.resources + 1), nullptr);
    EXPECT_EQ(f.cfg->ResourceRecord(-1), nullptr);
    for (int32_t i = 0; i <= k.resources; ++i) EXPECT_EQ(f.cfg->ResourceRecord(i)->sampler, 0);
    EXPECT_EQ(f.cfg->chipRecords != nullptr, k.chipRecords) << k.second;
    EXPECT_EQ(f.cfg->chipRecordVector != nullptr, k.chipRecords);
    EXPECT_EQ(f.Chip()->streamOutInits, k.chipRecords ? 1 : 0);
    if (k.chipRecords) {
      EXPECT_EQ(f.cfg->chipRecords[k.second].words[16], 0);
    }
    EXPECT_EQ(f.cfg->optionRecords, nullptr);
  }
}

TEST(IrResource, OptionRecordsOnlyWithTheirOptionAndChipRecords) {
  for (int32_t second : {0, -1}) {
    ResourceFixture f(1, second);
    testing::SetOption(f.c, Option::GlobalReturnBuffer);
    // The fixture made its tables before the option was set, so they are made again for it to
    // count.
    f.cfg->MakeResourceTables();
    EXPECT_EQ(f.cfg->optionRecords != nullptr, second >= 0) << second;
    if (second >= 0) {
      EXPECT_EQ(f.cfg->optionRecords[2].words[16], 0);
    }
  }
}

TEST(IrResource, RegionTableMadeWithTheCfg) {
  ResourceFixture f;
  ASSERT_NE(f.cfg->regionVector, nullptr);
  EXPECT_EQ(f.cfg->regionVector->size, 0u);
  EXPECT_EQ(f.cfg->regionTable.arena, f.c->arenas[1]);
}

struct ReportCase {
  uint32_t opcode;
  int32_t id;
  uint32_t writeMask;
  // "s2:3" pairs sampler 2 with resource 3, "r3" is the resource alone and "c0:3" pairs channel 0
  // with it; order matters in the comparison.
  std::vector<std::string> reports;
};

TEST(IrResource, TextureResourcesReportedInOrder) {
  // A zero byte in the mask reports its channel, lowest byte first: 0x01000100 gives channels 0
  // and 2, 0x01010101 none. The load reports no sampler even though entry 3 has one.
  const ReportCase cases[] = {
      {IrOp::IrFetchTextureMap, 3, 0x01000100u, {"s2:3", "r3", "c0:3", "c2:3"}},
      {IrOp::IrFetchTextureMap, 1, 0x01010101u, {"s0:1", "r1"}},
      {IrOp::IrFetchLoad, 3, 0x00000001u, {"r3", "c1:3", "c2:3", "c3:3"}},
      {IrOp::IrFetchVertex, 3, 0, {}},       // reads no texture
      {IrOp::IrFetchTextureMap, -1, 0, {}},  // names no resource
  };
  for (const ReportCase& k : cases) {
    ResourceFixture f(4);
    f.cfg->ResourceRecord(3)->sampler = 2;
    IRInst* inst = f.Make(k.opcode);
    if (k.id >= 0) inst->SetResourceId(k.id);
    inst->ops[0].swizzle = k.writeMask;
    f.cfg->RecordTextureResources(inst);
    EXPECT_EQ(f.Chip()->resourceReports, k.reports) << k.opcode << " " << k.id;
  }
}

TEST(IrResource, BaseChipRecordsTheShadersResourceUse) {
  ResourceFixture f(4);
  f.cfg->ResourceRecord(3)->sampler = 2;
  IRInst* inst = f.Make(IrOp::IrFetchTextureMap);
  inst->SetResourceId(3);
  inst->ops[0].swizzle = 0x01000100u;
  SCHandle handle{};
  SCCompileOutput use{};
  // Every slot shares one record, so the use is found whichever slot the chip picks.
  for (SCCompileOutput*& slot : handle.outputSlots) slot = &use;
  f.c->handle = &handle;
  f.cfg->RecordTextureResources(inst);
  // The repeat separates counters from sets: the use count reaches 2 while the bits stay as they
  // were.
  f.cfg->RecordTextureResources(inst);
  EXPECT_EQ(use.resourceSets[2][0], 1u << 3);
  EXPECT_EQ(use.resourceUses[3], 2u);
  EXPECT_EQ(use.channelResources[0][0], 1u << 3);
  EXPECT_EQ(use.channelResources[1][0], 0u);
  EXPECT_EQ(use.channelResources[2][0], 1u << 3);

  // Resources past the record's 256 bits and unknown samplers are ignored.
  HwLimits* chip = f.c->chip;
  chip->ReportSamplerUse(0, 256, f.c);
  chip->ReportSamplerUse(kResourceSetCount, 5, f.c);
  chip->ReportResourceUse(300, f.c);
  chip->ReportChannelUse(4, 5, f.c);
  chip->ReportChannelUse(3, 255, f.c);
  // Id 256 must not wrap round to bit 0 of the first word.
  EXPECT_EQ(use.resourceSets[0][0], 0u);
  // Id 255 is the last that fits: 7 * 32 + 31, so word 7, bit 31.
  EXPECT_EQ(use.channelResources[3][7], 1u << 31);

  // Nothing is recorded while the literal bounds differ.
  f.cfg->literalBounds[1] = 1;
  chip->ReportResourceUse(3, f.c);
  chip->ReportSamplerUse(1, 3, f.c);
  EXPECT_EQ(use.resourceUses[3], 2u);
  EXPECT_EQ(use.resourceSets[1][0], 0u);

  // With a compile request its two sides decide the same: one program, or not.
  f.cfg->literalBounds[1] = 0;
  StageRecord vertex{};
  StageRecord pixel{};
  CompileRequest request{};
  request.current = request.vertexSide = request.pixelSide = &vertex;
  f.c->request = &request;
  chip->ReportResourceUse(3, f.c);
  EXPECT_EQ(use.resourceUses[3], 3u);
  // Different stage records on the two sides stop recording, so the count stays at 3.
  request.pixelSide = &pixel;
  chip->ReportResourceUse(3, f.c);
  EXPECT_EQ(use.resourceUses[3], 3u);
  // The fixture was declared first and is destroyed last, after these locals are gone.
  f.c->request = nullptr;
  f.c->handle = nullptr;
}

TEST(IrResource, MarkOperandResourceByBindingKind) {
  ResourceFixture f(4, 0, kCfgLinkedMode);
  SCHandle handle{};
  SCCompileOutput outs[5] = {};
  // Each stage gets its own output, so stage 0 must write to outs[0].
  for (uint32_t s = 0; s < 5; ++s) handle.outputSlots[kStageSlotOrder[s]] = &outs[s];
  f.c->handle = &handle;
  f.cfg->stage = 0;
  SCCompileOutput& out = outs[0];

  IRInst* binding = f.Make(IrOp::IrAddFloat);
  binding->ops[0].number = 70;
  IRInst* def = f.Make(IrOp::IrAddFloat);
  def->SetSource(2, binding, false, f.c);
  def->regInfoWord = 33;
  IRInst* user = f.Make(IrOp::IrAddFloat);
  user->SetSource(1, def, false, f.c);

  // Kind 1026 goes from the user's source 1 to def, then through def's source 2 to the binding.
  // Its number 70 is 2 * 32 + 6, hence word 2, bit 6.
  f.c->MarkOperandResource(user, 1, 1026);
  EXPECT_EQ(out.bitSetB[2], 1u << 6);
  // Kind 1025 stops at def and takes its register info word: 33 is word 1, bit 1.
  f.c->MarkOperandResource(user, 1, 1025);
  EXPECT_EQ(out.bitSetB[1], 1u << 1);
  uint32_t before[8];
  std::copy(std::begin(out.bitSetB), std::end(out.bitSetB), before);
  f.c->MarkOperandResource(user, 1, 1024);
  f.c->MarkOperandResource(user, 3, 1025);  // past the sources
  f.c->MarkOperandResource(user, 2, 1026);  // source without a definition
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(out.bitSetB)));
  f.c->handle = nullptr;
}

TEST(IrResource, OperandRegInfoWord) {
  ResourceFixture f(4, 0, kCfgLinkedMode);
  IRInst* def = f.Make(IrOp::IrAddFloat);
  def->regInfoWord = 12;
  IRInst* user = f.Make(IrOp::IrAddFloat);
  user->regInfoWord = 7;
  user->SetSource(1, def, false, f.c);
  // Index 0 means the instruction's own word; higher indices read the word of that source's
  // definition, or 0 when there is none.
  EXPECT_EQ(GetOperandRegInfoWord(user, 0), 7u);
  EXPECT_EQ(GetOperandRegInfoWord(user, 1), 12u);
  EXPECT_EQ(GetOperandRegInfoWord(user, 2), 0u);
}

}  // namespace
}  // namespace orv::sc

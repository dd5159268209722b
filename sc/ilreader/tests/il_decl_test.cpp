// Declarations: the tables they fill and the declarations they refuse.
#include "sc/ilreader/il_decl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "analysis/il/il_tokens.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/tests/il_flow_translate_fixture.h"

namespace orv::sc::testing {
namespace {

// The pixel input's entry definition (its interpolator load).
IRInst* InputDef(FlowTranslation& f, int32_t number) {
  VRegInfo* reg = f.cfg->regTable->Find(RegKindForILType(f.c, 33), number, 0);  // `v`
  if (!reg || !reg->IsInterpolator()) return nullptr;
  return static_cast<Interpolator*>(reg)->inputLoad;
}

std::vector<std::vector<uint32_t>> g_declared;
void RecordInput(CFG*, const uint32_t* d, Compiler*) { g_declared.push_back({d[0], d[2], d[3]}); }

TEST(IlDecl, SlicePixelShaderDeclarations) {
  FlowTranslation f;
  ASSERT_EQ(f.Run(Ps("dcl_input_generic_interp(linear) v0.xy__\n"
                     "dcl_input_generic_interp(linear) v1\n"
                     "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
                     "dcl_output_generic o0\n"
                     "dcl_literal l0, 0x3F800000, 0x00000000, 0x00000000, 0x3F800000\n"
                     "sample_resource(0)_sampler(0) r0, v0\n"
                     "mul r0, r0, v1\n"
                     "mov o0, r0\n")),
            0);
  EXPECT_EQ(f.tables.interpolants.lowest, 0);
  EXPECT_EQ(f.tables.interpolants.highest, 1);
  // The resource is declared, a texture of dimension 2d, and the CFG's record carries the dimension.
  EXPECT_EQ(f.tables.declaredResources[0], 1);
  EXPECT_EQ(f.tables.resources[0].kind, 1);
  EXPECT_EQ(f.tables.resources[0].samplerClass, 3);
  EXPECT_NE(f.tables.resources[0].dimension, 0);
  EXPECT_EQ(f.cfg->ResourceRecord(0)->type, f.tables.resources[0].dimension);
  ASSERT_NE(f.cfg->resourceReads, nullptr);
  // Component info on the declared channels only: select 1, usage, register number.
  IRInst* v0 = InputDef(f, 0);
  ASSERT_NE(v0, nullptr);
  EXPECT_EQ(GetComponentTag(v0, 0), 1u);
  EXPECT_EQ(GetComponentTag(v0, 1), 1u);
  EXPECT_EQ(GetComponentTag(v0, 2), 0u);
  EXPECT_EQ(GetComponentValue16(InputDef(f, 1), 3), 1u);
  // The literal is in both maps.
  ASSERT_NE(f.cfg->literalRegs, nullptr);
  EXPECT_NE(f.cfg->literalRegs->Lookup(0), 0u);
  EXPECT_EQ(f.tables.highestLiteral, 0);
  f.ExpectValid();
}

TEST(IlDecl, PixelInputInterpolationFlagsByMode) {
  struct Case {
    uint32_t mode;
    uint32_t flags;
  };
  const Case cases[] = {{1, 0x5}, {3, 0x0}, {5, 0x8}, {6, 0x3}, {7, 0xB}};
  const std::vector<uint32_t> base = FlowTranslation::Assemble(Ps("dcl_input_generic_interp(linear) v2.x_z_\n"));
  for (const Case& k : cases) {
    std::vector<uint32_t> words = base;
    words[2] = (words[2] & ~(7u << 21)) | k.mode << 21;
    FlowTranslation f;
    ASSERT_EQ(f.RunWords(words), 0);
    IRInst* def = InputDef(f, 2);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->OpWord(kWordInterpolationFlags), k.flags) << "mode " << k.mode;
    EXPECT_EQ(GetComponentTag(def, 0), 1u);
    EXPECT_EQ(GetComponentTag(def, 1), 0u);
    EXPECT_EQ(GetComponentTag(def, 2), 1u);
  }
}

TEST(IlDecl, SliceVertexShaderDeclarations) {
  FlowTranslation base;
  EXPECT_EQ(base.Run(Vs("dcl_input_generic v0\nmov r0, v0\n")), 13);  // the base model declares no inputs

  FlowTranslation f;
  g_declared.clear();
  f.Chip().config.declareInput = RecordInput;
  ASSERT_EQ(f.Run(Vs("dcl_input_generic v0\ndcl_input_generic v3\n"
                     "dcl_output_position o0\ndcl_output_generic o1\n"
                     "mov o0, v0\nmov o1, v3\n")),
            0);
  ASSERT_EQ(g_declared.size(), 2u);
  EXPECT_EQ(g_declared[1], (std::vector<uint32_t>{3, 0x07060504, g_declared[1][2]}));
  EXPECT_EQ(f.tables.vertexInputs.lowest, 0);
  EXPECT_EQ(f.tables.vertexInputs.highest, 3);
  EXPECT_EQ(f.cfg->regTable->positionNumbers[0], 0);
  EXPECT_EQ(f.tables.highestOutput, 1);
  EXPECT_EQ(f.tables.interpolants.highest, 1);
  EXPECT_EQ(f.tables.interpolantKind, 41);
  f.ExpectValid();
}

// The position and point-size outputs export through their own kinds once
// declared; no parameter export is made for them.
TEST(IlDecl, VertexPositionOutputsGetNoParameterExport) {
  struct Case {
    const char* decl;
    uint32_t kind;  // `EP` (6) or `ES` (7)
  };
  const Case cases[] = {{"dcl_output_position o2\n", 6}, {"dcl_output_pointsize o2\n", 7}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.decl);
    FlowTranslation f;
    f.Chip().config.declareInput = RecordInput;
    ASSERT_EQ(f.Run(Vs(std::string("dcl_input_generic v0\n") + k.decl + "dcl_output_generic o1\n" +
                       "mov o2, v0\nmov o1, v0\n")),
              0);
    std::vector<std::pair<uint32_t, int32_t>> exports;
    IRInst* own = nullptr;
    for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
        if (inst->Opcode() != IrOp::IrExportFloat) continue;
        exports.emplace_back(inst->ops[0].kind, inst->ops[0].number);
        if (inst->ops[0].kind == k.kind) own = inst;
      }
    EXPECT_EQ(std::count(exports.begin(), exports.end(), std::pair<uint32_t, int32_t>{41, 2}), 0);
    EXPECT_EQ(std::count(exports.begin(), exports.end(), std::pair<uint32_t, int32_t>{41, 1}), 1);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->ops[0].number, 0);
    EXPECT_EQ(GetComponentKind(own, 0), k.kind == 6 ? 0u : 1u);
    f.ExpectValid();
  }
}

// Each clip-distance output also leaves through its own distance export
// (`CLD`, once per register), the second distinct register's marked as the
// second distance vector.
TEST(IlDecl, ClipDistanceOutputs) {
  FlowTranslation f;
  f.Chip().config.declareInput = RecordInput;
  f.Chip().config.outputSlots = true;
  ASSERT_EQ(f.Run(Vs("dcl_output_clipdistance o0.x\ndcl_output_clipdistance o1.x\ndcl_output_clipdistance o0._y\n"
                     "dcl_output_clipdistance o2.x\nmov o0.xy, r0.0\nmov o1.x, r0.0\nmov o2.x, r0.0\n")),
            0);
  EXPECT_EQ(f.cfg->regTable->distanceOutputs[0], 0);
  EXPECT_EQ(f.cfg->regTable->distanceOutputs[1], 1);
  std::vector<IRInst*> distances;
  IRInst* own[3] = {};
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (inst->Opcode() != IrOp::IrExportFloat) continue;
      if (inst->ops[0].kind == 68) distances.push_back(inst);
      const int32_t n = inst->ops[0].number;
      if (inst->ops[0].kind == 41 && n >= 0 && n < 3) own[n] = inst;
    }
  ASSERT_EQ(distances.size(), 3u);
  struct Expected {
    int32_t number;
    uint32_t written;  // channels
    uint32_t secondVector;
  };
  const Expected expected[] = {{0, 0x3, 0}, {1, 0x1, 1}, {2, 0x1, 0}};
  for (size_t i = 0; i < 3; ++i) {
    IRInst* d = distances[i];
    EXPECT_EQ(d->ops[0].number, expected[i].number);
    EXPECT_EQ(d->OpWord(kWordExportRingSlot), expected[i].secondVector) << i;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(d->GetWriteMaskByte(ch) == kMaskWrite, (expected[i].written >> ch & 1) != 0) << i << " " << ch;
      EXPECT_EQ(GetComponentKind(d, ch), 14u) << i << " " << ch;
    }
    // The distance export reads the value the output's own export reads.
    ASSERT_NE(own[i], nullptr);
    EXPECT_NE(d->ops[1].reg, nullptr);
    EXPECT_EQ(d->ops[1].reg, own[i]->ops[1].reg);
  }
  f.ExpectValid();
  // Without output slots of its own the stage makes no distance export.
  FlowTranslation plain;
  ASSERT_EQ(plain.Run(Vs("dcl_output_clipdistance o0.x\nmov o0.x, r0.0\n")), 0);
  EXPECT_EQ(plain.cfg->regTable->Find(68, 0, 0), nullptr);
}

TEST(IlDecl, LiteralsAndDefinitions) {
  struct Case {
    std::string body;
    int32_t status;
  };
  const Case cases[] = {
      {"dcl_literal l0, 1, 2, 3, 4\ndcl_literal l0, 1, 2, 3, 4\n", 0},
      {"dcl_literal l0, 1, 2, 3, 4\ndcl_literal l0, 1, 2, 3, 5\n", 13},
      {"def c0, 1.0, 2.0, 3.0, 4.0\ndef c0, 1.0, 2.0, 3.0, 4.0\n", 0},
      {"def c0, 1.0, 2.0, 3.0, 4.0\ndef c0, 1.0, 2.0, 3.5, 4.0\n", 13},
      {"defb b0, 1\ndefb b0, 0\n", 13},
  };
  for (const Case& k : cases) {
    FlowTranslation f;
    EXPECT_EQ(f.Run(Ps(k.body)), k.status) << k.body << f.failedOpcode << " " << f.c->failureValue;
  }
  FlowTranslation literal;
  ASSERT_EQ(literal.Run(Ps("dcl_literal l3, 0x3F800000, 2, 3, 4\n")), 0);
  EXPECT_EQ(literal.tables.literals[3], (std::array<uint32_t, 4>{0x3F800000, 2, 3, 4}));
  EXPECT_EQ(literal.tables.highestLiteral, 3);
}

TEST(IlDecl, ResourcesAndUavIdsAgainstTheChipsLimits) {
  struct Case {
    std::string body;
    int32_t status;
  };
  const Case cases[] = {
      {"dcl_resource_id(15)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n", 0},
      {"dcl_resource_id(16)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n", 5},
      {"dcl_raw_uav_id(11)\n", 0},
      {"dcl_raw_uav_id(12)\n", 5},
      {"dcl_struct_uav_id(300) 16\n", 5},
      {"dcl_typed_uav_id(12)_type(2d)_fmtx(float)\n", 5},
      {"dcl_uav_id(3)_type(2d)_fmtx(float)\n", 0},
      {"dcl_arena_uav_id(5)\n", 0},
      {"dcl_arena_uav_id(1023)\n", 13},
  };
  for (const Case& k : cases) {
    FlowTranslation f;
    EXPECT_EQ(f.Run("il_cs_2_0\n" + k.body + "end\n"), k.status) << k.body;
  }
  // The arena's UAVs fail as any UAV id when the chip's table is smaller.
  FlowTranslation small;
  small.Chip().uavSlotCount = 8;
  EXPECT_EQ(small.Run("il_cs_2_0\ndcl_arena_uav_id(5)\nend\n"), 5);
}

// The chip's passes run after the reader is gone: the UAV records, access
// flags included, are handed to the CFG.
TEST(IlDecl, UavRecordsAreHandedToTheCfg) {
  FlowTranslation f;
  ASSERT_EQ(f.Run("il_cs_2_0\ndcl_raw_uav_id(9)\ndcl_uav_id(3)_type(2d)_fmtx(float)\nend\n"), 0);
  ASSERT_EQ(f.c->RunArmed([&] { PublishUavTable(f.cfg, f.tables); }), 0);
  ASSERT_EQ(f.cfg->uavCount, static_cast<int32_t>(f.tables.uavs.size()));
  for (int32_t id = 0; id < f.cfg->uavCount; ++id) {
    const IlUavRecord& u = f.tables.uavs[static_cast<size_t>(id)];
    const CfgUavRecord* r = f.cfg->UavRecord(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, u.kind) << id;
    EXPECT_EQ(r->dimension, u.dimension) << id;
    EXPECT_EQ(r->format, u.format) << id;
    EXPECT_EQ(r->access, u.access) << id;
  }
  EXPECT_EQ(f.cfg->UavRecord(9)->kind, 1);
  EXPECT_EQ(f.cfg->UavRecord(3)->kind, 3);
  EXPECT_EQ(f.cfg->UavRecord(3)->access, 1);
  EXPECT_EQ(f.cfg->UavRecord(f.cfg->uavCount), nullptr);
  EXPECT_EQ(f.cfg->UavRecord(-1), nullptr);
}

TEST(IlDecl, RedeclarationsAndArenaUavs) {
  FlowTranslation f;
  ASSERT_EQ(f.Run("il_cs_2_0\n"
                  "dcl_resource_id(1)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
                  "dcl_resource_id(1)_type(2darray)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
                  "dcl_raw_uav_id(9)\n"
                  "dcl_arena_uav_id(5)\n"
                  "dcl_indexed_temp_array x1[16]\ndcl_indexed_temp_array x1[4]\n"
                  "end\n"),
            0);
  FlowTranslation first;
  ASSERT_EQ(first.Run("il_cs_2_0\ndcl_resource_id(1)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\nend\n"), 0);
  EXPECT_NE(f.tables.resources[1].dimension, first.tables.resources[1].dimension);  // overwritten
  EXPECT_EQ(f.tables.indexedTempSizes[1], 16);  // the second declaration is ignored
  EXPECT_EQ(f.tables.uavs[8].kind, 1);
  EXPECT_EQ(f.tables.uavs[9].kind, 1);  // declared before: kept
  EXPECT_EQ(f.tables.uavs[10].kind, 3);
  EXPECT_EQ(f.tables.uavs[10].format, 5);
  EXPECT_EQ(f.tables.highestArenaUav, 5);
}

// On chips that keep indexed temporaries in scratch memory each array opens
// a buffer whose size reaches the layout's size table, and its opening
// instruction is bound like translated code: it defines the array.
TEST(IlDecl, IndexedTempArraysOpenSizedScratchBuffers) {
  FlowTranslation f;
  f.Chip().flagWord |= 0x8;
  ASSERT_EQ(f.Run("il_cs_2_0\ndcl_indexed_temp_array x1[16]\ndcl_indexed_temp_array x1[4]\n"
                  "dcl_indexed_temp_array x3[5]\nend\n"),
            0);
  ASSERT_NE(f.cfg->scratchBufferSizes, nullptr);
  const ArenaVector& sizes = *f.cfg->scratchBufferSizes;
  ASSERT_EQ(sizes.size, 4u);
  EXPECT_EQ(sizes.data[0], 0u);
  EXPECT_EQ(sizes.data[1], 16u);  // the second declaration is ignored
  EXPECT_EQ(sizes.data[2], 0u);
  EXPECT_EQ(sizes.data[3], 5u);
  int inits = 0;
  for (IRInst* i = f.cfg->entry->FirstInst(); i; i = f.cfg->entry->NextInst(i)) {
    if (i->Opcode() != IrOp::IrMemInit) continue;
    ++inits;
    VRegInfo* reg = i->GetOperandReg(0);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->GetDefInst(), i);
  }
  EXPECT_EQ(inits, 2);
}

TEST(IlDecl, SizesThatWouldGrowTablesOrOverflowFail) {
  struct Case {
    std::string body;
    int32_t status;
  };
  const Case cases[] = {
      {"dcl_cb cb15[4]\n", 0},
      {"dcl_cb cb16[4]\n", 1},
      {"dcl_indexed_temp_array x4095[2]\n", 0},
      {"dcl_indexed_temp_array x4096[2]\n", 13},
      {"dcl_num_thread_per_group 1024, 1024, 2\n", 0},
      {"dcl_num_thread_per_group 65536, 65536, 1\n", 13},
      // Three factors near 2^31 each: the running product must not wrap.
      {"dcl_num_thread_per_group 2147483647, 2147483647, 2147483647\n", 13},
      {"dcl_total_num_thread_group 2147483647, 2147483647, 2147483647\n", 13},
  };
  for (const Case& k : cases) {
    FlowTranslation f;
    EXPECT_EQ(f.Run("il_cs_2_0\n" + k.body + "end\n"), k.status) << k.body << f.failedOpcode << " " << f.c->failureValue;
  }
  FlowTranslation group;
  ASSERT_EQ(group.Run("il_cs_2_0\ndcl_num_thread_per_group 8, 4, 2\nend\n"), 0);
  EXPECT_EQ(group.cfg->groupSize[1], 4);
  EXPECT_EQ(group.cfg->groupSizeProduct, 64);
}

TEST(IlDecl, StreamsAndDomains) {
  // Geometry: a stream after an output declared without one is late.
  const std::vector<uint32_t> gs = FlowTranslation::Assemble(Vs("dcl_output_generic o0\ndcl_stream 1\n"));
  struct Case {
    int32_t stage;  // IL shader type written into the version token
    uint32_t stream;
    int32_t status;
  };
  const Case cases[] = {{2, 1, 22}, {0, 1, 13}, {2, 4, 13}};
  for (const Case& k : cases) {
    std::vector<uint32_t> words = gs;
    words[1] = (words[1] & ~0x00FF0000u) | static_cast<uint32_t>(k.stage) << 16;
    const size_t stream = words.size() - 2;  // dcl_stream's opcode token before the end token
    words[stream] = (words[stream] & 0xFFFF) | k.stream << 16;
    FlowTranslation f;
    EXPECT_EQ(f.RunWords(words), k.status) << k.stage << " " << k.stream;
  }
  // The domain later indexes three-entry tables.
  const std::vector<uint32_t> ds = FlowTranslation::Assemble(Vs("dcl_ts_domain_tri\n"));
  for (uint32_t domain : {2u, 3u}) {
    std::vector<uint32_t> words = ds;
    words[2] = (words[2] & 0xFFFF) | domain << 16;
    FlowTranslation f;
    EXPECT_EQ(f.RunWords(words), domain > 2 ? 13 : 0) << domain;
    if (domain == 2) {
      EXPECT_EQ(f.tables.domain, 2);
    }
  }
}

// Topologies per geometry stream, the maximum vertex count and the channel
// defaults land in the CFG's records.
TEST(IlDecl, OutputBookkeepingRecords) {
  // The assembler has no spelling for the vertex count: a `dcl_stream 0`
  // stands in for it and is rewritten.
  std::vector<uint32_t> words = FlowTranslation::Assemble(
      "il_gs_2_0\ndcl_output_topology_line_strip\ndcl_stream 0\ndcl_stream 2\n"
      "dcl_output_topology_triangle_strip\nend\n");
  const uint32_t stream = il::IlOpcodeByName("dcl_stream");
  auto placeholder = std::find(words.begin(), words.end(), stream);
  ASSERT_NE(placeholder, words.end());
  *placeholder = il::IlOpcodeByName("dcl_max_output_vertex_count") | 12u << 16;
  FlowTranslation gs;
  ASSERT_EQ(gs.RunWords(words), 0);
  EXPECT_EQ(gs.cfg->streamTopology[0], gs.cfg->streamTopology[1]);
  EXPECT_EQ(gs.cfg->streamTopology[0], gs.cfg->streamTopology[3]);
  EXPECT_NE(gs.cfg->streamTopology[2], gs.cfg->streamTopology[0]);
  EXPECT_EQ(gs.cfg->outputFacts.streamTopology, gs.cfg->streamTopology[0]);
  EXPECT_EQ(gs.cfg->outputFacts.maxOutputVertices, 12);
  // Codes: '1' is 2, '0' is 1, '*' and '-' are 0.
  FlowTranslation def;
  ASSERT_EQ(def.Run(Ps("dcldef_x(1)_y(0)_z(*)_w(1) r0\ndcldef_x(0)_y(1)_z(-)_w(0) v0\n")), 0);
  EXPECT_EQ(std::vector<int>(def.cfg->dclDefaults[0], def.cfg->dclDefaults[0] + 4), (std::vector<int>{2, 1, 0, 2}));
  EXPECT_EQ(std::vector<int>(def.cfg->dclDefaults[1], def.cfg->dclDefaults[1] + 4), (std::vector<int>{1, 2, 0, 1}));
  // Code 3 keeps the default; channels and codes out of range change nothing.
  def.cfg->SetDclDefMode(4, 0, 3);
  def.cfg->SetDclDefMode(4, 4, 1);
  def.cfg->SetDclDefMode(4, 1, 7);
  EXPECT_EQ(std::vector<int>(def.cfg->dclDefaults[0], def.cfg->dclDefaults[0] + 4), (std::vector<int>{2, 1, 0, 2}));
  def.cfg->SetStreamValue(5, 9);
  EXPECT_EQ(def.cfg->streamTopology[3], 0);
}

// Hand-built forms the assembler does not spell: opcode token (control in
// bits 16-30, bit 31 an extended token follows), the extended token, then
// the destination.
std::vector<uint32_t> WithDeclaration(const std::string& header, std::vector<uint32_t> instruction) {
  std::vector<uint32_t> words = FlowTranslation::Assemble(header + "\nend\n");
  words.insert(words.end() - 1, instruction.begin(), instruction.end());
  return words;
}

TEST(IlDecl, FetchedInputsGetConsecutiveFetchComponents) {
  constexpr uint32_t kDclv = 26, kExtended = 1u << 31;
  struct Case {
    std::vector<uint32_t> instruction;
    uint32_t map;
  };
  const Case cases[] = {
      {{kDclv, il::IlOperandToken(33, 2)}, 0x07060504},
      // Selects x, y, w: fetch components 4, 5, 6 and 0x01 for z.
      {{kDclv | kExtended, 0x45, il::IlOperandToken(33, 2)}, 0x06010504},
      // A destination forcing y to 0 takes no fetch component there.
      {{kDclv | kExtended, 0x45, il::IlOperandToken(33, 2) | 1u << 22, 0x08}, 0x05010104},
  };
  for (const Case& k : cases) {
    FlowTranslation f;
    g_declared.clear();
    f.Chip().config.declareInput = RecordInput;
    ASSERT_EQ(f.RunWords(WithDeclaration("il_vs_2_0", k.instruction)), 0)
        << std::hex << k.instruction[0] << " " << f.failedOpcode << " " << std::dec << f.c->failureValue;
    ASSERT_EQ(g_declared.size(), 1u);
    EXPECT_EQ(g_declared[0], (std::vector<uint32_t>{2, k.map, 6})) << std::hex << k.map;
  }
}

// `memimport` declares its destination as a fetched input, the fetch
// components following the write mask.
TEST(IlDecl, MemoryImportFetchesTheWrittenChannels) {
  const std::pair<std::string, uint32_t> cases[] = {
      {"memimport_elem(0) r2, r0\n", 0x07060504},
      {"memimport_elem(1) r2.x_z_, r0\n", 0x01050104},
  };
  for (const auto& [text, map] : cases) {
    FlowTranslation f;
    g_declared.clear();
    f.Chip().config.declareInput = RecordInput;
    ASSERT_EQ(f.Run(Vs(text)), 0) << text << f.failedOpcode << " " << f.c->failureValue;
    ASSERT_EQ(g_declared.size(), 1u) << text;
    EXPECT_EQ(g_declared[0], (std::vector<uint32_t>{2, map, 6})) << text << std::hex << g_declared[0][1];
  }
}

// `dclpin` and `dclvout`: usage and usage index go into the component info
// of the channels present; `dclpin`'s extended token gives the selects and
// interpolation flags.
TEST(IlDecl, UsageDeclarationsFillComponentInfo) {
  constexpr uint32_t kDclpin = 23, kDclvout = 27, kExtended = 1u << 31;
  const uint32_t usage = 5u << 16, index = 3u << 21;
  for (bool extended : {false, true}) {
    FlowTranslation f;
    std::vector<uint32_t> pin = {kDclpin | usage | index};
    if (extended) {
      pin[0] |= kExtended;
      pin.push_back(0x1 | 0x2 << 6 | 0x100 | 0x400);  // x select 1, w select 2; linear, centroid
    }
    pin.push_back(il::IlOperandToken(33, 1));
    ASSERT_EQ(f.RunWords(WithDeclaration("il_ps_2_0", pin)), 0) << extended;
    VRegInfo* reg = VregFindOrCreate(f.c, RegKindForILType(f.c, 33), 1, 0);
    ASSERT_TRUE(reg->IsInterpolator());
    IRInst* def = static_cast<Interpolator*>(reg)->inputLoad;
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->OpWord(kWordInterpolationFlags), extended ? 0x8u : 0x1u);
    EXPECT_EQ(f.tables.interpolants.highest, 1);
    EXPECT_EQ(f.tables.interpolantKind, 41);
    const uint32_t infoY = def->OpWord(10);
    if (extended) {
      EXPECT_EQ(infoY, def->OpWord(10));  // y left alone: no select
      EXPECT_NE(def->OpWord(9), def->OpWord(12));  // x select 1, w select 2
    } else {
      EXPECT_EQ(def->OpWord(9), def->OpWord(12));  // every channel select 3
    }
  }
  FlowTranslation out;
  ASSERT_EQ(out.RunWords(WithDeclaration("il_vs_2_0", {kDclvout | 0u << 16 | index, il::IlOperandToken(34, 4)})), 0);
  EXPECT_EQ(out.cfg->regTable->positionNumbers[0], 4);
  EXPECT_EQ(out.tables.interpolants.highest, 4);
}

TEST(IlDecl, DistanceOutputsRememberTwoDistinctRegisters) {
  VRegTable table{nullptr};
  EXPECT_FALSE(table.NoteDistanceOutput(3));
  EXPECT_FALSE(table.NoteDistanceOutput(3));
  EXPECT_TRUE(table.NoteDistanceOutput(5));
  EXPECT_FALSE(table.NoteDistanceOutput(7));
  EXPECT_EQ(table.distanceOutputs[0], 3);
  EXPECT_EQ(table.distanceOutputs[1], 5);
}

TEST(IlDecl, PrefixMaskUnderTheGlobalFlag) {
  FlowTranslation f;
  ASSERT_EQ(f.Run(Ps("mov r0, r0\n")), 0);
  f.cfg->SetFlag(31);
  const uint32_t prefix = il::IlOpcodeByName("prefix");
  struct Case {
    uint32_t bits;
    uint32_t mask;
  };
  const Case cases[] = {{0x2, 0xE}, {0x1, 0x1}, {0x3, 0xF}, {0x0, 0x0}};
  for (const Case& k : cases) {
    *f.reader->TokenAt(0) = prefix | k.bits << 16;
    f.tables.preciseMask = 0;
    ASSERT_EQ(f.c->RunArmed([&] { TranslateDeclaration(*f.state, *f.reader, f.blocks, f.tables); }), 0);
    EXPECT_EQ(f.tables.preciseMask, k.mask) << k.bits;
  }
  // Declarations leave a pending mask for the next instruction that completes.
  FlowTranslation across;
  ASSERT_EQ(across.Run(Ps("dcl_global_flags refactoringAllowed\ndcl_literal l0, 1, 2, 3, 4\n")), 0);
  across.tables.preciseMask = 0xE;
  ASSERT_EQ(across.c->RunArmed([&] {
    across.reader = std::make_unique<ILReader>(across.words.data(), static_cast<uint32_t>(across.words.size()), across.c);
    across.Prepare();
    while (across.reader->NextInstruction()) TranslateDeclaration(*across.state, *across.reader, across.blocks, across.tables);
  }),
            0);
  EXPECT_TRUE(across.cfg->TestFlag(31));
  EXPECT_EQ(across.tables.preciseMask, 0xEu);
}

TEST(IlDecl, ComputeSizesAreComputedWide) {
  struct Case {
    std::string body;
    int32_t status;
  };
  const Case cases[] = {
      {"dcl_num_thread_per_group 1024, 1024, 1\ndcl_lds_size_per_thread 16\n", 0},
      // threads x size x 4 past 32 bits: past any LDS limit.
      {"dcl_num_thread_per_group 1024, 1024, 1\ndcl_lds_size_per_thread 16383\n", 20},
      {"dcl_lds_size_per_thread 16383\ndcl_num_thread_per_group 1024, 1024, 1\n", 13},
      {"dcl_max_thread_per_group 256\n", 0},
      {"dcl_max_thread_per_group 2147483647\n", 13},
      {"dcl_max_thread_per_group -1\n", 13},
  };
  for (const Case& k : cases) {
    FlowTranslation f;
    f.Chip().config.wavefrontSize = 64;
    f.Chip().config.threadIndexRegister = 0;
    EXPECT_EQ(f.Run("il_cs_2_0\n" + k.body + "end\n"), k.status) << k.body;
  }
  FlowTranslation rounded;
  rounded.Chip().config.wavefrontSize = 64;
  ASSERT_EQ(rounded.Run("il_cs_2_0\ndcl_max_thread_per_group 100\nend\n"), 0);
  EXPECT_EQ(rounded.cfg->groupSizeProduct, 128);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(IlDecl, SharedTemporariesPersistentArraysAndInputArrays) {
  struct Case {
    int32_t extraRegs;
    std::string body;
    int32_t status;
  };
  const Case cases[] = {
      {0, "dcl_shared_temp x3[2]\n", 13},  // the chip shares no registers
      {8, "dcl_shared_temp x3[2]\n", 0},
      {8, "dcl_shared_temp x9[2]\n", 13},  // more than the chip shares: bounded
  };
  for (const Case& k : cases) {
    FlowTranslation f;
    f.Chip().config.extraRegs = k.extraRegs;
    EXPECT_EQ(f.Run("il_cs_2_0\n" + k.body + "end\n"), k.status) << k.body;
    if (k.status == 0) {
      EXPECT_EQ(f.cfg->sharedTempCount, 3);
    }
  }
  FlowTranslation persistent;
  ASSERT_EQ(persistent.Run("il_cs_2_0\ndcl_persistent_array x0[4]\nend\n"), 0);
  EXPECT_EQ(persistent.tables.persistentSize, 4);

  FlowTranslation pixel;
  ASSERT_EQ(pixel.Run(Ps("dclarray v1, v3\n")), 0);
  EXPECT_EQ(pixel.tables.pixelInputArrays.lowest, 1);
  EXPECT_EQ(pixel.tables.pixelInputArrays.highest, 3);
  EXPECT_TRUE(pixel.tables.indexedPixelInputs);
  FlowTranslation reversed;
  ASSERT_EQ(reversed.Run(Ps("dclarray v3, v1\n")), 0);
  EXPECT_GT(reversed.tables.pixelInputArrays.lowest, reversed.tables.pixelInputArrays.highest);
}

// Sizing a group's LDS makes the thread's position bits once, in the entry
// block, on chips without the hardware form; a chip that cannot place the
// thread index refuses (18).
TEST(IlDecl, ThreadIdValueOnceTheGroupsLdsIsSized) {
  const std::string sized = "dcl_num_thread_per_group 64, 2, 1\ndcl_lds_size_per_thread 4\n";
  struct Case {
    std::string body;
    bool featureC;
    int32_t threadIndex;
    int32_t status;
    bool made;
  };
  const Case cases[] = {
      {sized, false, 0, 0, true},
      {"dcl_lds_size_per_thread 4\ndcl_num_thread_per_group 64, 2, 1\n", false, 0, 0, true},
      {sized + "dcl_num_thread_per_group 64, 2, 1\n", false, 0, 0, true},  // still once
      {"dcl_num_thread_per_group 64, 2, 1\n", false, 0, 0, false},           // no LDS
      {sized, true, 0, 0, false},
      {sized, false, -1, 18, false},
  };
  for (const Case& k : cases) {
    FlowTranslation f;
    f.Chip().config.wavefrontSize = 64;
    f.Chip().config.featureC = k.featureC;
    f.Chip().config.threadIndexRegister = k.threadIndex;
    ASSERT_EQ(f.Run("il_cs_2_0\n" + k.body + "end\n"), k.status) << k.body;
    if (k.status != 0) continue;
    EXPECT_EQ(f.tables.threadIdValue != 0, k.made) << k.body;
    if (!k.made) continue;
    // -1 everywhere, then y from the group bits and z the lane within the wave.
    std::vector<std::vector<uint32_t>> writes;
    for (IRInst* i = f.cfg->entry->FirstInst(); i; i = f.cfg->entry->NextInst(i))
      if (i->ops[0].kind == 0 && i->OperandNum(0) == f.tables.threadIdValue)
        writes.push_back({i->Opcode(), i->GetWriteMask(), i->sourceCount > 0 ? i->ops[1].kind : 0u});
    const std::vector<std::vector<uint32_t>> expected = {
        {IrOp::IrMovFloat, kWriteAll, writes.empty() ? 0u : writes[0][2]},
        {IrOp::IrAndInt, kWriteY, 88},
        {IrOp::IrAndInt, kWriteZ, 84}};
    EXPECT_EQ(writes, expected) << k.body << f.Listing();
    EXPECT_NE(f.Listing().find(" = (63, _, _, _)"), std::string::npos) << f.Listing();  // wave size - 1
    f.ExpectValid();
  }
}

// `init_shared_registers` runs as a loop over temporary 0: each round fills
// a fresh pair of shared registers, the second from the first, and counts on.
TEST(IlDecl, SharedRegisterInitialisationRounds) {
  FlowTranslation f;
  f.Chip().config.sharedTempCount = 40;
  ASSERT_EQ(f.Run("il_cs_2_0\ninit_shared_registers\ninit_shared_registers\nend\n"), 0)
      << f.failedOpcode << " " << f.c->failureValue;
  EXPECT_EQ(f.cfg->sharedTempCount, 40);
  struct Seen {
    uint32_t opcode;
    int32_t number;
    uint32_t mask;
  };
  std::vector<Seen> seen;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      const uint32_t op = i->Opcode();
      if (op != IrOp::IrProjection && op != IrOp::IrMovFloat && op != IrOp::IrAddInt) continue;
      if (i->ops[0].kind != 95 && op != IrOp::IrAddInt) continue;  // `SBI`
      seen.push_back({op, i->OperandNum(0), i->GetWriteMask()});
      if (op == IrOp::IrMovFloat) {
        // Both moves read the round's first register as a second source
        // and are tracked.
        ASSERT_EQ(i->sourceCount, 2);
        EXPECT_EQ(i->ops[2].kind, 95u);
        EXPECT_EQ(i->GetOperandNum(2), seen.size() < 5 ? 1 : 3);
        EXPECT_TRUE(i->flags[0] & kInstTracked);
        EXPECT_TRUE(f.cfg->instSet.Lookup(reinterpret_cast<Slot>(i)));
      }
    }
  constexpr uint32_t kXzw = 0x00000100;
  const std::vector<std::vector<uint32_t>> expected = {
      {IrOp::IrProjection, 1, kWriteAll}, {IrOp::IrMovFloat, 2, kXzw}, {IrOp::IrMovFloat, 2, kWriteY},
      {IrOp::IrAddInt, 0, kWriteX},       {IrOp::IrProjection, 3, kWriteAll}, {IrOp::IrMovFloat, 4, kXzw},
      {IrOp::IrMovFloat, 4, kWriteY},     {IrOp::IrAddInt, 0, kWriteX}};
  ASSERT_EQ(seen.size(), expected.size()) << f.Listing();
  for (size_t k = 0; k < seen.size(); ++k)
    EXPECT_EQ((std::vector<uint32_t>{seen[k].opcode, static_cast<uint32_t>(seen[k].number), seen[k].mask}),
              expected[k])
        << k << "\n"
        << f.Listing();
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(IlDecl, PixelStreamsOnTheScalarBackEnd) {
  // v0 is the stream-id input itself; v1 is an ordinary one.
  const std::string program = Ps("dcl_stream 1\ndcl_input_generic_interp(linear) v1.xy__\nmov r0, v1\n");
  FlowTranslation vector;
  EXPECT_EQ(vector.Run(program), 13);

  FlowTranslation f;
  f.Chip().config.scalarBackEnd = true;
  ASSERT_EQ(f.Run(program), 0) << f.failedOpcode;
  EXPECT_EQ(f.tables.stream, 1);
  Block* streamBlock = f.tables.streamBlocks[1];
  ASSERT_NE(streamBlock, nullptr);
  EXPECT_TRUE(streamBlock->Predecessor(0)->IsIfHeader());
  // The input's definition is declared in the stream's block, on the declared channels.
  IRInst* copy = streamBlock->FirstInst();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Opcode(), IrOp::IrLoadInterp);
  EXPECT_EQ(GetComponentTag(copy, 0), 1u);
  EXPECT_EQ(GetComponentTag(copy, 2), 0u);
  EXPECT_EQ(GetComponentValue16(copy, 0), 1u);
  EXPECT_EQ(GetComponentTag(InputDef(f, 1), 0), 0u);  // the entry's own definition is left alone
  EXPECT_EQ(GetComponentKind(InputDef(f, 0), 3), 23u);  // the stream id
  EXPECT_TRUE(f.blocks.ifStack.empty());
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// LDS and GDS allocations: one per id in declaration order, a structured one
// widens the LDS per thread and needs the thread-id value; the totals stay
// within four times the scratch limit.
TEST(IlDecl, MemoryAllocationsInDeclarationOrder) {
  struct Case {
    std::string body;
    int32_t scratchLimit;
    int32_t status;
    std::vector<std::vector<int64_t>> lds, gds;  // {id, stride, size}
    int32_t perThread;
    bool threadId;
  };
  const std::string group = "dcl_num_thread_per_group 64, 1, 1\n";
  const Case cases[] = {
      {"dcl_lds_id(1) 256\ndcl_struct_lds_id(2) 16, 64\ndcl_lds_id(1) 999\n", 1024, 0,
       {{1, 1, 256}, {2, 16, 1024}}, {}, 4, false},
      {group + "dcl_struct_lds_id(2) 16, 64\n", 1024, 0, {{2, 16, 1024}}, {}, 4, true},
      {"dcl_struct_lds_id(2) 16, 64\n" + group, 1024, 0, {{2, 16, 1024}}, {}, 4, true},
      {group + "dcl_gds_id(0) 256\ndcl_struct_gds_id(3) 4, 8\n", 1024, 0, {}, {{0, 1, 256}, {3, 4, 32}}, 0, true},
      {group + "dcl_lds_id(0) 256\n", 1024, 0, {{0, 1, 256}}, {}, 0, false},
      {"dcl_lds_id(1) 256\ndcl_lds_id(2) 1024\n", 319, 20, {}, {}, 0, false},   // 1280 > 4 x 319
      {"dcl_gds_id(1) 4096\n", 1023, 29, {}, {}, 0, false},
      {"dcl_struct_lds_id(1) 4294967295, 4294967295\n", 1024, 20, {}, {}, 0, false},  // wide, then past the limit
  };
  for (const Case& k : cases) {
    FlowTranslation f;
    f.Chip().config.wavefrontSize = 64;
    f.Chip().config.scratchLimit = k.scratchLimit;
    f.Chip().config.threadIndexRegister = 0;
    ASSERT_EQ(f.Run("il_cs_2_0\n" + k.body + "end\n"), k.status) << k.body;
    if (k.status != 0) continue;
    auto list = [](const std::vector<IlMemoryAllocation>& v) {
      std::vector<std::vector<int64_t>> out;
      for (const IlMemoryAllocation& a : v) out.push_back({a.id, a.stride, a.size});
      return out;
    };
    EXPECT_EQ(list(f.tables.ldsAllocations), k.lds) << k.body;
    EXPECT_EQ(list(f.tables.gdsAllocations), k.gds) << k.body;
    EXPECT_EQ(f.cfg->ldsSizePerThread, k.perThread) << k.body;
    EXPECT_EQ(f.tables.threadIdValue != 0, k.threadId) << k.body;
    int64_t ldsBytes = 0;
    for (const auto& a : k.lds) ldsBytes += a[2];
    EXPECT_EQ(f.cfg->ldsBytesUsed, ldsBytes) << k.body;
    f.ExpectValid();
  }
}

// The address ops read the offset (the sizes before it) and the stride.
TEST(IlDecl, MemoryAllocationAddresses) {
  IlDeclTables t;
  t.ldsAllocations = {{4, 1, 256}, {2, 16, 1024}, {9, 8, 64}};
  t.gdsAllocations = {{2, 4, 32}};
  const struct {
    bool gds;
    uint32_t id;
    bool found;
    uint32_t offset, stride;
  } cases[] = {{false, 4, true, 0, 1}, {false, 2, true, 256, 16}, {false, 9, true, 1280, 8},
               {false, 3, false, 0, 0}, {true, 2, true, 0, 4},    {true, 4, false, 0, 0}};
  for (const auto& k : cases) {
    uint32_t offset = 0, stride = 0;
    EXPECT_EQ(FindMemoryAllocation(t, k.gds, k.id, &offset, &stride), k.found) << k.id;
    if (!k.found) continue;
    EXPECT_EQ(offset, k.offset) << k.id;
    EXPECT_EQ(stride, k.stride) << k.id;
  }
}

}  // namespace
}  // namespace orv::sc::testing

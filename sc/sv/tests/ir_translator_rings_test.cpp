// The geometry shader's rings and messages: input vertices read from the
// ES-GS ring, output vertices written to a stream's GS-VS ring, emits and
// cuts. The SC run uses byte memory for the rings; the IR run takes the
// ring words the SC run read, and the words the SC run wrote and the
// messages it sent are checked against each lane's IR values.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/target/scalar_back_end_chip.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/tests/ir_translator_program.h"

namespace orv::sc::rings_test {
namespace {

using testing::LaneWords;
using testing::SCInterpreter;
using testing::Word4;
using translator_testing::kReadX;
using translator_testing::kWriteX;
using translator_testing::Program;

constexpr int32_t kStageGeometry = 2;
constexpr int32_t kStageVertex = 0;
constexpr int32_t kStageDomain = 5;
constexpr uint32_t kHardwareES = 2;
constexpr uint32_t kWriteAll = 0;
constexpr uint32_t kWriteXZ = 0x01000100;
constexpr uint32_t kIdentity = 0x03020100;
constexpr uint32_t kIrMem = 49;
constexpr uint32_t kInlineAndTables = kUserDataInlineAllowed | kUserDataPointerAllowed;

struct GeometryProgram : Program {
  explicit GeometryProgram(int32_t stage = kStageGeometry, int32_t maxVertices = 4) : Program(stage) {
    words[4] = 16;  // user registers
    words[20] = kInlineAndTables;
    words[40] = 16;
    ir->outputFacts.maxOutputVertices = maxVertices;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
    byteMemory = true;
    checkedApart = {IrOp::IrExportRing, IrOp::IrEmit, IrOp::IrCut, IrOp::IrEmitThenCut};
  }
  // Channels `mask` of input register `reg` of the vertex at `offset`.
  IRInst* FetchVertex(IRInst* offset, int32_t reg, uint32_t mask = kWriteAll) {
    IRInst* fetch = Op(IrOp::IrFetchVertex, {offset}, mask, kReadX);
    fetch->SetResourceId(reg);
    return fetch;
  }
  // The data, the address (when given) and the ring's state last.
  IRInst* Ring(IRInst* data, IRInst* address, uint32_t stream, uint32_t mask = kWriteAll) {
    IRInst* state = build.Create(IrOp::IrMemInit);
    build.SetResultLocation(state, 0, kIrMem);
    build.SetWriteMask(state, kWriteX);
    IRInst* ring = address ? build.Create(IrOp::IrExportRing, {data, address, state})
                           : build.Create(IrOp::IrExportRing, {data, state});
    ring->sourceCount = address ? 3 : 2;
    ring->SetOperandSwizzle(address ? 3 : 2, kReadX);
    build.SetResultLocation(ring, 0, kIrMem);
    build.SetWriteMask(ring, mask);
    ring->SetOperandSwizzle(1, kIdentity);
    if (address) ring->SetOperandSwizzle(2, kReadX);
    ring->OpWord(kWordOutputStream) = stream;
    return ring;
  }
  // A message after `state` (the memory state it follows), an emit sent
  // for the lanes where `mask` is not 0.
  IRInst* Message(uint32_t opcode, uint32_t stream, IRInst* state = nullptr, IRInst* mask = nullptr) {
    if (!state && mask) {
      // The mask is source 2: the state before it is the memory's start.
      state = build.Create(IrOp::IrMemInit);
      build.SetResultLocation(state, 0, kIrMem);
      build.SetWriteMask(state, kWriteX);
    }
    IRInst* m = state ? build.Create(opcode, {state}) : build.Create(opcode);
    m->sourceCount = state ? 1 : 0;
    if (state) m->SetOperandSwizzle(1, kReadX);
    // Appended as the chip appends it.
    if (mask) build.AppendSource(m, mask, kReadX);
    build.SetResultLocation(m, 0, kIrMem);
    build.SetWriteMask(m, kWriteX);
    m->OpWord(kWordOutputStream) = stream;
    return m;
  }
  // An export shader's output `slot`: the channels `mask` of `data`.
  IRInst* ExportRing(IRInst* data, int32_t slot, uint32_t mask) {
    IRInst* ring = build.Create(IrOp::IrExportRing, {data});
    build.SetResultLocation(ring, slot, kIrMem);
    build.SetWriteMask(ring, mask);
    ring->SetOperandSwizzle(1, kIdentity);
    for (uint32_t ch = 0; ch < 4; ++ch) ring->OpWord(9 + ch) = 4u << 16 | static_cast<uint32_t>(slot);
    return ring;
  }
  std::vector<SCInst*> Loads() { return All(SCOpcode::buffer_load_dword); }
  std::vector<SCInst*> Stores() { return All(SCOpcode::buffer_store_dword); }
  // The value a scalar operand held after the run.
  static uint32_t Scalar(const SCInterpreter& wave, const SCOperand* op) {
    return static_cast<uint32_t>(wave.ValueOf(op, 0));
  }
  Block* body = nullptr;
};

LaneWords VertexOffsets(std::mt19937& random) {
  LaneWords out{};
  for (auto& v : out) v = random() % 64;
  return out;
}

// Each written channel is one dword of the ES-GS ring: the vertex's offset
// in bytes plus 256 x (channel + 4 x register) as a scalar offset.
TEST(IRTranslatorRings, VertexFetchReadsEachChannelFromTheEsGsRing) {
  struct Case {
    int32_t reg;
    uint32_t mask;
    uint32_t channels;
  };
  for (const Case k : {Case{0, kWriteAll, 4}, Case{3, kWriteXZ, 2}}) {
    SCOPED_TRACE(k.reg);
    GeometryProgram p;
    IRInst* offset = p.Input();
    IRInst* fetch = p.FetchVertex(offset, k.reg, k.mask);
    IRInst* sum = p.Op(IrOp::IrAddInt, {fetch, fetch}, kWriteX, 0x04040402);
    ASSERT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Problem(), "");
    const std::vector<SCInst*> loads = p.Loads();
    ASSERT_EQ(loads.size(), k.channels);
    uint32_t at = 0;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (fetch->GetWriteMaskByte(ch) != kMaskWrite) continue;
      const auto* load = static_cast<SCInstMemBuf*>(loads[at++]);
      EXPECT_EQ(load->offen, 1);
      EXPECT_EQ(load->idxen, 0);
      EXPECT_EQ(load->glc, 1);
      EXPECT_EQ(load->slc, 1);
      EXPECT_EQ(p.translator.BoundOperand(fetch, ch), load->GetDstOperand(0));
      const SCInst* slot = load->GetSrcOperand(2)->definer;
      ASSERT_EQ(slot->opcode, SCOpcode::s_mov_b32);
      EXPECT_EQ(slot->GetSrcOperand(0)->valueLow, 256u * (ch + 4u * static_cast<uint32_t>(k.reg)));
      // The ring descriptor is the internal table's entry at 48.
      EXPECT_EQ(load->GetSrcOperand(1)->definer->GetSrcOperand(1)->valueLow, 48u);
    }
    std::mt19937 random(7);
    const LaneWords offsets = VertexOffsets(random);
    const SCInst* first = loads[0];
    p.irLaneValues = [&](const SCInterpreter& wave, int lane) {
      const uint64_t ring = wave.ValueOf(first->GetSrcOperand(1), lane);
      Word4 v{};
      for (uint32_t ch = 0; ch < 4; ++ch) {
        const auto address = static_cast<uint32_t>(offsets[static_cast<size_t>(lane)] * 4 +
                                                   256u * (ch + 4u * static_cast<uint32_t>(k.reg)));
        v[ch] = wave.MemoryDword(ring, address);
      }
      return std::vector<std::pair<IRInst*, Word4>>{{fetch, v}};
    };
    EXPECT_EQ(p.Differ({offsets}), "");
    EXPECT_NE(p.translator.BoundOperand(sum, 0), nullptr);
  }
}

// Channel i of a vertex lies 4 x max-vertices x i bytes after channel 0:
// in the offset field up to 4095, added to the address beyond. The stream
// picks the ring's descriptor, the wave's ring offset is the scalar
// offset, and the stores chain their ordering.
TEST(IRTranslatorRings, RingWritesPlaceEachChannelOfTheVertex) {
  struct Case {
    int32_t maxVertices;
    uint32_t stream;
    uint32_t adds;  // channels past the offset field
  };
  for (const Case k : {Case{4, 0, 0}, Case{3, 2, 0}, Case{400, 1, 1}, Case{1024, 3, 3}}) {
    SCOPED_TRACE(k.maxVertices);
    GeometryProgram p(kStageGeometry, k.maxVertices);
    IRInst* value = p.Input();
    IRInst* address = p.Input();
    IRInst* data = p.Op(IrOp::IrAddInt, {value, value}, kWriteAll, 0x00000000);
    IRInst* ring = p.Ring(data, address, k.stream);
    IRInst* emit = p.Message(IrOp::IrEmit, k.stream, ring);
    IRInst* cut = p.Message(IrOp::IrCut, k.stream, emit);
    // The export to memory: the done message.
    IRInst* done = p.build.Create(IrOp::IrExportFloat, {cut});
    p.build.SetResultLocation(done, 0, kIrMem);
    done->SetOperandSwizzle(1, kReadX);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");
    const std::vector<SCInst*> stores = p.Stores();
    ASSERT_EQ(stores.size(), 4u);
    // Four for the data, one per channel past the offset field.
    EXPECT_EQ(static_cast<uint32_t>(p.All(SCOpcode::v_add_i32).size()), 4 + k.adds);
    for (uint32_t i = 0; i < 4; ++i) {
      const auto* store = static_cast<SCInstMemBuf*>(stores[i]);
      EXPECT_EQ(store->offen, 1);
      EXPECT_EQ(store->idxen, 0);
      EXPECT_EQ(store->glc, 1);
      EXPECT_EQ(store->slc, 1);
      EXPECT_EQ(store->GetSrcOperand(2)->definer->GetSrcOperand(1)->valueLow, 64u + 16u * k.stream);
      // Ordered after the ring's state, then each after the one before.
      EXPECT_EQ(store->GetSrcOperand(4), i > 0 ? stores[i - 1]->GetDstOperand(0)
                                               : p.translator.BoundOperand(ring->GetSourceInst(3), 0));
    }
    EXPECT_EQ(p.translator.BoundOperand(ring, 0), stores[3]->GetDstOperand(0));
    // The emit follows the vertex's writes.
    const std::vector<SCInst*> messages = p.All(SCOpcode::s_sendmsg);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]->GetSrcOperand(1), stores[3]->GetDstOperand(0));
    EXPECT_EQ(messages[1]->GetSrcOperand(1), messages[0]->GetDstOperand(0));
    EXPECT_EQ(messages[2]->GetSrcOperand(1), messages[1]->GetDstOperand(0));

    std::mt19937 random(11);
    LaneWords values{};
    for (auto& v : values) v = random();
    LaneWords addresses{};
    // Each lane's vertex has its own dwords.
    for (size_t l = 0; l < addresses.size(); ++l) addresses[l] = 16 * static_cast<uint32_t>(k.maxVertices) * l;
    p.irLaneCheck = [&](const SCInterpreter& wave, testing::IrInterpreter& irRun, int lane) -> std::string {
      Word4 expected{};
      if (!irRun.LastValue(data, &expected)) return "no data";
      const SCInst* store = stores[0];
      const uint64_t descriptor = wave.ValueOf(store->GetSrcOperand(2), lane);
      const uint32_t ringOffset = GeometryProgram::Scalar(wave, store->GetSrcOperand(3));
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t at = static_cast<uint32_t>(addresses[static_cast<size_t>(lane)]) +
                            4u * static_cast<uint32_t>(k.maxVertices) * i + ringOffset;
        if (wave.MemoryDword(descriptor, at) != expected[i]) return "ring channel " + std::to_string(i);
      }
      // An emit and a cut of the stream and the done message, for every
      // lane, with the wave id in M0.
      const std::vector<testing::SCMessage> sent = wave.Messages();
      const uint32_t waveId = GeometryProgram::Scalar(wave, messages[0]->GetSrcOperand(0));
      const std::vector<testing::SCMessage> want = {{2, static_cast<int32_t>(k.stream), waveId, ~0ull},
                                                    {3, static_cast<int32_t>(k.stream), waveId, ~0ull},
                                                    {1, 0, waveId, ~0ull}};
      if (sent != want) return "messages";
      return "";
    };
    ASSERT_EQ(p.Differ({values, addresses}), "");
  }
}

// An emit reaches the lanes of its mask: a compare's, or none or all for a
// known one; a further memory state is no mask.
TEST(IRTranslatorRings, AnEmitIsSentForTheLanesOfItsMask) {
  {
    GeometryProgram p;
    IRInst* counter = p.Input();
    IRInst* below = p.Op(IrOp::IrSetGTUint, {p.Literal({20, 20, 20, 20}), counter});
    IRInst* emit = p.Message(IrOp::IrEmitThenCut, 1, nullptr, below);
    ASSERT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Problem(), "");
    LaneWords counters{};
    for (size_t l = 0; l < counters.size(); ++l) counters[l] = static_cast<uint32_t>(l);
    uint64_t expected = 0;
    std::vector<testing::SCMessage> sent;
    p.irLaneCheck = [&](const SCInterpreter& wave, testing::IrInterpreter& irRun, int lane) -> std::string {
      Word4 v{};
      if (!irRun.LastValue(below, &v)) return "no mask";
      if (v[0] != 0) expected |= 1ull << lane;
      sent = wave.Messages();
      return "";
    };
    ASSERT_EQ(p.Differ({counters}), "");
    ASSERT_NE(p.translator.BoundOperand(emit, 0), nullptr);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 4);
    EXPECT_EQ(sent[0].stream, 1);
    EXPECT_EQ(sent[0].lanes, expected);
    EXPECT_NE(expected, 0u);
    EXPECT_NE(expected, ~0ull);
  }
  {
    // A memory state after the first one is no mask: every lane.
    GeometryProgram p;
    IRInst* state = p.build.Create(IrOp::IrMemInit);
    p.build.SetResultLocation(state, 0, kIrMem);
    p.build.SetWriteMask(state, kWriteX);
    IRInst* m = p.Message(IrOp::IrEmit, 0, state, state);
    ASSERT_EQ(m->sourceCount, 2);
    ASSERT_EQ(p.Run(), 0);
    const std::vector<SCInst*> messages = p.All(SCOpcode::s_sendmsg);
    ASSERT_EQ(messages.size(), 1u);
    const SCOperand* mask = messages[0]->GetSrcOperand(2);
    ASSERT_EQ(mask->kind, SCOperandKind::Immediate);
    EXPECT_EQ(mask->Value64(), ~0ull);
  }
  for (const uint32_t known : {0u, 1u}) {
    GeometryProgram p;
    p.Message(IrOp::IrEmit, 0, nullptr, p.Literal({known, known, known, known}));
    ASSERT_EQ(p.Run(), 0);
    const std::vector<SCInst*> messages = p.All(SCOpcode::s_sendmsg);
    ASSERT_EQ(messages.size(), 1u);
    const SCOperand* mask = messages[0]->GetSrcOperand(2);
    ASSERT_EQ(mask->kind, SCOperandKind::Immediate);
    EXPECT_EQ(mask->Value64(), known ? ~0ull : 0ull);
  }
}

// A vertex or domain shader running as export shader: each written channel
// of an output is one dword of the export ring, 16 x slot + 4 x channel
// bytes on (the offset field) from the wave's ring offset, through the
// internal table's entry at 32; the output is recorded with all four
// channels. The ring's descriptor places the lanes (the interpreter's
// lanes share the address: the last one's value stays).
TEST(IRTranslatorRings, ExportShadersWriteTheirOutputsToTheExportRing) {
  struct Case {
    int32_t stage;
    int32_t slot;
    uint32_t mask;
    uint32_t stores;
  };
  for (const Case k : {Case{kStageVertex, 0, kWriteAll, 4}, Case{kStageVertex, 3, kWriteXZ, 2},
                       Case{kStageDomain, 1, kWriteAll, 4}}) {
    SCOPED_TRACE(::testing::Message() << k.stage << " " << k.slot);
    GeometryProgram p(k.stage);
    p.words[21] = kHardwareES;
    static_cast<testing::TestChip*>(p.compiler.chip)->config.exportShader = true;
    IRInst* value = p.Input();
    IRInst* data = p.Op(IrOp::IrAddInt, {value, value}, kWriteAll, 0x00000000);
    p.ExportRing(data, k.slot, k.mask);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");
    const std::vector<SCInst*> stores = p.Stores();
    ASSERT_EQ(stores.size(), k.stores);
    uint32_t at = 0;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (!(k.mask == kWriteAll || ch % 2 == 0)) continue;
      const auto* store = static_cast<SCInstMemBuf*>(stores[at]);
      EXPECT_EQ(store->offen, 0);
      EXPECT_EQ(store->idxen, 0);
      EXPECT_EQ(store->glc, 1);
      EXPECT_EQ(store->slc, 1);
      EXPECT_EQ(store->offset, 16 * k.slot + 4 * static_cast<int32_t>(ch));
      EXPECT_EQ(store->GetSrcOperand(2)->definer->GetSrcOperand(1)->valueLow, 32u);
      EXPECT_EQ(store->GetSrcOperand(3)->definer->opcode, SCOpcode::sys_input);
      if (at > 0) {
        EXPECT_EQ(store->GetSrcOperand(4), stores[at - 1]->GetDstOperand(0));
      }
      ++at;
    }
    // No default position or parameter: the next stage reads the ring.
    EXPECT_TRUE(p.All(SCOpcode::exp).empty());
    const SCShaderInfo* info = p.compiler.scShaderInfo;
    ASSERT_EQ(info->outputCount, 1);
    EXPECT_EQ(info->outputs[0].words[kIORecordSlot], k.slot);
    EXPECT_EQ(info->outputs[0].words[kIORecordKind], MapChannelCode(4));
    EXPECT_EQ(info->outputs[0].words[kIORecordMask], 0xF);

    std::mt19937 random(5);
    LaneWords values{};
    for (auto& v : values) v = random();
    p.irLaneCheck = [&](const SCInterpreter& wave, testing::IrInterpreter& irRun, int lane) -> std::string {
      if (lane != testing::kWaveLanes - 1) return "";
      Word4 expected{};
      if (!irRun.LastValue(data, &expected)) return "no data";
      const SCInst* store = stores[0];
      const uint64_t descriptor = wave.ValueOf(store->GetSrcOperand(2), lane);
      const uint32_t ringOffset = GeometryProgram::Scalar(wave, store->GetSrcOperand(3));
      for (uint32_t ch = 0; ch < 4; ++ch) {
        if (!(k.mask == kWriteAll || ch % 2 == 0)) continue;
        const uint32_t got = wave.MemoryDword(descriptor, 16u * static_cast<uint32_t>(k.slot) + 4u * ch + ringOffset);
        if (got != expected[ch]) return "ring channel " + std::to_string(ch);
      }
      return "";
    };
    ASSERT_EQ(p.Differ({values}), "");
  }
  // The last channel of slot 255 is the offset field's last dword; slot 256
  // has no place there and fails with 13.
  for (const int32_t slot : {255, 256}) {
    GeometryProgram p(kStageVertex);
    p.words[21] = kHardwareES;
    static_cast<testing::TestChip*>(p.compiler.chip)->config.exportShader = true;
    p.ExportRing(p.Input(), slot, kWriteAll);
    EXPECT_EQ(p.Run(), slot == 255 ? 0 : kStatusInternal) << slot;
    if (slot == 256) {
      EXPECT_EQ(p.compiler.failureValue, IrOp::IrExportRing);
    }
  }
}

// The chip's view of the streams for the scalar back end: the registers
// each stream uses and its output records.
struct StreamChip final : ScalarBackEndChip {
  uint32_t registers[4] = {};
  std::vector<ExportDescriptor> outputs[4];
  static bool Valid(int32_t s) { return s >= 0 && s < 4; }
  int32_t GenerationIndex() const override { return 10; }
  int32_t GetDescriptorValueA(Compiler*) override { return 0; }
  int32_t GetImmediateCbId(Compiler*) override { return -1; }
  int32_t MapDriverCbId(Compiler*) override { return -1; }
  bool IsStreamRegisterUsed(int32_t s, int32_t r) override {
    return Valid(s) && r >= 0 && r < 32 && (registers[s] >> r & 1u);
  }
  int32_t GetStreamOutputCount(int32_t s) override { return Valid(s) ? static_cast<int32_t>(outputs[s].size()) : 0; }
  const ExportDescriptor* GetStreamOutputs(int32_t s) override { return Valid(s) ? outputs[s].data() : nullptr; }
  int32_t GetStreamId() override { return 0; }
  bool UsesSystemValueA() override { return false; }
  void FixInterpolationSwizzle(IRInst*) override {}
};

ExportDescriptor StreamOutput(int32_t kind, int32_t reg, int32_t mask) {
  ExportDescriptor d{};
  d.kind = kind;
  d.value = reg;
  d.componentMask = mask;
  d.valid = 1;
  for (uint8_t& b : d.registerBytes) b = static_cast<uint8_t>(reg);
  return d;
}

// The stream the copy shader rasterises: stream 0 unless the chip
// translates output streams, then the client's stream value when its
// stream-select word names one, none otherwise. Left at none, the copy
// shader exported nothing (seen on every compiled corpus geometry shader).
TEST(IRTranslatorRings, GeometryInformationNamesTheRasterisedStream) {
  constexpr uint32_t kStreamSelectWord = 2614;
  const struct {
    bool outputStreams;
    uint32_t select;
    int32_t rasterised;
  } cases[] = {{false, 0, 0}, {false, 1, 0}, {true, 0, -1}, {true, 1, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.outputStreams << " " << k.select);
    GeometryProgram p(kStageGeometry, 3);
    p.words[kStreamSelectWord] = k.select;
    static_cast<testing::TestChip*>(p.compiler.chip)->streamsOut = k.outputStreams;
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(static_cast<const SCShaderInfoGS*>(p.compiler.scShaderInfo)->streamOutStream, k.rasterised);
  }
}

// A geometry shader's information: the chip's output declarations as its
// outputs, the program's vertex limit, output types (1 and 2 kept),
// instance count and input primitive, the registers each stream uses, and
// with several streams each used stream's records; a used stream with more
// records than the tables hold fails with 13.
TEST(IRTranslatorRings, GeometryInformationComesFromTheProgramAndTheChip) {
  constexpr uint32_t kMultiStream = 0x10000000;
  for (const bool several : {false, true}) {
    SCOPED_TRACE(several);
    GeometryProgram p(kStageGeometry, 6);
    StreamChip streams;
    streams.registers[0] = 0x5;
    streams.registers[2] = 0x20;
    streams.outputs[0] = {StreamOutput(4, 0, 0x7)};
    streams.outputs[1] = {StreamOutput(4, 1, 0xF)};  // stream 1 is not used
    streams.outputs[2] = {StreamOutput(4, 3, 0x1), StreamOutput(5, 5, 0x3)};
    auto* chip = static_cast<testing::TestChip*>(p.compiler.chip);
    chip->config.scalarChip = &streams;
    chip->config.usedStreams = 0x5;
    chip->AppendExportDescriptor(2, 4, 1, 0x3, 2);
    chip->AppendExportDescriptor(0, 0, 0, 0xF, 0);
    if (several) p.ir->flags[0] |= kMultiStream;
    const int32_t types[4] = {2, 5, 1, 0};
    for (uint32_t s = 0; s < 4; ++s) p.ir->streamTopology[s] = types[s];
    p.ir->geometryLoopCount = 3;
    p.ir->inputPrimitive = 1;
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    const auto* gs = static_cast<const SCShaderInfoGS*>(p.compiler.scShaderInfo);
    ASSERT_EQ(gs->outputCount, 2);
    EXPECT_EQ(gs->outputs[0].words[kIORecordSlot], 2);
    EXPECT_EQ(gs->outputs[0].words[kIORecordKind], 4);
    EXPECT_EQ(gs->outputs[0].words[kIORecordValue], 1);
    EXPECT_EQ(gs->outputs[0].words[kIORecordMask], 0x3);
    EXPECT_EQ(gs->outputs[1].words[kIORecordMask], 0xF);
    EXPECT_EQ(gs->maxOutputVertices, 6u);
    EXPECT_EQ(gs->multiStream, several ? 1 : 0);
    const uint32_t kept[4] = {2, 0, 1, 0};
    for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(gs->streamPrimitive[s], kept[s]) << s;
    EXPECT_EQ(gs->instanceCount, 3u);
    EXPECT_EQ(gs->programValue, 1);
    EXPECT_EQ(gs->streamSlotMask[0], 0x5u);
    EXPECT_EQ(gs->streamHighestSlot[0], 2);
    EXPECT_EQ(gs->streamSlotMask[2], 0x20u);
    EXPECT_EQ(gs->streamHighestSlot[2], 5);
    EXPECT_EQ(gs->streamHighestSlot[1], -1);
    EXPECT_EQ(gs->streamMask, several ? 0x5u : 0u);
    const int32_t counts[4] = {several ? 1 : 0, 0, several ? 2 : 0, 0};
    for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(gs->streamOutputCount[s], counts[s]) << s;
    if (several) {
      const IORecord& r = gs->streamOutputs[2][1];
      EXPECT_EQ(r.words[kIORecordKind], 5);
      EXPECT_EQ(r.words[kIORecordSlot], 5);
      EXPECT_EQ(r.words[kIORecordHighestComponent], 1);
      EXPECT_EQ(r.words[kIORecordMask], 0x3);
      EXPECT_EQ(r.words[kIORecordValid], 1);
    }
  }
  {
    GeometryProgram p;
    StreamChip streams;
    for (int32_t i = 0; i < 33; ++i) streams.outputs[1].push_back(StreamOutput(4, i % 32, 0x1));
    auto* chip = static_cast<testing::TestChip*>(p.compiler.chip);
    chip->config.scalarChip = &streams;
    chip->config.usedStreams = 0x2;
    p.ir->flags[0] |= kMultiStream;
    EXPECT_EQ(p.Run(), kStatusInternal);
  }
}

// Vertex fetches and ring writes of other stages, a ring write without its
// address (only the ring's state after the data), and streams past the
// four end the compile with 13 and the IR opcode.
TEST(IRTranslatorRings, RingAccessesNotBuiltFail13) {
  enum What { Fetch, Ring, RingWithoutAddress, Emit, Cut };
  struct Case {
    int32_t stage;
    What what;
    uint32_t stream;
    uint32_t opcode;
  };
  const Case cases[] = {
      {kStageVertex, Fetch, 0, IrOp::IrFetchVertex}, {kStageVertex, Ring, 0, IrOp::IrExportRing},
      {kStageGeometry, Ring, 4, IrOp::IrExportRing}, {kStageGeometry, RingWithoutAddress, 0, IrOp::IrExportRing},
      {kStageVertex, Emit, 0, IrOp::IrEmit},
      {kStageGeometry, Emit, 4, IrOp::IrEmit},       {kStageGeometry, Cut, 7, IrOp::IrCut},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.opcode);
    GeometryProgram p(k.stage);
    IRInst* value = p.Input();
    switch (k.what) {
      case Fetch: p.FetchVertex(value, 0); break;
      case Ring: p.Ring(value, value, k.stream); break;
      case RingWithoutAddress: p.Ring(value, nullptr, k.stream); break;
      case Emit: p.Message(IrOp::IrEmit, k.stream); break;
      case Cut: p.Message(IrOp::IrCut, k.stream); break;
    }
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, k.opcode);
  }
}

}  // namespace
}  // namespace orv::sc::rings_test

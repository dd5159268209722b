// The Vexan helper's descriptions, the hardware shader records and
// information blocks, the compiler's reading of the description, and the
// stage classes through the back-end flow with a compiler double.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "gl/backend/tests/container_test_support.h"
#include "gl/backend/tests/test_program_view.h"
#include "gl/backend/vexan/vexan_helper.h"
#include "gl/backend/vexan/vexan_records.h"
#include "gl/backend/vexan/vexan_stages.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/chip_select.h"
#include "sc/core/compile_request.h"
#include "sc/core/stage_output_record.h"

namespace orv::backend::vexan {
namespace {

using W = kivo::TargetDescriptionWord;
using V = VexanDescriptionWord;

BackendContext ContextOf(int chip, int32_t chipIndex = 0) {
  ChipRecord record{};
  EXPECT_TRUE(LookupChipRecord(chip, &record));
  BackendContext c;
  c.familyCode = record.family;
  c.revision = record.revision;
  c.targetCode = sc::ChipToSCTarget(record.family, record.revision);
  c.chipIndex = chipIndex;
  c.generation = 1;
  return c;
}

void PutWord(std::vector<uint8_t>& r, uint32_t word, uint32_t v) {
  if (4 * word + 4 <= r.size()) std::memcpy(r.data() + 4 * word, &v, 4);
}
uint32_t WordAt(const std::vector<uint8_t>& r, uint32_t word) {
  uint32_t v = 0;
  if (4 * word + 4 <= r.size()) std::memcpy(&v, r.data() + 4 * word, 4);
  return v;
}

// Each code's stage words and limits, on a small chip and on the large ones
// (chip indexes 9, 10 and 19 double the chip-size limits).
TEST(VexanHelper, DescribesEachStageCode) {
  const struct {
    VexanDescribeCode code;
    int32_t stage, variant, second, limitA, limitB, wordC, wordD, largeA, largeC;
  } rows[] = {
      {VexanDescribeCode::kVertex, 2, 0, 0, 128, 45, 0, 0, 128, 0},
      {VexanDescribeCode::kVertexCoordinates, 2, 1, 0, 16, 44, 0, 0, 32, 0},
      {VexanDescribeCode::kVertexSecondOption, 2, 3, 0, 40, 39, 0, 0, 40, 0},
      {VexanDescribeCode::kVertexSecondWord, 2, 2, 0, 128, 45, 0, 0, 128, 0},
      {VexanDescribeCode::kHull, 2, 0, 0, 40, 39, 0, 0, 80, 0},
      {VexanDescribeCode::kDomain, 2, 0, 0, 48, 49, 0, 0, 96, 0},
      {VexanDescribeCode::kDomainOption, 2, 0, 1, 40, 39, 0, 0, 80, 0},
      {VexanDescribeCode::kDomainSecondWord, 2, 0, 2, 48, 49, 0, 0, 96, 0},
      {VexanDescribeCode::kGeometry, 2, 0, 0, 16, 27, 40, 8, 32, 80},
      {VexanDescribeCode::kFragment, 0, 0, 0, 104, 164, 0, 0, 192, 0},
      {VexanDescribeCode::kFragmentOption, 0, 0, 0, 104, 90, 0, 0, 192, 0},
      {VexanDescribeCode::kCompute, 0, 0, 0, 48, 128, 0, 0, 96, 0},
  };
  for (const auto& r : rows) {
    for (int32_t chipIndex : {20, 9, 10, 19}) {
      SCOPED_TRACE("code " + std::to_string(static_cast<int>(r.code)) + " chip index " + std::to_string(chipIndex));
      const bool large = chipIndex != 20;
      BeiVexanHelper helper(ContextOf(41, chipIndex));
      helper.DescribeStage(r.code);
      const std::span<const uint32_t> w = helper.GetTargetDescription();
      ASSERT_EQ(w.size(), W::kCount);
      EXPECT_EQ(w[W::kStage], static_cast<uint32_t>(r.stage));
      EXPECT_EQ(w[W::kVariant], static_cast<uint32_t>(r.variant));
      EXPECT_EQ(w[V::kSecondVariant], static_cast<uint32_t>(r.second));
      EXPECT_EQ(w[W::kLimitA], static_cast<uint32_t>(large ? r.largeA : r.limitA));
      EXPECT_EQ(w[W::kLimitB], static_cast<uint32_t>(r.limitB));
      EXPECT_EQ(w[W::kWordC], static_cast<uint32_t>(large ? r.largeC : r.wordC));
      EXPECT_EQ(w[W::kWordD], static_cast<uint32_t>(r.wordD));
      // The common words of every code.
      EXPECT_EQ(w[V::kSelector], 19u);
      EXPECT_EQ(w[V::kRouting + 5], 2u);
      EXPECT_EQ(w[V::kRouting + 13], 3u);
      EXPECT_EQ(w[V::kFurther + 1], 3u);
      const bool fragment = r.code == VexanDescribeCode::kFragment || r.code == VexanDescribeCode::kFragmentOption;
      EXPECT_EQ(w[V::kFragmentRegisters], fragment ? 150u : 0u);
      if (r.code == VexanDescribeCode::kGeometry) {
        EXPECT_EQ(w[W::kStreamOutEnabled], 0u);
        EXPECT_EQ(w[W::kStreamOutCount], 48u);
      }
    }
  }
}

// The scan hook copies the UAV ids up to the mask's highest bit, but never
// past the description's id block or the ids the IL information holds.
TEST(VexanHelper, ScanHookCopiesTheUavIdsItHas) {
  const uint32_t tokens[] = {0, 0};
  const struct {
    uint32_t mask;
    std::size_t tableSize;
    uint32_t copied;
  } cases[] = {{0x5, 8, 3}, {0x80000000u, 8, 8}, {0x80000000u, 4, 4}, {0, 8, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    ILProgramInfo info(tokens, 0, StageResourceMap{}, 0);
    info.uavMask = c.mask;
    info.interfacePointerCount = 1;
    info.reservedTail = 7;
    info.extraTable.clear();
    for (uint32_t i = 0; i < c.tableSize; ++i) info.extraTable.push_back(150 + 2 * i);
    BeiVexanHelper helper(ContextOf(41));
    helper.DescribeStage(VexanDescribeCode::kVertex);
    helper.ScanHook(info);
    const std::span<const uint32_t> w = helper.GetTargetDescription();
    for (uint32_t i = 0; i <= V::kUavIdWords; ++i)
      EXPECT_EQ(w[V::kUavIds + i], i < c.copied ? 150 + 2 * i : 0u) << i;
    EXPECT_EQ(w[V::kInterfaceWords], 21u);
    EXPECT_EQ(w[V::kInterfaceWords + 1], 20u);
    EXPECT_EQ(w[V::kReservedTail], 7u);
    EXPECT_EQ(w[V::kEngineCount], sc::ChipEngineCount(helper.Context().familyCode, helper.Context().revision));
  }
}

// Stream-out elements of a description: register, offset, buffer, mask, stream.
std::vector<uint32_t> DescriptionWithElements(std::initializer_list<std::array<uint32_t, 5>> elements) {
  std::vector<uint32_t> d(W::kCount, 0);
  uint32_t i = 0;
  for (const auto& e : elements) {
    for (uint32_t k = 0; k < 5; ++k) d[W::kStreamOutElements + 5 * i + k] = e[k];
    ++i;
  }
  d[W::kStreamOutEnabled] = 1;
  d[W::kStreamOutCount] = i;
  d[W::kStreamOutStrides] = 4;
  return d;
}

TEST(VexanRecords, HeaderSizesCodePlacesAndStreamWords) {
  // Vertex: the header, then the code; a point-size export turns generic
  // with the point size off, in the output too.
  StageOutputImage vertex;
  vertex.record.assign(kVexanVertexOutputBytes, 0);
  vertex.code.assign(24, 0xAB);
  vertex.record[kivo::kVertexExports] = kivo::kUsagePointSize;
  VexanRecordOptions options;
  options.variantWord = 3;
  std::vector<uint8_t> record = BuildVexanHardwareShaderRecord(BackendStage::kVertex, vertex, options);
  ASSERT_EQ(record.size(), kVertexHeaderBytes + 24);
  EXPECT_EQ(WordAt(record, 0), kVertexHeaderBytes);
  EXPECT_EQ(WordAt(record, 383), 24u);
  EXPECT_EQ(record[kVertexHeaderBytes], 0xAB);
  EXPECT_EQ(record[4 * 786], kivo::kUsageGeneric);
  EXPECT_EQ(vertex.record[kivo::kVertexExports], kivo::kUsageGeneric);
  EXPECT_EQ(WordAt(record, 1048), 3u);

  // Geometry: code 100 and copy-shader code 40 after a 3912-byte header; two
  // elements (buffer 1 of stream 0, buffer 0 of stream 2) and zero elements
  // (buffer 0 of stream 0) give 0x103.
  StageOutputImage geometry;
  geometry.record.assign(kVexanGeometryOutputBytes, 0);
  geometry.code.assign(100, 1);
  geometry.copyCode.assign(40, 2);
  const std::vector<uint32_t> d = DescriptionWithElements({{0, 0, 1, 15, 0}, {1, 0, 0, 15, 2}});
  options.description = d;
  record = BuildVexanHardwareShaderRecord(BackendStage::kGeometry, geometry, options);
  ASSERT_EQ(record.size(), 4052u);
  EXPECT_EQ(WordAt(record, 384), 4012u);
  EXPECT_EQ(record[4011], 1);
  EXPECT_EQ(record[4012], 2);
  EXPECT_EQ(WordAt(record, 387), 40u);
  EXPECT_EQ(WordAt(record, 401), 0x103u);
  EXPECT_EQ(WordAt(record, 402 + 5 + 4), 2u);  // the second element's stream
  EXPECT_EQ(WordAt(record, 722), 2u);          // the count, then the strides
  EXPECT_EQ(WordAt(record, 723), 4u);

  // Fragment: each input entry's texture coordinate, -1 where none.
  StageOutputImage fragment;
  fragment.record.assign(kVexanFragmentOutputBytes, 0);
  fragment.code.assign(8, 0);
  fragment.record[kivo::kFragmentInputs + 1] = 2;
  const int32_t texCoords[] = {-1, -1, 5};
  options.base.texCoordMap = texCoords;
  record = BuildVexanHardwareShaderRecord(BackendStage::kFragment, fragment, options);
  ASSERT_EQ(record.size(), kFragmentHeaderBytes + 8);
  EXPECT_EQ(WordAt(record, 634), 5u);
  EXPECT_EQ(WordAt(record, 635), 0xFFFFFFFFu);
}

// Hull, domain and compute headers: each stage's size, code place and the
// words it takes from the output; hull parameter entries keep their index,
// domain ones go through the output-location map.
TEST(VexanRecords, TessellationAndComputeHeaders) {
  const std::vector<uint32_t> flagged = [] {
    std::vector<uint32_t> d(W::kCount, 0);
    d[V::kTessellationFlag] = 1;
    return d;
  }();
  const int32_t locations[] = {-1, -1, -1, 9};
  const struct {
    BackendStage stage;
    uint32_t outputBytes, headerBytes, codeHeaderAt;
    std::vector<std::array<uint32_t, 2>> copies;  // header word, out word
    uint32_t slotsAt, parametersAt;               // header words; 0: none
    uint8_t mappedIndex;
    std::array<uint32_t, 2> extra;  // header word, value
  } rows[] = {
      {BackendStage::kHull, kVexanVertexOutputBytes, kHullHeaderBytes, 390,
       {{385, 919}, {389, 589}, {456, 656}, {697, 897}, {699, 591}, {716, 924}, {725, 933}, {726, 900}}, 391, 457, 3,
       {727, 1}},
      {BackendStage::kDomain, kVexanVertexOutputBytes, kDomainHeaderBytes, 390,
       {{387, 921}, {388, 589}, {718, 901}, {783, 656}, {1024, 897}, {1026, 591}}, 719, 784, 9, {1043, 1}},
      {BackendStage::kCompute, kVexanComputeOutputBytes, kComputeHeaderBytes, 388,
       {{385, 639}, {387, 641}, {389, 589}, {420, 620}, {421, 621}, {438, 642}, {445, 648}, {461, 637}, {462, 638}},
       0, 0, 0, {440, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.stage));
    StageOutputImage out;
    out.record.assign(r.outputBytes, 0);
    for (uint32_t w = 500; w < r.outputBytes / 4; ++w) PutWord(out.record, w, w);
    PutWord(out.record, kivo::kOutCodeHeaderWord, 0x579);
    out.code.assign(12, 0xCD);
    if (r.slotsAt) {
      out.record[kivo::kVertexDeclaredInputs + 1] = 4;  // slot 0: value 4
      out.record[kivo::kVertexExports] = kivo::kUsagePointSize;
      out.record[kivo::kVertexExports + 1] = 3;
    }
    VexanRecordOptions options;
    options.secondVariant = 1;
    options.description = flagged;
    options.base.outputLocationMap = locations;
    const std::vector<uint8_t> record = BuildVexanHardwareShaderRecord(r.stage, out, options);
    ASSERT_EQ(record.size(), r.headerBytes + 12);
    EXPECT_EQ(WordAt(record, 0), r.headerBytes);
    EXPECT_EQ(WordAt(record, 380), r.headerBytes);
    EXPECT_EQ(WordAt(record, 383), 12u);
    EXPECT_EQ(WordAt(record, r.codeHeaderAt), 0x579u);
    EXPECT_EQ(record[r.headerBytes], 0xCD);
    for (const auto& [header, word] : r.copies) EXPECT_EQ(WordAt(record, header), word) << header;
    EXPECT_EQ(WordAt(record, r.extra[0]), r.extra[1]);
    if (r.slotsAt) {
      EXPECT_EQ(record[4 * r.slotsAt + 1], 4);
      // The point size is off: the kind turns generic, in the output too.
      EXPECT_EQ(record[4 * r.parametersAt], kivo::kUsageGeneric);
      EXPECT_EQ(out.record[kivo::kVertexExports], kivo::kUsageGeneric);
      EXPECT_EQ(record[4 * r.parametersAt + 1], r.mappedIndex);
    }
  }
  // The hull's flag follows the description's word.
  StageOutputImage hull;
  hull.record.assign(kVexanVertexOutputBytes, 0);
  hull.code.assign(4, 0);
  EXPECT_EQ(WordAt(BuildVexanHardwareShaderRecord(BackendStage::kHull, hull, VexanRecordOptions{}), 727), 0u);
}

// Hull and domain declarations: entry j names slot k = register byte - 1;
// the count and k come from the compiler and are bounded by the 32 slots.
TEST(VexanRecords, TessellationDeclarationsStayInsideTheSlots) {
  StageOutputImage out;
  out.record.assign(kVexanVertexOutputBytes, 0);
  auto entry = [&](uint32_t j) { return out.record.data() + kivo::kVertexDeclaredInputs + 8 * j; };
  for (uint32_t j = 0; j < 32; ++j) entry(j)[1] = static_cast<uint8_t>(100 + j);
  entry(0)[2] = 3;    // slot 2
  entry(1)[2] = 0;    // k = -1
  entry(2)[2] = 33;   // k = 32, past the slots
  entry(3)[2] = 32;   // the last slot
  entry(31)[2] = 1;   // slot 0
  PutWord(out.record, kivo::kOutVertexInputCount, 0xFFFFFFFFu);
  std::vector<InputDeclaration> d = TessellationInputDeclarations(out);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].index, 102);
  EXPECT_EQ(d[0].inputNumber, 2);
  EXPECT_EQ(d[1].index, 131);
  EXPECT_EQ(d[1].inputNumber, 31);
  EXPECT_EQ(d[2].inputNumber, 0);
  PutWord(out.record, kivo::kOutVertexInputCount, 1);
  EXPECT_EQ(TessellationInputDeclarations(out).size(), 1u);
}

// Every stage's output, compute included, keeps the mask in the first of
// its two trailing words and the ring bytes in its resource words (byte
// offsets of the compiler's records).
TEST(VexanRecords, InfoBlocksFollowTheMaskWord) {
  const BackendContext context = ContextOf(41);
  const uint32_t ids[] = {150, 152, 154, 156, 158, 160, 162, 164};
  const uint32_t scale = sc::ChipWavefrontSize(context.familyCode, context.revision) *
                         sc::ChipEngineCount(context.familyCode, context.revision) * 4096u;
  const struct {
    BackendStage stage;
    uint32_t recordBytes, maskByte, ringByte;
  } rows[] = {
      {BackendStage::kVertex, kVexanVertexOutputBytes, 3668, 3608},
      {BackendStage::kDomain, kVexanVertexOutputBytes, 3668, 3608},
      {BackendStage::kFragment, kVexanFragmentOutputBytes, 3400, 3340},
      {BackendStage::kGeometry, kVexanGeometryOutputBytes, 3420, 3360},
      {BackendStage::kCompute, kVexanComputeOutputBytes, 2548, 2488},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.stage));
    StageOutputImage out;
    out.record.assign(r.recordBytes, 0);
    {
      HwShaderInfo info;
      info.Init();
      FillVexanInfoBlocks(info, out, r.stage, context.familyCode, context.revision, ids);
      EXPECT_EQ(info.words[HwShaderInfo::kWordBlockFlagA], 1u);
      EXPECT_FALSE(info.HasBlocks());
      EXPECT_EQ(info.blocks[0], nullptr);
      info.Release();
    }
    PutWord(out.record, r.maskByte / 4, 0x5);
    PutWord(out.record, r.maskByte / 4 + 1, 0x77);
    PutWord(out.record, r.ringByte / 4, 0x300);  // low byte 0
    PutWord(out.record, r.ringByte / 4 + 1, 2);
    HwShaderInfo info;
    info.Init();
    FillVexanInfoBlocks(info, out, r.stage, context.familyCode, context.revision, ids);
    EXPECT_EQ(info.words[HwShaderInfo::kWordBlockFlagB], 0x5u);
    EXPECT_EQ(info.words[HwShaderInfo::kWordBlockFlagB + 1], 0x77u);
    ASSERT_TRUE(info.HasBlocks());
    uint32_t ring[12], copied[12];
    std::memcpy(ring, info.blocks[0], sizeof ring);
    std::memcpy(copied, info.blocks[1], sizeof copied);
    EXPECT_EQ(ring[0], 0u);
    EXPECT_EQ(ring[1], 2u * scale);
    EXPECT_EQ(std::vector<uint32_t>(copied, copied + 4), (std::vector<uint32_t>{150, 152, 154, 0}));
    info.Release();
  }
}

// The compiler's descriptor from the helper's words: the stack size, and
// stream output only when the description turns it on; every other field
// reads as without a descriptor.
TEST(TargetDescriptionReader, CarriesTheStackAndStreamOutWords) {
  kivo::BeiKivoHelper helper(ContextOf(32));
  helper.DescribeStage(kivo::DescribeCode::kGeometry);
  std::span<const uint32_t> words = helper.GetTargetDescription();
  auto d = std::make_unique<sc::StageDescriptor>();
  sc::ReadTargetDescription(words.data(), static_cast<uint32_t>(words.size()), *d);
  EXPECT_EQ(d->stageWords[1], 32);
  EXPECT_EQ(d->streamOutCount, 0u);  // the geometry code's cleared table is off
  EXPECT_EQ(d->driverConst[0], -1);
  EXPECT_EQ(d->brolla.literalBufferId, -1);
  EXPECT_EQ(d->brolla.driverCbId, -1);
  EXPECT_EQ(d->stageValues[1], 128);
  EXPECT_EQ(d->wavefront, 0);

  StreamOutLayout layout;
  layout.enabled = true;
  layout.count = 2;
  layout.elements[1] = {7, 4, 1, 3, 2};
  layout.strides = {8, 0, 0, 16};
  helper.DescribeStage(kivo::DescribeCode::kVertex);
  helper.DescribeStreamOut(&layout);
  words = helper.GetTargetDescription();
  sc::ReadTargetDescription(words.data(), static_cast<uint32_t>(words.size()), *d);
  EXPECT_EQ(d->stageWords[1], 124);
  ASSERT_EQ(d->streamOutCount, 2u);
  EXPECT_EQ(d->streamOut[1].outputRegister, 7u);
  EXPECT_EQ(d->streamOut[1].buffer, 1u);
  EXPECT_EQ(d->streamOut[1].stream, 2u);
  EXPECT_EQ(d->streamBuffers[3], 16u);

  // A count past the table, a short description and none at all.
  std::vector<uint32_t> raw(words.begin(), words.end());
  raw[W::kStreamOutCount] = 0xFFFFFFFFu;
  sc::ReadTargetDescription(raw.data(), static_cast<uint32_t>(raw.size()), *d);
  EXPECT_EQ(d->streamOutCount, sc::kStreamOutElementMax);
  sc::ReadTargetDescription(raw.data(), W::kStreamOutCount, *d);
  EXPECT_EQ(d->streamOutCount, 0u);
  EXPECT_EQ(d->stageWords[1], 0);
  sc::ReadTargetDescription(nullptr, 5, *d);
  EXPECT_EQ(d->stageWords[1], 0);
  EXPECT_EQ(d->driverConst[6], -1);
}

// The literal buffer: every Vexan stage names the same buffer, one no
// program declares and below the chips' buffer-id limit; a zero word (the
// Kivo helper writes none) leaves it unnamed, and any other word is taken as
// it stands for the chip to bound.
TEST(TargetDescriptionReader, CarriesTheLiteralBufferOfEveryVexanStage) {
  BeiVexanHelper helper(ContextOf(41));
  auto d = std::make_unique<sc::StageDescriptor>();
  for (VexanDescribeCode code : {VexanDescribeCode::kVertex, VexanDescribeCode::kGeometry, VexanDescribeCode::kHull,
                                 VexanDescribeCode::kDomain, VexanDescribeCode::kFragment, VexanDescribeCode::kCompute}) {
    helper.DescribeStage(code);
    const std::span<const uint32_t> words = helper.GetTargetDescription();
    sc::ReadTargetDescription(words.data(), static_cast<uint32_t>(words.size()), *d);
    EXPECT_EQ(d->brolla.literalBufferId, kLiteralBufferId) << static_cast<int>(code);
    EXPECT_EQ(d->brolla.driverCbId, -1);
  }
  static_assert(kLiteralBufferId > 0 && kLiteralBufferId < 16);
  static_assert(V::kLiteralBuffer == sc::TargetDescriptionWord::kLiteralBufferId);

  std::vector<uint32_t> raw(W::kCount, 0);
  sc::ReadTargetDescription(raw.data(), static_cast<uint32_t>(raw.size()), *d);
  EXPECT_EQ(d->brolla.literalBufferId, -1);
  raw[V::kLiteralBuffer] = 0xFFFFFFFFu;
  sc::ReadTargetDescription(raw.data(), static_cast<uint32_t>(raw.size()), *d);
  EXPECT_EQ(d->brolla.literalBufferId, -1);
  raw[V::kLiteralBuffer] = 40;
  sc::ReadTargetDescription(raw.data(), static_cast<uint32_t>(raw.size()), *d);
  EXPECT_EQ(d->brolla.literalBufferId, 40);
  sc::ReadTargetDescription(raw.data(), V::kLiteralBuffer, *d);
  EXPECT_EQ(d->brolla.literalBufferId, -1);
}

// ---- the stage classes through the back-end flow with a compiler double

sc::SCHandle g_handle{};
int32_t g_compileStatus = 0;
uint32_t g_outputSize = 0;
std::vector<uint8_t> g_slots;  // the vertex output's first export slots as the compiler got them
std::vector<uint32_t> g_description;  // the target description the compiler got
uint32_t g_capacities = 0;            // the output's list and table capacities, when all agree
sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) { return &g_handle; }
int32_t Compile(sc::SCHandle*, sc::SCCompileInput* input, sc::SCCompileOutput* output) {
  g_outputSize = output->size;
  constexpr uint32_t kSlots = kivo::kVertexDeclaredInputs - sc::kStageBlockOffset;
  if (const uint8_t* block = StageBlockBytes(*output, output->size)) g_slots.assign(block + kSlots, block + kSlots + 16);
  g_description.assign(input->targetDescription, input->targetDescription + input->targetDescriptionWords);
  g_capacities = output->listCapacity[0];
  for (uint32_t i = 0; i < 3; ++i)
    if (output->listCapacity[i] != g_capacities || output->tableCapacity[i] != g_capacities) g_capacities = 0;
  return g_compileStatus;
}
int32_t Destroy(sc::SCHandle*) { return 0; }
// Resources 0 and 2 used.
constexpr uint32_t kUsedResources = 0x5;
uint8_t g_recordFill = 0;  // 0xFF: every count, index and mask of the record as large as it gets
bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, StageOutputImage& image) {
  image.record.assign(size, g_recordFill);
  if (g_recordFill == 0) PutWord(image.record, kivo::kOutUsedResourceMask, kUsedResources);
  image.code = {1, 2, 3, 4, 5, 6, 7, 8};
  return true;
}

// The section of a container; empty name when absent.
testing::SectionView SectionOf(const StageResult& r, const char* name) {
  for (const auto& s : testing::Sections(r.container, r.containerSize))
    if (s.name == name) return s;
  return {};
}

using Program = testing::TestProgramView;

uint32_t TextHeaderWord(const StageResult& r) {
  for (const auto& s : testing::Sections(r.container, r.containerSize))
    if (s.name == ".text" && s.size >= 4) return testing::U32(s.data);
  return 0;
}

TEST(VexanStages, CompileIntoTheGenerationsRecordsOrFailWithTheirTexts) {
  const HwCompilerClient previous = SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  BackendOptions options;
  options.stageMode = 1;
  Program program;
  program.il = tamsel::test::Assemble("il_vs_2_0\ndcl_output_position o0\nmov o0, v1\nend\n").words;
  const struct {
    BackendStage stage;
    uint32_t outputBytes, headerBytes;
    const char* refused;
  } stages[] = {
      {BackendStage::kVertex, kVexanVertexOutputBytes, kVertexHeaderBytes, "Vertex shader not supported by hardware"},
      {BackendStage::kGeometry, kVexanGeometryOutputBytes, kGeometryHeaderBytes,
       "Geometry shader not supported by hardware"},
      {BackendStage::kHull, kVexanVertexOutputBytes, kHullHeaderBytes,
       "Tessellation Control Shader not supported by HW"},
      {BackendStage::kDomain, kVexanVertexOutputBytes, kDomainHeaderBytes, "Domain Shader not supported by HW"},
      {BackendStage::kCompute, kVexanComputeOutputBytes, kComputeHeaderBytes,
       "Compute shader not supported by hardware"},
  };
  for (const auto& s : stages) {
    for (int32_t status : {0, 5}) {
      SCOPED_TRACE(std::string(s.refused) + " status " + std::to_string(status));
      g_compileStatus = status;
      g_slots.clear();
      g_capacities = 0;
      auto object = CreateVexanStage(s.stage, ContextOf(41), options, program, {}, nullptr);
      ASSERT_NE(object, nullptr);
      BeiVexanHelper helper(ContextOf(41));
      if (object->CompileProgram(helper) == 0) object->StoreContainer();
      EXPECT_EQ(g_outputSize, s.outputBytes);
      EXPECT_EQ(g_capacities, 256u);
      const StageResult& r = *object->Result();
      ASSERT_NE(r.container, nullptr);
      if (status == 0) {
        EXPECT_EQ(r.status, 0) << r.log.Text();
        EXPECT_EQ(TextHeaderWord(r), s.headerBytes);
      } else {
        EXPECT_EQ(r.status, kStatusHwCompileFailed);
        EXPECT_STREQ(r.log.Text(), s.refused);
      }
      if (s.stage == BackendStage::kCompute) {
        // No output records either way; inputs are resources only (kinds 4-7),
        // and a refused compile leaves an empty ".text".
        EXPECT_EQ(SectionOf(r, "outputs").size, 0u);
        const testing::SectionView inputs = SectionOf(r, "inputs");
        EXPECT_EQ(inputs.size, status == 0 ? 2u * 28u : 0u);
        for (uint32_t at = 0; at + 28 <= inputs.size; at += 28) EXPECT_EQ(testing::U32(inputs.data + at), 4u);
        if (status != 0) { EXPECT_EQ(SectionOf(r, ".text").size, 0u); }
      }
      if (s.stage == BackendStage::kVertex || s.stage == BackendStage::kHull || s.stage == BackendStage::kDomain) {
        // Slot k starts as kind 0, value k, no register.
        ASSERT_EQ(g_slots.size(), 16u);
        EXPECT_EQ(std::vector<uint8_t>(g_slots.begin(), g_slots.begin() + 12),
                  (std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 0, 0, 0, 1, 255, 255}));
      }
    }
  }
  g_compileStatus = 0;

  // More stream-out elements than the records hold fail like the layout's
  // element limit, before the compile.
  std::vector<std::string> names;
  for (int i = 0; i < 65; ++i) names.push_back("v" + std::to_string(i));
  for (int i = 0; i < 65; ++i) {
    program.outputs.push_back({names[i], 0x1406, i, 0});
    program.names.push_back(names[i]);
  }
  for (BackendStage stage : {BackendStage::kVertex, BackendStage::kDomain}) {
    g_outputSize = 0;
    auto object = CreateVexanStage(stage, ContextOf(41), options, program, {}, nullptr);
    BeiVexanHelper helper(ContextOf(41));
    EXPECT_EQ(object->CompileProgram(helper), kStatusHwCompileFailed);
    EXPECT_EQ(g_outputSize, 0u);
    EXPECT_EQ(object->Result()->status, kStatusHwCompileFailed);
    EXPECT_EQ(std::string(object->Result()->log.Text()).find(kStreamOutLimitText), 0u) << object->Result()->log.Text();
  }
  SetHwCompilerClient(previous);
}

// An output whose every byte is 0xFF: counts, slots, ring bytes and masks
// read from it stay inside their tables (the sanitizers watch), and every
// stage still writes its container.
TEST(VexanStages, AnOutputOfLargestValuesStaysInsideItsTables) {
  const HwCompilerClient previous = SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  g_compileStatus = 0;
  g_recordFill = 0xFF;
  Program program;
  program.il = tamsel::test::Assemble("il_vs_2_0\ndcl_output_position o0\nmov o0, v1\nend\n").words;
  for (int i = 0; i < BeiStageSet::kStages; ++i) {
    SCOPED_TRACE(i);
    BackendOptions options;
    options.stageMode = 0;
    auto object = CreateVexanStage(static_cast<BackendStage>(i), ContextOf(41), options, program, {}, nullptr);
    BeiVexanHelper helper(ContextOf(41));
    ASSERT_EQ(object->CompileProgram(helper), 0) << object->Result()->log.Text();
    EXPECT_EQ(object->StoreContainer(), 0);
    EXPECT_LE(object->inputDeclarations.size(), 32u);
  }
  g_recordFill = 0;
  SetHwCompilerClient(previous);
}

// The flat record is the oldest generation's: with the flat-output flag
// every Vexan stage answers none, and the stage fails as refused instead of
// succeeding without output.
TEST(VexanStages, NoStageWritesAFlatRecord) {
  const HwCompilerClient previous = SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  g_compileStatus = 0;
  Program program;
  program.il = tamsel::test::Assemble("il_vs_2_0\ndcl_output_position o0\nmov o0, v1\nend\n").words;
  for (int i = 0; i < BeiStageSet::kStages; ++i) {
    SCOPED_TRACE(i);
    BackendOptions options;
    options.stageMode = 1;
    options.flatOutput = true;
    auto object = CreateVexanStage(static_cast<BackendStage>(i), ContextOf(41), options, program, {}, nullptr);
    BeiVexanHelper helper(ContextOf(41));
    ASSERT_EQ(object->CompileProgram(helper), 0) << object->Result()->log.Text();
    EXPECT_EQ(object->StoreContainer(), kStatusHwCompileFailed);
    const StageResult& r = *object->Result();
    EXPECT_EQ(r.status, kStatusHwCompileFailed);
    EXPECT_EQ(r.container, nullptr);
    EXPECT_NE(std::string(r.log.Text()).find("not supported by"), std::string::npos) << r.log.Text();
  }
  SetHwCompilerClient(previous);
}

// With IL-declared extended forms the used-resource mask is not the
// output's: the result's word 14 for the stages, the mask the compute result
// already holds.
TEST(VexanStages, ExtendedFormsTakeTheResultsResourceMask) {
  const HwCompilerClient previous = SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  g_compileStatus = 0;
  const std::vector<uint32_t> il = tamsel::test::Assemble("il_vs_2_0\ndcl_output_position o0\nmov o0, v1\nend\n").words;
  for (BackendStage stage : {BackendStage::kHull, BackendStage::kCompute}) {
    SCOPED_TRACE(static_cast<int>(stage));
    auto object = CreateVexanStage(stage, ContextOf(41), BackendOptions{}, kivo::EmptyProgramView(), {}, nullptr);
    auto info = std::make_unique<ILProgramInfo>(std::span<const uint32_t>(il), 0, StageResourceMap{}, 0);
    info->usesExtendedForms = 1;
    object->SetIl(il, il);
    object->SetProgramInfo(std::move(info));
    std::array<int32_t, ShaderInfoWords::kCount>& words = object->Result()->shaderInfo.words;
    words[ShaderInfoWords::kUsedResources] = 0x40;
    words[14] = 0x30;
    BeiVexanHelper helper(ContextOf(41));
    ASSERT_EQ(object->CompileIL(helper), 0) << object->Result()->log.Text();
    EXPECT_EQ(words[ShaderInfoWords::kUsedResources], stage == BackendStage::kCompute ? 0x40 : 0x30);
  }
  SetHwCompilerClient(previous);
}

std::unique_ptr<BeiBase> MakeStage(BackendStage stage, const BackendContext& context, const BackendOptions& options,
                                   const void*) {
  return CreateVexanStage(stage, context, options, kivo::EmptyProgramView(), {}, nullptr);
}

// A Vexan program gets an object for every stage; the oldest generation
// has none for hull, domain and compute and reports nothing for them.
TEST(VexanStages, StageSetHasEveryStageOnlyOnVexan) {
  StageSetRequest request;
  request.context = ContextOf(41);
  request.factory = &MakeStage;
  for (int32_t& count : request.counts) count = 1;
  BeiStageSet set;
  CreateBeiStageSet(set, request);
  EXPECT_EQ(set.presence, 0b111111u);
  for (int i = 0; i < BeiStageSet::kStages; ++i) EXPECT_EQ(set.unsupported[i], nullptr) << i;
  EXPECT_EQ(set.stages[5]->Result()->resultKind, 7);

  request.context.generation = 0;
  CreateBeiStageSet(set, request);
  EXPECT_EQ(set.presence, 0b111u);
  for (int i = 3; i < BeiStageSet::kStages; ++i) EXPECT_EQ(set.unsupported[i], nullptr) << i;
}

// The words the compile record and the chip give the hull, domain and
// compute stages reach the description and the records: the domain's
// description code and second variant, the hull's tessellation flag by chip
// index, the information's copied record words.
TEST(VexanStages, RecordWordsReachTheTessellationAndComputeRecords) {
  const HwCompilerClient previous = SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  g_compileStatus = 0;
  Program program;
  program.il = tamsel::test::Assemble("il_vs_2_0\ndcl_output_position o0\nmov o0, v1\nend\n").words;
  const struct {
    BackendStage stage;
    int32_t chipIndex, firstOption, request;
    uint32_t limitB, secondVariant, flag;
    std::array<uint32_t, 2> header;  // header word, value
  } rows[] = {
      {BackendStage::kHull, 26, 0, 1, 39, 0, 1, {727, 1}},
      {BackendStage::kHull, 27, 0, 0, 39, 0, 0, {727, 0}},
      {BackendStage::kHull, 20, 0, 1, 39, 0, 0, {727, 0}},
      {BackendStage::kDomain, 26, 1, 1, 39, 1, 1, {1043, 1}},
      {BackendStage::kDomain, 20, 2, 0, 49, 0, 0, {1043, 0}},
      {BackendStage::kCompute, 20, 0, 0, 128, 0, 0, {388, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(r.stage)) + " chip index " + std::to_string(r.chipIndex));
    BackendOptions options;
    options.stageMode = 1;
    options.optionWords[0] = r.firstOption;
    options.tessellationRequest = r.request;
    options.hullInfoWord = 204;
    for (int32_t i = 0; i < 4; ++i) options.computeWords[i] = 211 + i;
    auto object = CreateVexanStage(r.stage, ContextOf(41, r.chipIndex), options, program, {}, nullptr);
    BeiVexanHelper helper(ContextOf(41, r.chipIndex));
    ASSERT_EQ(object->CompileProgram(helper), 0) << object->Result()->log.Text();
    ASSERT_EQ(g_description.size(), W::kCount);
    EXPECT_EQ(g_description[W::kLimitB], r.limitB);
    EXPECT_EQ(g_description[V::kSecondVariant], r.secondVariant);
    EXPECT_EQ(g_description[V::kTessellationFlag], r.flag);
    EXPECT_EQ(WordAt(object->hwOutput, r.header[0]), r.header[1]);
    const uint32_t* info = object->hwInfo.words;
    if (r.stage == BackendStage::kHull) {
      EXPECT_EQ(info[80], 204u);
      EXPECT_EQ(info[81], 0u);
    } else {
      EXPECT_EQ(std::vector<uint32_t>(info + 81, info + 85), (std::vector<uint32_t>{211, 212, 213, 214}));
    }
    EXPECT_EQ(info[HwShaderInfo::kWordBlockFlagA], 1u);
    EXPECT_EQ(info[HwShaderInfo::kWordStageValues], 0xFFFFFFFFu);
    EXPECT_EQ(object->Result()->shaderInfo.words[ShaderInfoWords::kUsedResources], static_cast<int32_t>(kUsedResources));
  }
  SetHwCompilerClient(previous);
}

}  // namespace
}  // namespace orv::backend::vexan

// The ".text" hardware shader records: header and code placement per stage,
// the copied and adjusted words, the texture-coordinate table, and counts and
// bit numbers from the compiler that are bounded.
#include "gl/backend/kivo/kivo_records.h"

#include <gtest/gtest.h>

namespace orv::backend::kivo {
namespace {

// Builds the word from little-endian bytes, whatever the host's order. The top byte is cast first,
// because as a promoted int a value of 0x80 or more shifted by 24 would run into the sign bit.
uint32_t At(const std::vector<uint8_t>& r, uint32_t offset) {
  return r[offset] | r[offset + 1] << 8 | r[offset + 2] << 16 | static_cast<uint32_t>(r[offset + 3]) << 24;
}
// Takes a word index, whereas At takes a byte offset. The record must already be long enough,
// since nothing is grown here.
void SetWord(StageOutputImage& o, uint32_t word, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.record[4 * word + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Code bytes count up from 1, so with 16 bytes the first is 1 and the last is 16, and a shifted or
// cut copy shows. The copy shader is filled with 0xEE to tell it apart from the code.
StageOutputImage Output(KivoStage stage, std::size_t code, std::size_t copyCode = 0) {
  StageOutputImage o;
  o.record.assign(OutputRecordBytes(stage), 0);
  for (std::size_t i = 0; i < code; ++i) o.code.push_back(static_cast<uint8_t>(i + 1));
  o.copyCode.assign(copyCode, 0xEE);
  // The record states the code size itself, so this word is kept equal to the length of the code
  // vector.
  SetWord(o, kOutCodeSize, static_cast<uint32_t>(code));
  SetWord(o, kOutCodeHeaderWord, 0x579);
  return o;
}

TEST(KivoRecords, CodeFollowsEachStageHeader) {
  const struct {
    KivoStage stage;
    uint32_t header;
    uint32_t codeHeaderAt;
  } rows[] = {{KivoStage::kVertex, 3932, 389 * 4}, {KivoStage::kFragment, 2832, 390 * 4},
              {KivoStage::kGeometry, 4120, 397 * 4}};
  for (const auto& row : rows) {
    StageOutputImage o = Output(row.stage, 16);
    const std::vector<uint8_t> r = BuildHardwareShaderRecord(row.stage, o, {});
    ASSERT_EQ(r.size(), row.header + 16);
    EXPECT_EQ(At(r, 0), row.header);
    // Word 380 is the offset of the code, which equals the header size because the code follows at
    // once. Word 383 is its size in bytes.
    EXPECT_EQ(At(r, 380 * 4), row.header);
    EXPECT_EQ(At(r, 383 * 4), 16u);
    EXPECT_EQ(At(r, row.codeHeaderAt), 0x579u);
    EXPECT_EQ(r[row.header], 1);
    EXPECT_EQ(r.back(), 16);
  }
}

TEST(KivoRecords, GeometryCopyShaderFollowsItsCode) {
  StageOutputImage o = Output(KivoStage::kGeometry, 8, 12);
  const std::vector<uint8_t> r = BuildHardwareShaderRecord(KivoStage::kGeometry, o, {});
  ASSERT_EQ(r.size(), 4120u + 8 + 12);
  // Byte 1544 holds the offset of the copy shader, 4120 + 8 = 4128, and byte 1556 its size. The
  // last check follows that offset to the first 0xEE byte.
  EXPECT_EQ(At(r, 1544), 4120u + 8);
  EXPECT_EQ(At(r, 1556), 12u);
  EXPECT_EQ(r[At(r, 1544)], 0xEE);
}

TEST(KivoRecords, GeometryStreamMaskIsBounded) {
  StageOutputImage o = Output(KivoStage::kGeometry, 4);
  SetWord(o, 847, 1);
  SetWord(o, kOutGeometryStreamCount, 0xFFFFFFFFu);  // far more entries than the record holds
  const uint32_t first = kOutGeometryStreamList * 4;
  const uint32_t bits[] = {1u, 3u, 32u, 0xFFFFFFFFu};
  // List entries are 20 bytes apart, so the bit numbers go into every fifth word. The values 32
  // and 0xFFFFFFFF do not fit a 32-bit mask and must add nothing, which leaves 2 + 8 + 1 = 11.
  for (uint32_t i = 0; i < 4; ++i) SetWord(o, (first + 20 * i) / 4, bits[i]);
  const std::vector<uint8_t> r = BuildHardwareShaderRecord(KivoStage::kGeometry, o, {});
  EXPECT_EQ(At(r, 4028), (1u << 1) | (1u << 3) | 1u);  // the zero entries after them set bit 0
}

TEST(KivoRecords, VertexWordsAndExportRemap) {
  StageOutputImage o = Output(KivoStage::kVertex, 4);
  SetWord(o, 904, 0x10000);
  // An export entry starts with its usage byte and then its index byte. Index 2 is looked up in
  // the map below and gives location 7.
  o.record[kVertexExports] = kUsagePointSize;
  o.record[kVertexExports + 1] = 2;
  const int32_t map[] = {-1, -1, 7};
  RecordOptions opt;
  opt.linkDerivedFlag = 1;
  opt.outputLocationMap = map;
  opt.stageMode = 0;
  const std::vector<uint8_t> r = BuildHardwareShaderRecord(KivoStage::kVertex, o, opt);
  EXPECT_EQ(At(r, 1544), 0x200000u);  // point size off: 0x200000 set, 0x10000 cleared
  // With point size off the export is not dropped but rewritten as a generic one, and its index is
  // replaced by the mapped location.
  EXPECT_EQ(r[2880], kUsageGeneric);
  EXPECT_EQ(r[2881], 7);
  EXPECT_EQ(At(r, 3920), 1u);
}

TEST(KivoRecords, FragmentInputWithoutTexCoordGetsMinusOne) {
  StageOutputImage o = Output(KivoStage::kFragment, 4);
  o.record[kFragmentInputs + 1] = 1;       // entry 0: index 1
  // Input entries are 20 bytes long with the index in byte 1. Index 1 maps to 4, while index 9
  // lies past the two-element map and must give -1 instead of a read beyond its end.
  o.record[kFragmentInputs + 20 + 1] = 9;  // entry 1: index 9, outside the map
  const int32_t texCoords[] = {-1, 4};
  RecordOptions opt;
  opt.texCoordMap = texCoords;
  const std::vector<uint8_t> r = BuildHardwareShaderRecord(KivoStage::kFragment, o, opt);
  EXPECT_EQ(At(r, 2524), 4u);
  EXPECT_EQ(At(r, 2528), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace orv::backend::kivo

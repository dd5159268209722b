// The scalar/vector hardware shader records and information: every common
// header word against the out word it copies (a table typed here), the
// stage forms' words, the bounds on the output's counts.
#include "gl/backend/zelvan/zelvan_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gl/backend/zelvan/zelvan_helper.h"
#include "gl/backend/zelvan/zelvan_stages.h"

namespace orv::backend::zelvan {
namespace {

// Takes a word number, not a byte offset. ASSERT_LE returns from this void helper on failure, so a
// word past the end is reported and the copy below it does not run.
void Put(std::vector<uint8_t>& bytes, uint32_t word, uint32_t v) {
  ASSERT_LE(4 * word + 4, bytes.size());
  std::memcpy(bytes.data() + 4 * word, &v, 4);
}
// A word past the end reads as 0 instead of failing, so an expected zero means something only once
// the record's size is known to cover that word.
uint32_t Get(const std::vector<uint8_t>& bytes, uint32_t word) {
  uint32_t v = 0;
  if (4 * word + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + 4 * word, 4);
  return v;
}
// Gives the float's bit pattern, the form in which an out word carries a float; a plain conversion
// to uint32_t would change the value.
uint32_t FloatBits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// An output whose head words each hold 0x1000 + their number, with code.
StageOutputImage Output(BackendStage stage, uint32_t codeWords = 3) {
  // The code defaults to three words, 12 bytes, which is the figure the tests expect in header
  // word 383.
  StageOutputImage out;
  out.record.assign(ZelvanOutputBytes(stage), 0);
  // A distinct value per word makes a copy from the wrong place show up: a header word that reads
  // 0x1015 came from out word 21.
  for (uint32_t w = 1; w < 576; ++w) Put(out.record, w, 0x1000 + w);
  // Written after the loop so that the true code size stands whatever the loop put there. The
  // resource count, word 578, lies between the two loops and stays 0, so a test that wants entries
  // has to set it.
  Put(out.record, ZelvanOutWord::kCodeBytes, 4 * codeWords);
  // These six words feed header words 449 to 454; two of them, 585 and 586, arrive there as 0 or 1
  // flags.
  for (uint32_t w = 582; w <= 587; ++w) Put(out.record, w, 0x1000 + w);
  // The filler byte lets a test find where the stage's code starts and ends in the finished
  // record.
  out.code.assign(4 * codeWords, 0xAB);
  return out;
}

// Header word <- out word, typed from the table of the common header.
struct Copied {
  uint32_t header, out;
};
// Lists the pairs for a record without extended forms: with them, header words 65 to 72 and 113 no
// longer come from the out record.
std::vector<Copied> CommonCopies() {
  std::vector<Copied> c;
  // Both header bounds are inclusive and the out word advances in step: range(19, 24, 21) gives 19
  // from 21 up to 24 from 26.
  auto range = [&](uint32_t h0, uint32_t h1, uint32_t o0) {
    for (uint32_t h = h0; h <= h1; ++h) c.push_back({h, o0 + (h - h0)});
  };
  range(1, 2, 1);
  range(5, 14, 5);
  range(16, 18, 16);
  range(19, 24, 21);
  range(28, 33, 30);
  range(63, 64, 81);
  range(65, 72, 83);
  range(81, 112, 99);
  c.push_back({113, 131});
  c.push_back({114, 132});
  c.push_back({371, 389});
  range(372, 379, 407);
  range(449, 451, 582);
  c.push_back({454, 587});
  return c;
}

// Runs the six stages through the same checks, because the stage builders write from word 455 up
// and must leave the shared words below that alone.
TEST(ZelvanRecords, TheCommonHeaderCopiesEachWordFromItsOutWord) {
  for (BackendStage stage : {BackendStage::kVertex, BackendStage::kFragment, BackendStage::kGeometry,
                             BackendStage::kHull, BackendStage::kDomain, BackendStage::kCompute}) {
    SCOPED_TRACE(static_cast<int>(stage));
    StageOutputImage out = Output(stage);
    const std::vector<uint8_t> r = BuildZelvanHardwareShaderRecord(stage, out, {});
    const uint32_t header = ZelvanHeaderBytes(stage);
    // Asserted rather than expected, since the zero checks below would also pass on a record that
    // is too short. Geometry fits the same sum here because its copy code is empty.
    ASSERT_EQ(r.size(), header + out.code.size());
    for (const Copied& c : CommonCopies()) EXPECT_EQ(Get(r, c.header), 0x1000 + c.out) << c.header;
    // These words lie in gaps between the copied ranges. Their out words hold non-zero values
    // where Output filled them, so a range that is one word too long fails here.
    for (uint32_t zero : {3u, 4u, 15u, 25u, 26u, 27u, 34u, 62u, 381u, 382u}) EXPECT_EQ(Get(r, zero), 0u) << zero;
    // Words 0 and 380 both give the place of the code, which directly follows the header.
    EXPECT_EQ(Get(r, 0), header);
    EXPECT_EQ(Get(r, 380), header);
    EXPECT_EQ(Get(r, 383), 12u);
    EXPECT_EQ(Get(r, 452), 1u);  // out words 585, 586 non-zero
    EXPECT_EQ(Get(r, 453), 1u);
    // The first byte after the header must already be code, so there is no padding between the
    // two.
    EXPECT_EQ(r[header], 0xAB);
  }
}

// Out words 83 to 90 and 131 hold non-zero values here, so the test shows that the info word
// replaces them: it lands in header words 65 and 113, and 66 to 72 are cleared.
TEST(ZelvanRecords, ExtendedFormsTakeTheShaderInfoWord) {
  StageOutputImage out = Output(BackendStage::kVertex);
  ZelvanRecordOptions o;
  o.usesExtendedForms = true;
  o.shaderInfoWord14 = 0x77;
  const std::vector<uint8_t> r = BuildZelvanHardwareShaderRecord(BackendStage::kVertex, out, o);
  EXPECT_EQ(Get(r, 65), 0x77u);
  for (uint32_t w = 66; w <= 72; ++w) EXPECT_EQ(Get(r, w), 0u) << w;
  EXPECT_EQ(Get(r, 113), 0x77u);
}

// Three entries are offered but the record counts two, so min(2, 16, 12 / 4) = 2 entries, or eight
// words, are taken. The 99s of the third must not reach word 393.
TEST(ZelvanRecords, ResourceEntriesFollowTheirCount) {
  StageOutputImage out = Output(BackendStage::kHull);
  Put(out.record, ZelvanOutWord::kResourceCount, 2);
  const uint32_t entries[] = {21, 1, 5, 2, 3, 0, 7, 1, 99, 99, 99, 99};
  ZelvanRecordOptions o;
  o.resourceEntries = entries;
  const std::vector<uint8_t> r = BuildZelvanHardwareShaderRecord(BackendStage::kHull, out, o);
  EXPECT_EQ(Get(r, 384), 2u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Get(r, 385 + i), entries[i]) << i;
  EXPECT_EQ(Get(r, 393), 0u);
}

// Word 578 counts resources, up to 16, and words 588 and 621 count inputs and outputs, up to 32.
// The same numbers mean other things elsewhere: fragment word 621 and hull word 588 are plain
// copied words, so 1000 is accepted there. For geometry the copy record starts at byte 2364 and
// its output count sits 2484 bytes in, which is word 1212.
TEST(ZelvanRecords, CountsPastTheirTablesAreRefused) {
  const struct {
    BackendStage stage;
    uint32_t word, value;
    bool fits;
  } cases[] = {
      {BackendStage::kVertex, 578, 16, true},   {BackendStage::kVertex, 578, 17, false},
      {BackendStage::kHull, 578, 0xFFFFFFFFu, false},
      {BackendStage::kVertex, 588, 32, true},   {BackendStage::kVertex, 588, 33, false},
      {BackendStage::kVertex, 621, 33, false},  {BackendStage::kDomain, 621, 1000, false},
      {BackendStage::kFragment, 588, 33, false}, {BackendStage::kFragment, 621, 1000, true},  // not a count there
      {BackendStage::kHull, 588, 1000, true},
      // The geometry record's copy shader: its output count.
      {BackendStage::kGeometry, (2364 + 2484) / 4, 33, false}, {BackendStage::kGeometry, (2364 + 2484) / 4, 32, true},
  };
  for (const auto& c : cases) {
    StageOutputImage out = Output(c.stage);
    Put(out.record, c.word, c.value);
    EXPECT_EQ(ZelvanCountsFit(c.stage, out), c.fits) << static_cast<int>(c.stage) << " " << c.word << " " << c.value;
  }
}

// Header word 465 is the one hull word that is converted, from the float in out word 598 to an
// integer. It rounds toward zero, so 2.9 gives 2 and -2.9 gives -2; NaN gives 0 and values out of
// range stop at the int32_t limits.
TEST(ZelvanRecords, HullTessFactorSaturates) {
  const struct {
    float value;
    int32_t expected;
  } cases[] = {{64.0f, 64},   {2.9f, 2},    {-2.9f, -2},  {0.0f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {1e20f, std::numeric_limits<int32_t>::max()},
               {-1e20f, std::numeric_limits<int32_t>::min()},
               {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()}};
  for (const auto& c : cases) {
    StageOutputImage out = Output(BackendStage::kHull);
    for (uint32_t w = 588; w <= 599; ++w) Put(out.record, w, 0x1000 + w);
    // Has to follow the loop, which fills word 598 as well.
    Put(out.record, 598, FloatBits(c.value));
    ZelvanRecordOptions o;
    // Only the tessellation bit of the description word matters to the hull header; it becomes the
    // 1 in word 467.
    o.descriptionWord22 = kStageFlagTessellation;
    const std::vector<uint8_t> r = BuildZelvanHardwareShaderRecord(BackendStage::kHull, out, o);
    EXPECT_EQ(static_cast<int32_t>(Get(r, 465)), c.expected) << c.value;
    // Words 455, 464 and 466 are the ends of the plain copies around the converted word, so a
    // range that swallowed 465 or stopped short would show.
    EXPECT_EQ(Get(r, 466), 0x1000u + 599);
    EXPECT_EQ(Get(r, 455), 0x1000u + 588);
    EXPECT_EQ(Get(r, 464), 0x1000u + 597);
    EXPECT_EQ(Get(r, 467), 1u);
  }
}

// Out words 654 and 660 land in header words 521 and 527, while the hardware stage and the stage
// flags come from the options. The export stage is number 2, hence the 2 in word 529.
TEST(ZelvanRecords, DomainOnTheExportStage) {
  StageOutputImage out = Output(BackendStage::kDomain);
  Put(out.record, 588, 0);
  Put(out.record, 621, 0);
  Put(out.record, 654, 0xC0DE);
  Put(out.record, 660, 0x66);
  ZelvanRecordOptions o;
  o.hardwareStage = static_cast<uint32_t>(HardwareStage::kExport);
  o.stageFlags = 0x9;
  const std::vector<uint8_t> r = BuildZelvanHardwareShaderRecord(BackendStage::kDomain, out, o);
  EXPECT_EQ(Get(r, 521), 0xC0DEu);
  EXPECT_EQ(Get(r, 529), 2u);
  EXPECT_EQ(Get(r, 527), 0x66u);
  EXPECT_EQ(Get(r, 530), 0x9u);
}

// The cases fix the precedence of the mode: a set second option word gives 0 whatever the first
// one holds, then the first gives 3, then the program's second word gives 1. So {1, 0, 1} is 3 and
// {1, 1, 0} is 0.
TEST(ZelvanRecords, VertexExportModeWord) {
  const struct {
    int32_t first, second, programWord;
    uint32_t expected;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 3}, {1, 1, 0, 0}, {0, 0, 1, 1}, {1, 0, 1, 3}};
  for (const auto& c : cases) {
    StageOutputImage out = Output(BackendStage::kVertex);
    Put(out.record, 588, 0);
    Put(out.record, 621, 0);
    ZelvanRecordOptions o;
    o.optionWords[0] = c.first;
    o.optionWords[1] = c.second;
    o.secondProgramWord = c.programWord;
    o.hardwareStage = 4;
    Put(out.record, 658, 0x658);
    const std::vector<uint8_t> r = BuildZelvanHardwareShaderRecord(BackendStage::kVertex, out, o);
    EXPECT_EQ(Get(r, 531), c.expected);
    EXPECT_EQ(Get(r, 529), 4u);
    EXPECT_EQ(Get(r, 525), 0x658u);
  }
}

// The count is the highest used target plus one, not the number of used targets: with targets 0
// and 2 written it is 3. State 1 uses a target even when it is not written, state 0 never does,
// and state 2 depends on the written list.
TEST(ZelvanRecords, FragmentColourTargetCount) {
  const struct {
    std::vector<int32_t> states;
    std::vector<int32_t> written;
    uint32_t expected;
  } cases[] = {
      {{1, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, 8},  // target 7 always
      {{2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 1}, 8},  // target 7 written
      {{2, 2, 2, 2, 2, 2, 2, 2}, {1, 0, 1, 0, 0, 0, 0, 0}, 3},
      {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, 0},  // none
      {{}, {}, 0},
  };
  for (const auto& c : cases) {
    StageOutputImage out = Output(BackendStage::kFragment);
    Put(out.record, 588, 0);
    ZelvanRecordOptions o;
    o.targetStates = c.states;
    o.colorTargetWritten = c.written;
    o.descriptionWord41 = 4;
    o.base.recordWord246 = 9;
    const std::vector<uint8_t> r = BuildZelvanHardwareShaderRecord(BackendStage::kFragment, out, o);
    EXPECT_EQ(Get(r, 529), c.expected);
    // In the fragment header, words 530 and 859 come straight from the options and not from the
    // out record.
    EXPECT_EQ(Get(r, 859), 4u);
    EXPECT_EQ(Get(r, 530), 9u);
  }
}

// Follows two inputs through the location map and then the texture-coordinate map, along with the
// default depth format and the ends of the variant tables.
TEST(ZelvanRecords, FragmentWordsInputsAndTexCoordMap) {
  StageOutputImage out = Output(BackendStage::kFragment);
  Put(out.record, 588, 2);
  // Byte 0 is the kind, 6 for generic, and byte 1 the index. Index 1 maps to 5, so the header
  // entry reads 0x07030506 with the other bits kept.
  Put(out.record, 589, 0x07030106u);  // generic, index 1, bits 24-26
  Put(out.record, 590, 0x00000202u);  // colour, index 2
  // The low four bits are zero, so with bit 6 set in word 625 the format becomes (0x10 & ~0xE) | 1
  // = 0x11.
  Put(out.record, 622, 0x10);         // no depth format
  Put(out.record, 625, 0x40);         // bit 6
  Put(out.record, 629, 0x29);
  Put(out.record, 630, 0x5150);       // the first variant-table word
  // The tables span 328 words, out words 630 to 957, and land in header words 531 to 858, right
  // before word 859.
  Put(out.record, 957, 0x5157);       // the last one
  const int32_t inputMap[] = {0, 5, 2};
  // Looked up with the index after location mapping: the 11 sits at position 5, which input 0
  // reaches only through inputMap.
  const int32_t texCoords[] = {-1, -1, -1, -1, -1, 11};
  ZelvanRecordOptions o;
  o.base.inputLocationMap = inputMap;
  o.base.texCoordMap = texCoords;
  const std::vector<uint8_t> r = BuildZelvanHardwareShaderRecord(BackendStage::kFragment, out, o);
  EXPECT_EQ(Get(r, 521), 0x11u);  // the default depth format
  // The default format is written back into the output record too, so code that reads the output
  // after the build sees the same value as the header.
  EXPECT_EQ(Get(out.record, 622), 0x11u);
  EXPECT_EQ(Get(r, 526), 0x40u);
  EXPECT_EQ(Get(r, 528), 0x29u);
  EXPECT_EQ(Get(r, 531), 0x5150u);
  EXPECT_EQ(Get(r, 858), 0x5157u);
  EXPECT_EQ(Get(r, 455), 2u);
  EXPECT_EQ(Get(r, 456), 0x07030506u);  // index through the map
  EXPECT_EQ(Get(r, 457), 0x00000202u);
  EXPECT_EQ(static_cast<int32_t>(Get(r, 488)), 11);  // generic index 5
  // Input 1 has no entry because its kind is not generic, and slots from 2 up have no input; both
  // cases read -1.
  for (uint32_t i = 1; i < 32; ++i) EXPECT_EQ(static_cast<int32_t>(Get(r, 488 + i)), -1) << i;
}

// The copy shader has a header of its own inside the geometry header, and its code follows the
// geometry code. With 20 and 8 bytes of code the whole record is 3984 + 20 + 8 = 4012 bytes.
TEST(ZelvanRecords, GeometryCarriesTheCopyShaderSubRecord) {
  StageOutputImage out = Output(BackendStage::kGeometry, 5);
  out.copyCode.assign(8, 0xCD);
  for (uint32_t w = 588; w <= 590; ++w) Put(out.record, w, 0x1000 + w);
  // The copy record keeps the word numbers of a vertex record, counted from this head: its
  // resource count is out word 591 + 578.
  const uint32_t copyHead = 2364 / 4;
  Put(out.record, copyHead + 578, 1);   // the copy record's resource count
  Put(out.record, copyHead + 582, 0x24);  // its vector registers
  Put(out.record, copyHead + 654, 0xE1);
  Put(out.record, 1253, 0x1253);
  for (uint32_t i = 0; i < 4; ++i) Put(out.record, 1254 + i, 0x1254 + i);
  const uint32_t copyEntries[] = {4, 0, 8, 2};
  ZelvanRecordOptions o;
  o.copyResourceEntries = copyEntries;
  const std::vector<uint8_t> r = BuildZelvanHardwareShaderRecord(BackendStage::kGeometry, out, o);
  ASSERT_EQ(r.size(), 3984u + 20 + 8);
  EXPECT_EQ(Get(r, 0), 3984u);
  EXPECT_EQ(Get(r, 383), 20u);
  EXPECT_EQ(Get(r, 455), 0x1000u + 588);
  EXPECT_EQ(Get(r, 457), 0x1000u + 590);
  EXPECT_EQ(Get(r, 990), 0x1253u);
  EXPECT_EQ(Get(r, 994), 0x1257u);
  EXPECT_EQ(Get(r, 995), 3u);
  // The sub-record starts at word 458, directly after the three geometry words at 455 to 457.
  constexpr uint32_t sub = 1832 / 4;
  // The copy code's place, 4004, is counted from the start of the whole record and not from the
  // sub-record.
  EXPECT_EQ(Get(r, sub + 380), 3984u + 20);
  EXPECT_EQ(Get(r, sub + 0), 3984u + 20);
  // The size comes from the copy code itself; the test sets no code size in the embedded copy
  // record.
  EXPECT_EQ(Get(r, sub + 383), 8u);
  EXPECT_EQ(Get(r, sub + 384), 1u);
  EXPECT_EQ(Get(r, sub + 385), 4u);
  EXPECT_EQ(Get(r, sub + 449), 0x24u);
  EXPECT_EQ(Get(r, sub + 521), 0xE1u);
  // The two neighbouring bytes pin the seam: byte 4003 is the last of the geometry code and byte
  // 4004 the first of the copy code.
  EXPECT_EQ(r[3984 + 20], 0xCD);
  EXPECT_EQ(r[3984 + 19], 0xAB);
}

// Entries are handled in order and a later one wins: kind 21 sets word 95 to 5, then kind 3
// replaces it with 7 and turns word 93 from 2 into 1. The second call reuses the same info, which
// shows that the three words are reset first.
TEST(ZelvanRecords, ResourceKindInformationWords) {
  HwShaderInfo info{};
  const uint32_t entries[] = {21, 0, 5, 1, 3, 0, 7, 1};
  FillResourceKindWords(info, entries);
  EXPECT_EQ(info.words[93], 1u);
  EXPECT_EQ(info.words[94], 0xFFFFFFFFu);
  EXPECT_EQ(info.words[95], 7u);
  const uint32_t constant[] = {16, 0, 9, 1};
  FillResourceKindWords(info, constant);
  EXPECT_EQ(info.words[93], 2u);
  EXPECT_EQ(info.words[94], 9u);
  EXPECT_EQ(info.words[95], 0xFFFFFFFFu);
}

TEST(ZelvanRecords, CommonInformationWords) {
  StageOutputImage out = Output(BackendStage::kVertex);
  Put(out.record, ZelvanOutWord::kResourceCount, 3);
  // The kinds 1, 20 and 40 fall into classes 1, 2 and 0, which OR together to the 3 expected in
  // word 92.
  const uint32_t entries[] = {1, 0, 0, 0, 20, 0, 0, 0, 40, 0, 0, 0};
  HwShaderInfo info{};
  // A leftover value that the fill has to clear, as words 1 to 8 are zeroed.
  info.words[5] = 0x55;
  const uint32_t values[4] = {0xA, 0xB, 0xC, 0xD};
  FillZelvanHwShaderInfo(info, out, values, entries);
  const struct {
    uint32_t word, value;
  } words[] = {{0, 12}, {5, 0}, {9, 0xA}, {23, 0x1000 + 587}, {38, 0x1001}, {40, 0x1009}, {46, 0x1002},
               {48, 0xB}, {50, 0xC}, {53, 1}, {64, 0xD}, {85, 0}, {86, 0x1000 + 99}, {92, 3}};
  for (const auto& w : words) EXPECT_EQ(info.words[w.word], w.value) << w.word;
}

// For a first argument of 110 the answer is not a simple threshold on the second: 1 and 40 are
// refused while 20 between them is allowed. The refused numbers are allowed with 120 and 125.
TEST(ZelvanStages, TessellationFlagChips) {
  EXPECT_FALSE(AllowsTessellationFlag(110, 40));
  EXPECT_FALSE(AllowsTessellationFlag(110, 1));
  EXPECT_TRUE(AllowsTessellationFlag(110, 20));
  EXPECT_TRUE(AllowsTessellationFlag(120, 40));
  EXPECT_TRUE(AllowsTessellationFlag(125, 1));
}

// The copy of a stage output into its header: interface tables, the
// control word and the point-size rewrite.
TEST(ZelvanRecords, CopyStageOutputInfo) {
  StageOutputImage out;
  out.record.assign(2648, 0);
  // Unlike Put, this writes without a bounds check; the 2648 bytes hold words 0 to 661, which
  // covers the words used here.
  auto put = [&](uint32_t word, uint32_t v) { std::memcpy(out.record.data() + 4 * word, &v, 4); };
  put(654, 0x11);
  put(655, 0x10000);
  put(656, 0x33);
  put(657, 0x44);
  put(659, 0x55);
  put(588, 2);
  put(589, 0xFF030201u);  // bits 26-31 are not copied
  put(590, 0x01060504u);
  put(621, 2);
  put(622, 0x00000101u);  // pointsize, index 1
  put(623, 0x00070206u);  // generic, index 2
  const int32_t map[] = {0, 9, 4};
  std::vector<uint8_t> header(2128, 0);
  kivo::RecordOptions copy;
  // The link flag accounts for bit 21 of the control word, and a zero point size for clearing bit
  // 16, so 0x10000 becomes 0x200000.
  copy.linkDerivedFlag = 1;
  copy.pointSize = 0;
  copy.outputLocationMap = map;
  ASSERT_TRUE(CopyStageOutputInfo(header, out, copy));
  auto word = [&](uint32_t n) {
    uint32_t v;
    std::memcpy(&v, header.data() + 4 * n, 4);
    return v;
  };
  EXPECT_EQ(word(521), 0x11u);
  EXPECT_EQ(word(522), 0x200000u);  // bit 21 set, bit 16 cleared
  EXPECT_EQ(word(523), 0x33u);
  EXPECT_EQ(word(524), 0x44u);
  EXPECT_EQ(word(526), 0x55u);
  EXPECT_EQ(word(455), 2u);
  EXPECT_EQ(word(456), 0x03030201u);
  EXPECT_EQ(word(457), 0x01060504u);
  EXPECT_EQ(word(488), 2u);
  // The entry was 0x00000101: the kind turns from point size to generic because pointSize is 0,
  // and index 1 maps to 9.
  EXPECT_EQ(word(489), 0x00000906u);  // generic now, index through the map
  EXPECT_EQ(word(490), 0x00070406u);
  EXPECT_EQ(out.record[2488], 6u);  // the output reads generic too

  // With point size on, bit 16 is set even though the source word is now 0, giving 0x210000
  // together with bit 21.
  copy.pointSize = 1;
  put(655, 0);
  ASSERT_TRUE(CopyStageOutputInfo(header, out, copy));
  EXPECT_EQ(word(522), 0x210000u);

  // Counts past the 32 entries refuse the copy.
  put(621, 33);
  EXPECT_FALSE(CopyStageOutputInfo(header, out, copy));
  // Puts the output count back in range so that the refusal below can come only from the input
  // count.
  put(621, 0);
  put(588, 0xFFFFFFFFu);
  EXPECT_FALSE(CopyStageOutputInfo(header, out, copy));
}

}  // namespace
}  // namespace orv::backend::zelvan

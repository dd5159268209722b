/*
 * Checks the input and output record lists built for a shader stage, from plain program info as
 * well as from declared semantics, resources, symbols and linked varyings. The tests fill a
 * builder's arguments by hand and mostly compare the resulting records as arrays of plain words,
 * so the order of the records is checked along with their contents. A vector used for two runs is
 * emptied in between, so that a comparison sees one run's records.
 */
#include "gl/backend/stage_records.h"

#include <gtest/gtest.h>

namespace orv::backend {
namespace {

using Words = std::vector<std::array<uint32_t, 7>>;

Words InputWords(const std::vector<InterfaceInputRecord>& records) {
  Words out;
  for (const auto& r : records) out.push_back(r.Words());
  return out;
}
// The name is not among the four words, so a test that depends on it must check it separately, as
// StreamOutputs does.
std::vector<std::array<uint32_t, 4>> OutputWords(const std::vector<InterfaceOutputRecord>& records) {
  std::vector<std::array<uint32_t, 4>> out;
  for (const auto& r : records) out.push_back({r.kind, r.index, r.location, r.extra});
  return out;
}

ILProgramInfo EmptyInfo() {
  static const std::vector<uint32_t> none;
  return ILProgramInfo(std::span<const uint32_t>(none), 0, StageResourceMap{}, 0);
}

TEST(StageRecords, FallbackInputs) {
  std::vector<InterfaceInputRecord> inputs;
  // Only the 3 gives a record; the 5 behind the -1 gives none.
  const int32_t map[] = {3, -1, 5};
  BuildVertexInputRecords(map, inputs);
  EXPECT_EQ(InputWords(inputs), (Words{{0, 3, 0, 0, 1, 2, 3}}));

  ILProgramInfo info = EmptyInfo();
  info.usesSecondaryColor = 1;
  info.usesTexCoord[2] = 1;
  info.unnormalizedSamplers = 1u << 4;
  inputs.clear();
  BuildFragmentInputRecords(info, inputs);
  EXPECT_EQ(InputWords(inputs), (Words{{1, 1, 0, 0, 1, 2, 3}, {3, 2, 0, 0, 1, 2, 3}, {4, 4, 4, 0, 1, 2, 3}}));
}

TEST(StageRecords, FallbackOutputs) {
  ILProgramInfo info = EmptyInfo();
  std::vector<InterfaceOutputRecord> outputs;
  BuildOutputRecords(info, outputs);
  EXPECT_EQ(OutputWords(outputs), (std::vector<std::array<uint32_t, 4>>{{0, 0, 0, 0}}));
  info.primaryColorOut1 = 1;
  info.secondaryColorOut0 = 1;
  outputs.clear();
  BuildOutputRecords(info, outputs);
  EXPECT_EQ(OutputWords(outputs), (std::vector<std::array<uint32_t, 4>>{{0, 0, 0, 0}, {3, 0, 0, 0}, {2, 1, 1, 0}}));
}

TEST(StageRecords, FragmentOutputs) {
  ILProgramInfo info = EmptyInfo();
  info.colorTargetWritten[2] = 1;
  info.depthWritten = 1;
  // Target 0 has state 1 and gets a record although colorTargetWritten[0] is not set. State 2
  // needs the write: target 2 has it, target 1 does not. The depth record comes after the colors.
  const int32_t states[8] = {1, 2, 2, 0, 0, 0, 0, 0};  // target 1 is enabled but never written
  std::vector<InterfaceOutputRecord> outputs;
  BuildFragmentOutputRecords(info, states, outputs);
  EXPECT_EQ(OutputWords(outputs), (std::vector<std::array<uint32_t, 4>>{{2, 0, 0, 0}, {2, 2, 2, 0}, {5, 0, 0, 0}}));
}

TEST(StageRecords, ResourceInputs) {
  // Neither -1 nor 40 may give a record; 40 also lies past the 32 bits of the one-word mask.
  // Resource 3, marked as a buffer, gets two records, while resource 5 with dimension 0 gets one.
  const int32_t linked[] = {1, -1, 40};
  const uint32_t used[1] = {(1u << 1) | (1u << 3) | (1u << 5)};
  int32_t dims[8] = {};
  dims[3] = kBufferDimension;
  std::vector<InterfaceInputRecord> inputs;
  BuildResourceInputs(linked, used, dims, inputs);
  EXPECT_EQ(InputWords(inputs), (Words{{7, 1, 1, 0, 1, 2, 3},
                                       {5, 1, 1, 0, 1, 2, 3},
                                       {4, 3, 3, 0, 1, 2, 3},
                                       {5, 3, 3, 0, 1, 2, 3},
                                       {4, 5, 5, 0, 1, 2, 3}}));
}

TEST(StageRecords, VertexSemanticInputsIgnoreStrayInputNumbers) {
  // The third field subscripts the map and the second becomes the location: {6, 0, 1} reads map[1]
  // = 7, {6, 1, 0} reads map[0] = 4. Input number 200 is past the two-entry map, yet its
  // declaration still counts among the four records.
  const InputDeclaration decls[] = {{6, 0, 1}, {6, 1, 0}, {6, 0, 200}, {6, 9, 0}};
  const int32_t map[] = {4, 7};
  std::vector<InterfaceInputRecord> inputs;
  BuildVertexSemanticInputs(decls, map, inputs);
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs[0].index, 7u);
  EXPECT_EQ(inputs[1].index, 4u);
  EXPECT_EQ(inputs[1].location, 1u);
}

TEST(StageRecords, FragmentSemanticInputs) {
  const InputDeclaration decls[] = {{ilusage::kGeneric, 3, 0}, {ilusage::kGeneric, 5, 0}, {ilusage::kColor, 1, 0},
                                    {ilusage::kCullDistance, 0, 0}, {ilusage::kPosition, 0, 0}};
  // The map holds positions in this list: 3 stands at position 1, so map[3] is 1. 5 is not listed
  // and maps to itself.
  const int32_t texCoords[] = {9, 3};
  FragmentInputContext context;
  context.pointCoordInput = 5;
  context.texCoordList = texCoords;
  context.twoComponentMask = 1u << 3;
  std::vector<InterfaceInputRecord> inputs;
  std::vector<int32_t> map;
  uint32_t generic = 0;
  BuildFragmentSemanticInputs(decls, context, inputs, map, generic);
  // The cull-distance usage has no input kind: skipped, even as the first record.
  EXPECT_EQ(InputWords(inputs), (Words{{3, 3, 0, 0, 1, 3, 3}, {3, 5, 0, 0, 1, 4, 5}, {1, 1, 0, 0, 1, 2, 3},
                                       {3, 0, 0, 0, 1, 2, 3}}));
  EXPECT_EQ(map[3], 1);
  EXPECT_EQ(map[5], 5);
  // Only the generic declarations set bits here; color and position leave the mask alone.
  EXPECT_EQ(generic, (1u << 3) | (1u << 5));
}

TEST(StageRecords, SymbolSlotInputs) {
  BeiSymbol a, b;
  a.stageSlots[2].slot = 2;
  b.stageSlots[2].slot = 0;
  std::vector<InterfaceInputRecord> inputs;
  const BeiSymbol one[] = {a};
  AddSymbolSlotInputs(one, StageColumn::kFragment, true, inputs);
  EXPECT_EQ(InputWords(inputs), (Words{{6, 2, 2, 0, 1, 2, 3}, {6, 0, 0, 0, 1, 2, 3}}));
  inputs.clear();
  const BeiSymbol two[] = {a, b};
  AddSymbolSlotInputs(two, StageColumn::kFragment, true, inputs);
  EXPECT_EQ(inputs.size(), 2u);  // slot 0 is a symbol's: no extra record
}

TEST(StageRecords, StreamOutputs) {
  // The cull distance gives no record, and "w" matches no hardware output, so its record follows
  // the matched ones. The last word of each record is the second field of its varying.
  const HardwareOutput hw[] = {{ilusage::kPosition, 0}, {ilusage::kGeneric, 2}, {ilusage::kCullDistance, 0},
                               {ilusage::kClipDistance, 1}};
  const LinkedVarying varyings[] = {{"gl_Position", 11, 0, 0, 0}, {"v", 22, 2, 6, 0}, {"c", 33, 1, 7, 0},
                                    {"w", 44, 4, 6, 4}};
  std::vector<InterfaceOutputRecord> outputs;
  BuildStreamOutputRecords(hw, varyings, false, outputs);
  EXPECT_EQ(OutputWords(outputs), (std::vector<std::array<uint32_t, 4>>{
                                      {0, 0, 0, 11}, {4, 2, 0, 22}, {6, 1, 1, 33}, {4, 4, 4, 44}}));
  EXPECT_STREQ(outputs[1].name, "v");
}

}  // namespace
}  // namespace orv::backend

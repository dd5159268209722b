// What the program information records from one walk, and how it reports
// streams it cannot walk.
#include "gl/backend/il_opcodes.h"
#include "gl/backend/tests/patch_test_support.h"

namespace orv::backend::test {
namespace {

// Walks the tokens with no patcher involved. A stream that cannot be walked still yields an
// object, with the reason in scanStatus, so callers check that field instead of catching a fault.
// The map is passed by value, so whatever the walk records in its stage map does not reach the
// caller's copy.
ILProgramInfo Scan(const std::vector<uint32_t>& tokens, StageResourceMap map = {}) {
  return ILProgramInfo(tokens, 0, map, 0);
}

// Pins the starting values: a set bit means a free register, and a maxTemp of -1 means that no
// temp was read. The version is the second header token as it stands.
TEST(ILProgramInfo, ProgramWithoutSourcesLeavesEverythingFree) {
  const ILProgramInfo none = Scan(Assemble("il_ps_2_0\nret_dyn\nend\n"));
  EXPECT_EQ(none.scanStatus, PatchStatus::kOk);
  EXPECT_TRUE(none.freeConstants.all());
  EXPECT_TRUE(none.freeSecondConstants.all());
  EXPECT_TRUE(none.freeLiterals.all());
  EXPECT_EQ(none.maxTemp, -1);
  EXPECT_EQ(none.version, 0x10200u);
}

TEST(ILProgramInfo, ConstantReadsClearOnlyTheirOwnBits) {
  struct Case {
    const char* source;
    int clearedConstant;  // -1: none
    int clearedLiteral;
  };
  // Each set covers registers 0 to 255, so c256 and cb0[300] clear nothing. A relative read names
  // no single register and clears nothing either. Direct reads through c, cb0 and cb1 all mark the
  // same set, as cb1[9] clearing bit 9 shows.
  const Case cases[] = {
      {"c5", 5, -1},
      {"c256", -1, -1},
      {"c[a0.x+3]", -1, -1},
      {"cb0[7]", 7, -1},
      {"cb0[300]", -1, -1},
      {"cb1[9]", 9, -1},
      {"l3", -1, 3},
  };
  for (const Case& k : cases) {
    const ILProgramInfo info =
        Scan(Assemble(std::string("il_ps_2_0\nmov r2, ") + k.source + "\nend\n"));
    ASSERT_EQ(info.scanStatus, PatchStatus::kOk) << k.source;
    // The count shows that nothing else was cleared: one read takes the set from 256 free
    // registers to 255, and the test below checks that it was the right one.
    EXPECT_EQ(info.freeConstants.count(), k.clearedConstant < 0 ? 256u : 255u) << k.source;
    if (k.clearedConstant >= 0) {
      EXPECT_FALSE(info.freeConstants.test(k.clearedConstant));
    }
    EXPECT_EQ(info.freeLiterals.count(), k.clearedLiteral < 0 ? 256u : 255u) << k.source;
    EXPECT_EQ(info.maxTemp, -1) << "destinations do not count: " << k.source;
  }
  // r8191 still counts, while the read of r9000 does not raise the maximum above it. The source r7
  // is below the highest and changes nothing.
  EXPECT_EQ(Scan(Assemble("il_ps_2_0\nadd r0, r7, r8191\nmov r0, r9000\nend\n")).maxTemp, 8191);
}

// Covers both the search results and what is reported when nothing is left. With all sixteen
// taken, each search answers 15, so 15 alone does not prove that the register is free.
TEST(ILProgramInfo, FreeTexCoordAndSampler) {
  std::string allCoords = "il_ps_2_0\n", allSamplers = "il_ps_2_0\n";
  for (int i = 0; i < 16; ++i) {
    allCoords += "dclpi vT" + std::to_string(i) + "\n";
    allSamplers += "dcl_resource_id(" + std::to_string(i) +
                   ")_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n";
  }
  const ILProgramInfo coords = Scan(Assemble(allCoords + "end\n"));
  EXPECT_EQ(coords.firstFreeTexCoord, 15);
  EXPECT_EQ(coords.firstFreeTexCoordCopy, 15);
  const ILProgramInfo samplers = Scan(Assemble(allSamplers + "end\n"));
  EXPECT_EQ(samplers.lastFreeSampler, 15);
  EXPECT_EQ(samplers.resourceKind[3], reskind::k2D);

  // vT1 and vT2 are taken and 3 is reported, although vT0 is not declared either. Samplers are
  // searched from the top: 15 and 14 are taken, which leaves 13.
  const ILProgramInfo some = Scan(Assemble(
      "il_ps_2_0\ndclpi vT1\ndclpi vT2\n"
      "dcl_resource_id(15)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
      "dcl_resource_id(14)_type(cubemaparray)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
      "end\n"));
  EXPECT_EQ(some.firstFreeTexCoord, 3);
  EXPECT_EQ(some.lastFreeSampler, 13);
  EXPECT_EQ(some.resourceKind[14], reskind::kCubeArray);
}

TEST(ILProgramInfo, InputDeclarationsAgainstTheStageMap) {
  StageResourceMap map;
  // Register 4 gets two roles here on purpose, to show which one wins when a pixel program
  // declares v4.
  map.SetWord(mapword::kPrimaryColorInput, 4);
  map.secondArray[0] = 4;  // the same register is also texture coordinate 0
  map.secondArray[5] = 6;

  // A vertex program's inputs are not matched against the map, so neither role of v4 is set. The
  // input count is the highest declared number plus one, 4 + 1 = 5.
  const ILProgramInfo vertex = Scan(Assemble("il_vs_2_0\ndcl_input_generic v4\nend\n"), map);
  EXPECT_EQ(vertex.usesPrimaryColor, 0);
  EXPECT_EQ(vertex.usesTexCoord[0], 0);
  EXPECT_EQ(vertex.inputCount, 5);

  const ILProgramInfo pixel = Scan(Assemble(
      "il_ps_2_0\ndcl_input_generic v4\ndcl_input_generic v6\ndcl_input_isfrontface v9\nend\n"),
      map);
  // The primary colour wins over texture coordinate 0 for v4, and only one of them is marked. v6
  // has a single role, so it is found as texture coordinate 5.
  EXPECT_EQ(pixel.usesPrimaryColor, 1);
  EXPECT_EQ(pixel.usesTexCoord[0], 0);
  EXPECT_EQ(pixel.usesTexCoord[5], 1);
  EXPECT_EQ(pixel.usesUsage12Input, 1);
  // The walk writes the register of the front-face declaration into the information's own stage
  // map, where a later reader finds it.
  EXPECT_EQ(pixel.stageMap.Word(mapword::kFrontFaceInput), 9);
}

TEST(ILProgramInfo, OutputWrites) {
  const ILProgramInfo info = Scan(Assemble(
      "il_ps_2_0\nmov oC1.xy__, r0\nmov oC2, r0\nmov oDepth.x, r0\nmov oMask, r0\nend\n"));
  EXPECT_EQ(info.colorTargetWritten[0], 0);
  EXPECT_EQ(info.colorTargetWritten[1], 1);
  // Each component has two bits, with x lowest, and a written one holds 1. So xy__ gives 1 + 4 =
  // 0x05, and a full write gives 0x55.
  EXPECT_EQ(info.colorTargetWriteModes[1], 0x05u);
  // A destination without a modifier writes all four components.
  EXPECT_EQ(info.colorTargetWritten[2], 1);
  EXPECT_EQ(info.colorTargetWriteModes[2], 0x55u);
  EXPECT_EQ(info.depthWritten, 1);
  EXPECT_EQ(info.maskWritten, 1);
}

// Uses are grouped by the mova before them, numbered from 0. The read with 65534 comes before any
// mova and belongs to no group, so its negative offset is not recorded.
TEST(ILProgramInfo, RelativeUsesCountOnlyAfterAMova) {
  const ILProgramInfo info = Scan(Assemble(
      "il_vs_2_0\nmov r0, c[a0.x+65534]\nmova a0.x, r1\nmov r0, c[a0.x+65533]\n"
      "add r0, c[a0.x+2], c[a0.x+1]\nmova a0.x, r2\nmov r0, c[a0.x+4]\nend\n"));
  const RelativeUseTracker& t = info.relativeUseTracker;
  ASSERT_EQ(t.scanIndex, 1);
  // Three uses follow the first mova: one in the mov and two in the add. Their offsets are 65533,
  // 2 and 1; as a signed 16-bit number 65533 is -3, the lowest.
  EXPECT_EQ(t.useCount[0], 3);
  EXPECT_EQ(t.negativeBase[0], 1);
  EXPECT_EQ(t.lowestBase[0], -3);
  EXPECT_EQ(t.useCount[1], 1);
  EXPECT_EQ(t.negativeBase[1], 0);
}

TEST(ILProgramInfo, DamagedStreamsStopTheWalk) {
  struct Case {
    const char* name;
    std::vector<uint32_t> tokens;
    PatchStatus status;
  };
  const uint32_t header[2] = {0, 0x10200};
  // Puts the two header tokens in front of a body. Cases about the header itself give their whole
  // token list instead.
  auto program = [&](std::initializer_list<uint32_t> body) {
    std::vector<uint32_t> t(header, header + 2);
    t.insert(t.end(), body);
    return t;
  };
  // Lengths such as 0xFFFFFFFF and 0x7FFFFFFF check that a count is compared with the tokens left
  // and cannot wrap round to look small. The kAmbiguous cases have an end token after their
  // operands: a reader that counts one more operand would swallow it, and one that does not would
  // stop there, so the walk refuses to choose.
  const Case cases[] = {
      {"header only", program({}), PatchStatus::kOk},
      {"one token", {0}, PatchStatus::kMissingHeader},
      // A reader takes a leading mdef as a macro definition, not as the header.
      {"macro definition where the header belongs", {IlOp("mdef"), 0, IlOp("end")},
       PatchStatus::kUnknownOpcode},
      {"mov without operands", program({IlOp("mov")}), PatchStatus::kTruncated},
      {"modifier missing", program({IlOp("mov"), il::IlOperandToken(4, 0) | il::kIlModifierFollows}),
       PatchStatus::kTruncated},
      {"comment longer than the stream", program({IlOp("comment"), 1000, 1}), PatchStatus::kTruncated},
      {"function table past the end", program({IlOp("dcl_function_table"), 0xFFFFFFFF, 1}),
       PatchStatus::kTruncated},
      {"interface pointers past the end",
       program({IlOp("dcl_interface_ptr"), 1, 0, 0x7FFFFFFF}), PatchStatus::kTruncated},
      {"dcl_cb cut short",
       program({IlOp("dcl_cb"), il::IlOperandToken(31, 0) | il::kIlImmediateFollows}),
       PatchStatus::kTruncated},
      {"immediate buffer longer than the stream", program({IlOp("dcl_cb") | 1u << 31, 50, 1}),
       PatchStatus::kTruncated},
      {"declared register with a modifier it lacks",
       program({IlOp("dclpi"), il::IlOperandToken(22, 0) | il::kIlModifierFollows}),
       PatchStatus::kTruncated},
      {"sampling control word only some readers count",
       program({IlOp("sample") | 1u << 30, il::IlOperandToken(4, 0), il::IlOperandToken(4, 1),
                IlOp("end")}),
       PatchStatus::kAmbiguous},
      {"extended id form adds a source the group lacks",
       program({IlOp("uav_load") | 1u << 28, il::IlOperandToken(4, 0), il::IlOperandToken(4, 1),
                IlOp("end")}),
       PatchStatus::kAmbiguous},
      {"opcode outside the groups", program({54, IlOp("end")}), PatchStatus::kUnknownOpcode},
  };
  for (const Case& k : cases) {
    const ILProgramInfo info = Scan(k.tokens);
    EXPECT_EQ(info.scanStatus, k.status) << k.name;
  }
}

// The output slots start empty again in a copy, while register use and the stage map are carried
// over.
TEST(ILProgramInfo, CopyClearsTheOutputSlotsAndKeepsTheRest) {
  StageResourceMap map;
  map.secondArray[2] = 11;
  ILProgramInfo info = Scan(Assemble("il_ps_2_0\nmov r0, c7\nend\n"), map);
  // Set by hand after the walk, so the copy has a non-zero value to clear.
  info.colorTargetAux[3] = 9;
  const ILProgramInfo copy(info);
  EXPECT_EQ(copy.colorTargetAux[3], 0);
  EXPECT_FALSE(copy.freeConstants.test(7));
  EXPECT_EQ(copy.stageMap.secondArray[2], 11);
}

}  // namespace
}  // namespace orv::backend::test

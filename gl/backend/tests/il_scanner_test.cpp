// Dispatch of the IL scanner: which handler an opcode reaches, what a walk
// consumes, and what it does with streams that end early or hold opcodes no
// handler knows.
#include <string>
#include <vector>

#include "gl/backend/il_opcodes.h"
#include "gl/backend/tests/patch_test_support.h"

namespace orv::backend::test {
namespace {

// Records the handler each instruction reaches and consumes the whole stream.
class RecordingScanner final : public ILScanner {
 public:
  // Handler names in the order they were reached; it stays empty when an instruction needs no
  // handler or has none.
  std::vector<std::string> calls;

// The # operator turns the handler's name into the string the tests compare with. Moving pos to
// the end lets the tests pass operands that a real handler would reject, so only the dispatch is
// tested. The override makes the compiler refuse a name or signature that ILScanner does not
// declare.
#define ORV_RECORD(name)                        \
  void name(ILCursor& c) override {             \
    calls.push_back(#name);                     \
    c.pos = c.end;                              \
  }
  ORV_RECORD(ScanOneSource) ORV_RECORD(ScanTwoSources) ORV_RECORD(ScanThreeSources)
  ORV_RECORD(ScanFourSources) ORV_RECORD(ScanOneSourceNoDest) ORV_RECORD(ScanTwoSourcesNoDest)
  ORV_RECORD(ScanThreeSourcesNoDest) ORV_RECORD(ScanDestOnly) ORV_RECORD(ScanLoad)
  ORV_RECORD(ScanComment) ORV_RECORD(ScanResinfo) ORV_RECORD(ScanBufinfo) ORV_RECORD(ScanSample)
  ORV_RECORD(ScanSampleBiasOrLod) ORV_RECORD(ScanSampleGrad) ORV_RECORD(ScanSampleCompare)
  ORV_RECORD(ScanSampleCompareLod) ORV_RECORD(ScanSampleCompareBias)
  ORV_RECORD(ScanSampleCompareGrad) ORV_RECORD(ScanFetch4) ORV_RECORD(ScanFetch4Compare)
  ORV_RECORD(ScanFetch4Offset) ORV_RECORD(ScanFetch4OffsetCompare) ORV_RECORD(ScanSwitch)
  ORV_RECORD(ScanCase) ORV_RECORD(ScanGetLod) ORV_RECORD(ScanFcall)
  ORV_RECORD(ScanEvalSampleIndex) ORV_RECORD(ScanSqrt) ORV_RECORD(ScanOneToken)
  ORV_RECORD(ScanTwoTokens) ORV_RECORD(ScanThreeTokens) ORV_RECORD(ScanDef)
  ORV_RECORD(ScanDclpt) ORV_RECORD(ScanDclpi) ORV_RECORD(ScanDclOutput) ORV_RECORD(ScanDclInput)
  ORV_RECORD(ScanDclLiteral) ORV_RECORD(ScanDclResource) ORV_RECORD(ScanDclv)
  ORV_RECORD(ScanDclvout) ORV_RECORD(ScanDclpin) ORV_RECORD(ScanDclCb)
  ORV_RECORD(ScanDclIndexedTempArray) ORV_RECORD(ScanDclUav) ORV_RECORD(ScanInvariantMove)
  ORV_RECORD(ScanEndMain) ORV_RECORD(ScanRetDyn) ORV_RECORD(ScanDclFunctionBody)
  ORV_RECORD(ScanDclFunctionTable) ORV_RECORD(ScanDclInterfacePtr) ORV_RECORD(ScanDsy)
#undef ORV_RECORD
};

// The end token is handled by the scanner itself: it counts as a handled instruction but reaches
// no handler and leaves the flag alone.
TEST(ILScanner, HeaderAndEndConsumeTheEndTokenAlone) {
  const std::vector<uint32_t> tokens = Assemble("il_ps_2_0\nend\n");
  ASSERT_EQ(tokens.size(), 3u);
  RecordingScanner scanner;
  // The cursor starts after the two header tokens, which ScanInstruction would otherwise take for
  // opcodes.
  ILCursor c{tokens.data() + 2, tokens.data() + tokens.size()};
  uint32_t flag = 0;
  EXPECT_TRUE(scanner.ScanInstruction(c, &flag));
  EXPECT_EQ(c.pos, tokens.data() + 3);
  EXPECT_TRUE(scanner.calls.empty());
  EXPECT_EQ(flag, 0u);
}

TEST(ILScanner, OpcodesReachTheirHandlers) {
  struct Case {
    uint32_t token;
    const char* handler;  // "" for no handler
  };
  // The opcode sits in the low 16 bits, so load with bit 28 set and dcl_struct_uav with bits 16
  // and 17 set still reach the handler of the plain opcode. An opcode can have a name and still no
  // handler, as dcl_global_flags, sample_c_lz and fma show.
  const Case cases[] = {
      {IlOp("load"), "ScanLoad"},
      {IlOp("load") | 1u << 28, "ScanLoad"},  // load_ext
      {IlOp("dsy"), "ScanDsy"},
      {IlOp("dsx"), "ScanOneSource"},
      {IlOp("opcode80"), "ScanOneSource"},
      {IlOp("mova_round"), "ScanOneSource"},
      {IlOp("sample_l"), "ScanSampleBiasOrLod"},
      {IlOp("sample_c_l"), "ScanSampleCompareLod"},
      {IlOp("dcl_struct_uav") | 3u << 16, "ScanDclUav"},
      {IlOp("ubit_insert"), "ScanFourSources"},
      {IlOp("emit_stream"), "ScanOneToken"},
      {IlOp("callnz"), "ScanThreeTokens"},
      {IlOp("dcl_global_flags"), ""},
      {IlOp("sample_c_lz"), ""},
      {IlOp("fma"), ""},
      {54, ""},
      {461, ""},
      {0xFFFF, ""},
  };
  for (const Case& k : cases) {
    // Two zero tokens follow the opcode, so the stream does not end at it and a refusal can only
    // come from the opcode.
    const std::vector<uint32_t> tokens{k.token, 0, 0};
    RecordingScanner scanner;
    ILCursor c{tokens.data(), tokens.data() + tokens.size()};
    uint32_t flag = 0;
    const bool handled = scanner.ScanInstruction(c, &flag);
    // An unknown opcode is reported by returning false, not by a fault. The cursor stays on it, so
    // the caller still knows where the walk stopped.
    if (k.handler[0] == '\0') {
      EXPECT_FALSE(handled) << k.token;
      EXPECT_EQ(c.pos, tokens.data()) << "an unknown opcode consumes nothing: " << k.token;
      EXPECT_TRUE(scanner.calls.empty());
    } else {
      EXPECT_TRUE(handled) << k.token;
      // ASSERT, because the next line reads element 0, which would be out of bounds if no handler
      // had been called.
      ASSERT_EQ(scanner.calls.size(), 1u) << k.token;
      EXPECT_EQ(scanner.calls[0], k.handler) << k.token;
    }
  }
}

// The arity groups read the operands the opcode table's syntax class gives each opcode.
TEST(ILScanner, ArityGroupsAgreeWithTheSyntaxClasses) {
  // Pairs a scan group with the syntax class its opcodes must have in the table.
  struct Shape {
    ScanGroup group;
    int32_t syntaxClass;
  };
  // Groups such as kSqrt, kDsy and kInvariantMove have handlers of their own but take the same
  // operands as kOneSource, so they share class 1011. If a table row moved to another class
  // without its group changing, the walk would read the wrong number of operands and lose its
  // place in the stream.
  const Shape shapes[] = {
      {ScanGroup::kDestOnly, 1010},          {ScanGroup::kOneSource, 1011},
      {ScanGroup::kTwoSources, 1012},        {ScanGroup::kThreeSources, 1013},
      {ScanGroup::kFourSources, 1014},       {ScanGroup::kOneSourceNoDest, 1017},
      {ScanGroup::kTwoSourcesNoDest, 1019},  {ScanGroup::kThreeSourcesNoDest, 1020},
      {ScanGroup::kOneToken, 1015},          {ScanGroup::kEvalSampleIndex, 1012},
      {ScanGroup::kSqrt, 1011},              {ScanGroup::kDsy, 1011},
      {ScanGroup::kInvariantMove, 1011},     {ScanGroup::kEndMain, 1015},
      {ScanGroup::kRetDyn, 1015},
  };
  int checked = 0;
  for (const il::IlOpcodeRow& row : il::kIlOpcodeTable) {
    if (row.opcode > 0xFFFF) continue;  // "_ext" and other form rows
    const ScanGroup group = ScanGroupOf(row.opcode);
    // A group with no entry in shapes matches nothing here, so its rows are passed over and not
    // counted.
    for (const Shape& s : shapes) {
      if (s.group != group) continue;
      // Token groups also hold number-class rows (the count sits in the token).
      if (group == ScanGroup::kOneToken && row.syntaxClass == 1022) continue;
      EXPECT_EQ(row.syntaxClass, s.syntaxClass) << row.name;
      ++checked;
    }
  }
  // Guards against an empty success: if no row matched a shape, the loops would compare nothing
  // and the test would still pass.
  EXPECT_GT(checked, 200);
}

// The opcode is an ordinary one-source instruction for the walk; the flag is a second result that
// tells the caller it was seen.
TEST(ILScanner, Opcode74RaisesTheFlagAndScansAsOneSource) {
  const std::vector<uint32_t> tokens{IlOp("opcode74"), il::IlOperandToken(reg::kTemp, 0),
                                     il::IlOperandToken(reg::kTemp, 1)};
  RecordingScanner scanner;
  ILCursor c{tokens.data(), tokens.data() + tokens.size()};
  // Starts at 0 so that the 1 checked below can only have come from the scan.
  uint32_t flag = 0;
  EXPECT_TRUE(scanner.ScanInstruction(c, &flag));
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(scanner.calls.size(), 1u);
  EXPECT_EQ(scanner.calls[0], "ScanOneSource");
}

TEST(ILScanner, EmptyCursorIsATruncation) {
  RecordingScanner scanner;
  const uint32_t word = 0;
  // Both pointers hold the same valid address, so the cursor is empty without being null. The
  // scanner must test for the end before it reads the opcode, since the word lies outside the
  // cursor.
  ILCursor c{&word, &word};
  try {
    scanner.ScanInstruction(c, nullptr);
    // Reached only when nothing was thrown. A fault of another type is not caught here and fails
    // the test as an unexpected exception.
    FAIL() << "no fault";
  } catch (const IlScanFault& fault) {
    EXPECT_EQ(fault.status, PatchStatus::kTruncated);
  }
}

}  // namespace
}  // namespace orv::backend::test

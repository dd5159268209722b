#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "arb/arb_flow.h"
#include "arb/arb_parser.h"
#include "arb/arb_statements.h"
#include "arb/tests/arb_test_stages.h"

namespace orv::arb {
namespace {

struct Flow {
  ResourceLimits vertex{}, fragment{};
  ArbCompileInput input;
  std::string text;
  ArbParser parser;
  bool ok;
  Flow(const std::string& body, const char* option = "NV_fragment_program2")
      : input(Input(vertex, fragment)),
        text("!!ARBfp1.0\nOPTION " + std::string(option) + "; TEMP R0, R1;\n" + body + "\nEND\n"),
        parser(input, text),
        ok(parser.Parse()) {}
  static ArbCompileInput Input(ResourceLimits& vertex, ResourceLimits& fragment) {
    SetResourceLimits(LimitValueSet::A, vertex, fragment);
    ArbCompileInput in;
    in.stage = fp;
    in.limits = &fragment;
    return in;
  }
  // One record a line, indented by its depth.
  std::vector<std::string> Dump() const {
    const ArbRecordPrinter printer(parser);
    std::vector<std::string> lines;
    for (const ArbInstruction& r : parser.Instructions().Records())
      lines.push_back(std::string(2 * r.depth, ' ') + printer.Format(r));
    return lines;
  }
};

std::vector<std::string> Lines(std::initializer_list<const char*> lines) { return {lines.begin(), lines.end()}; }

// Whole dumps of small programs after the pass; every one is balanced.
TEST(ArbFlow, RecordDumps) {
  struct Case {
    const char* body;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"REP 4; MOV R0, R1; ENDREP; LOOP {4, 0, 1}; ENDLOOP;",
       Lines({"LOOP {0,0x4,0x1,0}", "  MOV R0, R1", "ENDLOOP", "LOOP {0,0x4,0x1,0}", "ENDLOOP"})},
      // Forward out of an IF: the new IF is closed before the block's end and opened again after it.
      {"IF NE.x; MOV R0, R1; BRA L1 (GT.y); MOV R1, R0; ENDIF; MOV R0, R0; L1: MOV R1, R1;",
       Lines({"MOV $1, {0,0,0,0}", "IF(NE.xxxx)", "  MOV R0, R1", "  SAVECC $1", "  IF(LE.yyyy)", "    MOV R1, R0",
              "  ENDIF", "ENDIF", "SAVECC $0", "LOADCC $1", "IF(LE.yyyy)", "  LOADCC $0", "  MOV R0, R0", "ENDIF",
              "MOV $1, {0,0,0,0}", "LABEL L1#1", "MOV R1, R1"})},
      // Two branches to L1 (both converted, flags set in reverse order, again at each pass of
      // their loops); L10 is another label; the unconditional one saves the condition register
      // and restores it at the label, where its flag is set again.
      {"L1: MOV R0, R1; BRA L1 (GT.x); BRA L10; L10: BRA L1 (LT.z);",
       Lines({"MOV $3, {0,0,0,0}", "MOV $2, {0,0,0,0}", "MOV $1, {0,0,0,0}", "LABEL L1#1", "WHILE",
              "  MOV $3, {0,0,0,0}", "  WHILE", "    MOV $1, {0,0,0,0}", "    MOV R0, R1", "    SAVECC $1", "    IF(LE.xxxx)", "    ENDIF", "    SAVECC $0", "    LOADCC $1",
              "    BRK(LE.xxxx)", "    LOADCC $0", "  ENDWHILE", "  LOADCC $0", "  SAVECC $5", "  LOADCC {1,1,1,1}",
              "  SAVECC $2", "  IF(LE)", "  ENDIF", "  LOADCC $5", "  MOV $2, {0,0,0,0}", "  LABEL L10#2", "  SAVECC $3", "  IF(GE.zzzz)",
              "  ENDIF", "  SAVECC $0", "  LOADCC $3", "  BRK(GE.zzzz)", "  LOADCC $0", "ENDWHILE", "LOADCC $0"})},
      // Out of a loop: break when taken, skip the rest after the loop.
      {"LOOP {4, 0, 1}; MOV R0, R1; BRA out (GT.x); ENDLOOP; out: MOV R1, R0;",
       Lines({"MOV $2, {0,0,0,0}", "LOOP {0,0x4,0x1,0}", "  MOV R0, R1", "  SAVECC $2", "  IF(LE.xxxx)", "  ENDIF",
              "  SAVECC $1", "  LOADCC $2", "  BRK(GT.xxxx)", "  LOADCC $1", "ENDLOOP", "IF(LE.xxxx)", "  LOADCC $1",
              "ENDIF", "MOV $2, {0,0,0,0}", "LABEL out#1", "MOV R1, R0"})},
      // Backward, last in the block that holds its label: the loop ends inside that block.
      {"IF NE.x; L: MOV R0, R1; BRA L (GT.x); ENDIF;",
       Lines({"MOV $1, {0,0,0,0}", "IF(NE.xxxx)", "  LABEL L#1", "  WHILE", "    MOV $1, {0,0,0,0}", "    MOV R0, R1",
              "    SAVECC $1",
              "    IF(LE.xxxx)", "    ENDIF", "    SAVECC $0", "    LOADCC $1", "    BRK(LE.xxxx)", "    LOADCC $0",
              "  ENDWHILE", "  LOADCC $0", "ENDIF"})},
      // Subroutine behind main; the flags are set after "main"; a RET inside a block
      // neither ends main nor a subroutine.
      {"sub: IF NE; RET; ENDIF; MOV R0, R0; RET; main: CAL sub; BRA x (EQ); x: CAL sub; RET; MOV R1, R1;",
       Lines({"LABEL main#2", "MOV $1, {1,1,1,1}", "CAL sub#1", "SAVECC $1", "IF(NE)", "ENDIF", "MOV $1, {1,1,1,1}",
              "LABEL x#3", "CAL sub#1", "RET", "FUNC sub#1", "IF(NE)", "  RET", "ENDIF", "MOV R0, R0", "RET"})},
      // A subroutine ends at the next called label; one only branched to stays inside it.
      {"CAL a; RET; a: BRA in (LT); in: MOV R0, R0; b: MOV R1, R1; CAL b;",
       Lines({"MOV $1, {0,0,0,0}", "CAL a#1", "RET", "FUNC a#1", "SAVECC $1", "IF(GE)", "ENDIF", "MOV $1, {0,0,0,0}",
              "LABEL in#2", "MOV R0, R0", "RET", "FUNC b#3", "MOV R1, R1", "CAL b#3", "RET"})},
      // Names are compared whole, however long.
      {"BRA a_label_name_longer_than_31_bytes_1 (GT); a_label_name_longer_than_31_bytes_2: "
       "a_label_name_longer_than_31_bytes_1:",
       Lines({"MOV $1, {0,0,0,0}", "SAVECC $1", "IF(LE)", "  LABEL a_label_name_longer_than_31_bytes_2#1", "ENDIF",
              "MOV $1, {0,0,0,0}", "LABEL a_label_name_longer_than_31_bytes_1#2"})},
      // A RET the branch skips returns early; main ends at the first RET outside every block.
      {"BRA skip (EQ); RET; skip: MOV R0, R1; RET; MOV R1, R1;",
       Lines({"MOV $1, {1,1,1,1}", "SAVECC $1", "IF(NE)", "  RET", "ENDIF", "MOV $1, {1,1,1,1}", "LABEL skip#1",
              "MOV R0, R1", "RET"})},
  };
  for (const Case& c : cases) {
    const Flow f(c.body);
    EXPECT_TRUE(f.ok) << c.body << ": " << f.parser.Log();
    EXPECT_EQ(f.Dump(), c.records) << c.body;
    EXPECT_TRUE(ArbFlowBalanced(f.parser.Instructions().Records())) << c.body;
    const ArbParseState& s = f.parser.State();
    EXPECT_EQ(std::size_t{s.aluRecords} + s.textureRecords, f.parser.Instructions().Size()) << c.body;
  }
}

TEST(ArbFlow, RefusedPrograms) {
  struct Case {
    const char* body;
    const char* message;
    const char* at;  // the text from the error's position on
  };
  const Case cases[] = {
      // Checked while parsing, at the statement.
      {"ENDIF;", "unexpected ENDIF", "ENDIF;"},
      {"IF NE; ELSE; ELSE; ENDIF;", "unexpected ELSE", "ELSE; ENDIF;"},
      {"ELSE;", "unexpected ELSE", "ELSE;"},
      {"ENDLOOP;", "unexpected ENDLOOP", "ENDLOOP;"},
      {"REP 2; IF NE; ENDREP;", "unexpected ENDREP", "ENDREP;"},
      {"IF NE; BRK; ENDIF;", "BRK outside a loop", "BRK; ENDIF;"},
      {"IF NE;", "missing ENDIF", "END"},
      {"REP 2; IF NE; ENDIF;", "missing ENDLOOP", "END"},
      {"BRA;", "expected a label", ";"},
      {"REP;", "invalid rep parameter", ";"},
      {"PARAM k = {1e20, 0, 1, 0}; LOOP k[0];", "invalid loop parameter", "k[0];"},
      // By the pass, at END.
      {"BRA nowhere;", "expected a label", "END"},
      {"CAL nowhere (GT);", "expected a label", "END"},
      {"a: MOV R0, R0; a: BRA a;", "redefined label", "END"},
      {"BRA in; IF NE; in: ENDIF;", "inward branch is not supported", "END"},
      {"IF NE; BRA a; ENDIF; IF NE; a: ENDIF;", "inward branch is not supported", "END"},
      {"IF NE; in: ENDIF; BRA in;", "inward branch is not supported", "END"},
      {"IF NE; L: MOV R0, R1; ELSE; BRA L; ENDIF;", "inward branch is not supported", "END"},
      {"IF NE; BRA out; ELSE; MOV R0, R1; ENDIF; out: MOV R0, R0;",
       "branch out of an IF block with ELSE is not supported", "END"},
      {"L: MOV R0, R0; IF NE; BRA L; ELSE; ENDIF;", "branch out of an IF block with ELSE is not supported", "END"},
      {"IF NE; main: ENDIF;", "main label inside a block is not supported", "END"},
      // The BRK leaves the REP; inside the loop the branch makes, it would leave only that one.
      {"REP 2; L: BRK (EQ); BRA L (GT); ENDREP;", "backward branch around a BRK is not supported",
       "END"},
      {"CAL s; RET; IF NE; s: RET; ENDIF;", "call into a block is not supported", "END"},
      // The branch's new IF takes in the subroutine's label.
      {"CAL s; BRA over (GT); RET; s: RET; over: RET;", "call into a block is not supported", "END"},
  };
  for (const Case& c : cases) {
    const Flow f(c.body);
    EXPECT_FALSE(f.ok) << c.body;
    EXPECT_EQ(f.parser.Error().message, c.message) << c.body;
    const std::int32_t at = f.parser.Error().position;
    EXPECT_EQ(at < 0 ? "" : f.text.substr(static_cast<std::size_t>(at), std::string(c.at).size()), c.at) << c.body;
    const ArbParseState& s = f.parser.State();
    EXPECT_EQ(std::size_t{s.aluRecords} + s.textureRecords, f.parser.Instructions().Size()) << c.body;
  }
}

std::string Repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The fixed limits: loops nested 64 deep, 64 branches, the records the conversion adds.
TEST(ArbFlow, Limits) {
  EXPECT_TRUE(Flow(Repeat("REP 1;", 64) + Repeat("ENDREP;", 64)).ok);
  const Flow deep(Repeat("REP 1;", 65) + Repeat("ENDREP;", 65));
  EXPECT_EQ(deep.parser.Error().message, "loops nested too deeply");

  std::string branches;
  for (int i = 0; i < 64; ++i) branches += "BRA L" + std::to_string(i) + " (GT); L" + std::to_string(i) + ":";
  EXPECT_TRUE(Flow(branches).ok);
  EXPECT_EQ(Flow(branches + "BRA L0;").parser.Error().message, "too many branches");

  // Called names have no limit.
  std::string calls, subroutines;
  for (int i = 0; i < 70; ++i) {
    calls += "CAL s" + std::to_string(i) + ";";
    subroutines += "s" + std::to_string(i) + ": RET;";
  }
  const Flow many(calls + "RET;" + subroutines);
  EXPECT_TRUE(many.ok) << many.parser.Log();
  EXPECT_EQ(many.Dump().size(), 71u + 2 * 70);

  // Each branch out of 40 nested blocks adds over 240 records.
  const std::string nest = Repeat("IF NE;", 40);
  std::string wide;
  for (int i = 0; i < 8; ++i) wide += "BRA out" + std::to_string(i) + " (GT);";
  std::string labels;
  for (int i = 0; i < 8; ++i) labels += "out" + std::to_string(i) + ":";
  const Flow grown(nest + wide + Repeat("ENDIF;", 40) + labels);
  EXPECT_EQ(grown.parser.Error().message, "too many instructions");
  const ArbParseState& s = grown.parser.State();
  EXPECT_LE(grown.parser.Instructions().Size(), 100 + ArbFlowInsertionCap(100));
  EXPECT_EQ(std::size_t{s.aluRecords} + s.textureRecords, grown.parser.Instructions().Size());
}

// Random block structures with branches, labels and calls: every program is
// either refused by one of the flow messages or left balanced, counted and
// within the cap.
TEST(ArbFlow, RandomProgramsStayBalanced) {
  const std::set<std::string> refusals = {"inward branch is not supported", "expected a label",
                                          "branch out of an IF block with ELSE is not supported",
                                          "too many instructions", "main label inside a block is not supported",
                                          "call into a block is not supported",
                                          "backward branch around a BRK is not supported"};
  std::mt19937 random(104);
  int accepted = 0;
  for (int program = 0; program < 400; ++program) {
    std::string body;
    std::vector<int> open;  // 0 IF part, 1 ELSE part, 2 loop
    int loops = 0;
    std::set<int> defined;
    for (int statement = 0; statement < 30; ++statement) {
      const int label = static_cast<int>(random() % 8);
      switch (random() % 11) {
        case 0: body += "IF NE.x;"; open.push_back(0); break;
        case 1:
          if (!open.empty() && open.back() == 0) { body += "ELSE;"; open.back() = 1; }
          break;
        case 2:
          if (!open.empty() && open.back() != 2) { body += "ENDIF;"; open.pop_back(); }
          break;
        case 3: body += "REP 2;"; open.push_back(2); ++loops; break;
        case 4:
          if (!open.empty() && open.back() == 2) { body += "ENDREP;"; open.pop_back(); --loops; }
          break;
        case 5: body += loops ? "BRK (EQ.y);" : "MOVC R0, R1;"; break;
        case 6: body += "BRA L" + std::to_string(label) + (random() % 2 ? " (GT.z);" : ";"); break;
        case 7:
          if (open.empty() && defined.insert(label).second) body += "L" + std::to_string(label) + ":";
          break;
        case 8: body += "CAL L" + std::to_string(label) + ";"; break;
        case 9: body += random() % 2 ? "RET;" : "RET (LT.w);"; break;
        default: body += "ADD R0, R0, R1;"; break;
      }
    }
    for (auto b = open.rbegin(); b != open.rend(); ++b) body += *b == 2 ? "ENDREP;" : "ENDIF;";
    for (int label = 0; label < 8; ++label)
      if (!defined.count(label)) body += "L" + std::to_string(label) + ": ADD R0, R0, R1;";
    const Flow f(body);
    const ArbParseState& s = f.parser.State();
    EXPECT_EQ(std::size_t{s.aluRecords} + s.textureRecords, f.parser.Instructions().Size()) << body;
    if (!f.ok) {
      EXPECT_TRUE(refusals.count(f.parser.Error().message)) << body << ": " << f.parser.Log();
      continue;
    }
    ++accepted;
    EXPECT_TRUE(ArbFlowBalanced(f.parser.Instructions().Records())) << body;
  }
  EXPECT_GT(accepted, 60);  // the generator reaches the conversions
}

// Conditions keep their register when negated; TR branches as unconditional.
// Each flag starts at a value its rule does not take.
TEST(ArbFlow, ConditionsAndFlagValues) {
  const char* rows[][3] = {{"EQ", "IF(NE)", "{1,1,1,1}"},  {"GE0", "IF(LT0)", "{-1,-1,-1,-1}"},
                           {"GT1", "IF(LE1)", "{0,0,0,0}"}, {"LE", "IF(GT)", "{1,1,1,1}"},
                           {"FL1", "IF(TR1)", "{0,0,0,0}"}, {"TR", "IF(LE)", "{0,0,0,0}"}};
  for (const auto& row : rows) {
    const Flow f(std::string("BRA a (") + row[0] + "); a:");
    ASSERT_TRUE(f.ok) << f.parser.Log();
    const std::vector<std::string> dump = f.Dump();
    EXPECT_EQ(dump.front(), std::string("MOV $1, ") + row[2]) << row[0];
    EXPECT_NE(std::find(dump.begin(), dump.end(), row[1]), dump.end()) << row[0];
  }
}

// Without the extended set no pass runs (and no flow statement parses).
TEST(ArbFlow, OnlyWithTheExtendedSet) {
  const Flow f("a: MOV R0, R1;", "ARB_precision_hint_fastest");
  EXPECT_TRUE(f.ok) << f.parser.Log();
  EXPECT_EQ(f.Dump(), Lines({"LABEL a#1", "MOV R0, R1"}));
}

}  // namespace
}  // namespace orv::arb

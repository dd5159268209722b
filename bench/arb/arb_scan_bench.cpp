// Parse of generated vertex and fragment programs of 250 to 4,000
// instructions (every opcode of the stage, declarations, inline bindings and
// literals, a relatively addressed array), against a floor that reads every
// byte and counts line breaks. Doubling the program should at most double
// the parse; the parse should stay within 30 times the floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "analysis/frontend/resource_limits.h"
#include "arb/arb_parser.h"

namespace {

using namespace orv;
using namespace orv::arb;

// {0} destination temporary, {1} {2} source temporaries, {3} an inline operand.
constexpr const char* kVertexRows[] = {
    "ABS r%d, r%d;", "ADD r%d, r%d, %s;", "ARL a0.x, r%d.x;", "DP3 r%d.x, r%d, %s;", "DP4 r%d.y, r%d, %s;",
    "DPH r%d.z, r%d, %s;", "DST r%d, r%d, %s;", "EX2 r%d.x, r%d.y;", "EXP r%d, r%d.x;", "FLR r%d, r%d;",
    "FRC r%d, r%d;", "LG2 r%d.w, r%d.z;", "LIT r%d, r%d;", "LOG r%d, r%d.w;", "MAD r%d, r%d, %s, r0;",
    "MAX r%d, r%d, %s;", "MIN r%d, r%d, %s;", "MOV r%d, c[a0.x+%d];", "MUL r%d, r%d, %s;",
    "POW r%d.x, r%d.x, %s.x;", "RCP r%d.y, r%d.x;", "RSQ r%d.z, r%d.y;", "SGE r%d, r%d, %s;",
    "SLT r%d, r%d, %s;", "SUB r%d, r%d, -%s;", "SWZ r%d, r%d, x, -y, 0, 1;", "XPD r%d, r%d, %s;",
};
// Each row is a printf format whose conversions must come in the order destination, source,
// operand text. Shorter rows ignore the trailing arguments, so KIL prints only the first number
// and reads that register.
constexpr const char* kFragmentRows[] = {
    "ABS r%d, r%d;", "ADD r%d, r%d, %s;", "CMP r%d, r%d, %s, r0;", "COS r%d.x, r%d.y;", "DP3 r%d.x, r%d, %s;",
    "DP4 r%d.y, r%d, %s;", "DPH r%d.z, r%d, %s;", "DST r%d, r%d, %s;", "EX2 r%d.x, r%d.y;", "FLR r%d, r%d;",
    "FRC r%d, r%d;", "KIL r%d;", "LG2 r%d.w, r%d.z;", "LIT r%d, r%d;", "LRP r%d, r%d, %s, r0;",
    "MAD_SAT r%d, r%d, %s, r0;", "MAX r%d, r%d, %s;", "MIN r%d, r%d, %s;", "MOV r%d, c[%d];",
    "MUL r%d, r%d, %s;", "POW r%d.x, r%d.x, %s.x;", "RCP r%d.y, r%d.x;", "RSQ r%d.z, r%d.y;",
    "SCS r%d.xy, r%d.x;", "SGE r%d, r%d, %s;", "SIN r%d.x, r%d.w;", "SLT r%d, r%d, %s;", "SUB r%d, r%d, -%s;",
    "SWZ r%d, r%d, x, -y, 0, 1;", "TEX r%d, r%d, texture[0], 2D;", "TXB r%d, r%d, texture[1], CUBE;",
    "TXP r%d, r%d, texture[2], 3D;", "XPD r%d, r%d, %s;",
};
// The tables hold 27 vertex and 33 fragment rows, and five operands each. Five shares no factor
// with 27 or 33, so each row meets each operand within 135 or 165 instructions, inside the
// smallest size of 250. An operand must also parse with the minus that SUB puts before it and the
// .x that POW puts after it.
constexpr const char* kVertexOperands[] = {"vertex.attrib[3]", "{0.5, 1.25e1, 3, .25}", "state.matrix.mvp.row[1]",
                                           "program.local[7]", "c[2]"};
constexpr const char* kFragmentOperands[] = {"fragment.texcoord[1]", "{0.5, 1.25e1, 3, .25}", "program.env[4]",
                                             "state.fog.color", "c[2]"};

// R and O are deduced from the tables, so adding a row or operand changes the cycle without
// another edit here. The count covers table rows only, not declarations or END.
template <std::size_t R, std::size_t O>
std::string Program(const char* header, const char* declarations, const char* const (&rows)[R],
                    const char* const (&operands)[O], int instructions) {
  std::string text = header;
  text += declarations;
  char line[160];
  for (int i = 0; i < instructions; ++i) {
    const char* row = rows[i % R];
    // The offset of 3 keeps source and destination different: i = 6 gives r6 and, from 9 % 8, r1.
    // Both stay within the declared r0 to r7.
    const int dst = i % 8, src = (i + 3) % 8;
    const std::string format = row;
    // These rows take an integer where the others take a string, so they need their own call; a
    // pointer passed for %d would be undefined behaviour. The test looks at the unformatted row,
    // so an operand such as c[2] cannot trigger it. i % 15 keeps the printed index at 14 or less,
    // inside c[16].
    if (format.find("c[a0.x+%d]") != std::string::npos || format.find("c[%d]") != std::string::npos)
      std::snprintf(line, sizeof line, row, dst, i % 15);
    else
      std::snprintf(line, sizeof line, row, dst, src, operands[i % O]);
    text += line;
    text += '\n';
  }
  text += "END\n";
  return text;
}

std::string VertexProgram(int n) {
  // ARL is row 2 and the relative MOV is row 17, so a0.x is loaded before its first read.
  return Program("!!ARBvp1.0\n# generated\n",
                 "PARAM c[16] = { program.env[0..15] };\nADDRESS a0;\nTEMP r0, r1, r2, r3, r4, r5, r6, r7;\n"
                 "ATTRIB pos = vertex.position;\n",
                 kVertexRows, kVertexOperands, n);
}

std::string FragmentProgram(int n) {
  // The OPTION line sits in the header because the ARB grammar wants options ahead of declarations
  // and instructions.
  return Program("!!ARBfp1.0\n# generated\nOPTION ARB_precision_hint_fastest;\n",
                 "PARAM c[16] = { program.env[0..15] };\nTEMP r0, r1, r2, r3, r4, r5, r6, r7;\n"
                 "ATTRIB tc = fragment.texcoord[0];\n",
                 kFragmentRows, kFragmentOperands, n);
}

void RunParse(benchmark::State& state, ArbStage stage, const std::string& text) {
  ResourceLimits vertex{}, fragment{};
  SetResourceLimits(LimitValueSet::A, vertex, fragment);
  ArbCompileInput input;
  input.stage = stage;
  // The input keeps a pointer to one of the two local limit records, so both must outlive the
  // parsers built below.
  input.limits = stage == ArbStage::kVertex ? &vertex : &fragment;
  {
    // One untimed parse proves the generated text is accepted; on failure the parser's log becomes
    // the error and the timed loop does not run.
    ArbParser check(input, text);
    if (!check.Parse()) state.SkipWithError(check.Log().c_str());
  }
  for (auto _ : state) {
    // A fresh parser per iteration puts its construction and destruction in the measured time
    // along with the parse.
    ArbParser parser(input, text);
    benchmark::DoNotOptimize(parser.Parse());
  }
  // Bytes per second lets programs of different length be set against the floor, which walks the
  // vertex text only.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const int n : {250, 500, 1000, 2000, 4000}) b->Arg(n);
}

void BM_ParseVertex(benchmark::State& state) {
  RunParse(state, ArbStage::kVertex, VertexProgram(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ParseVertex)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

void BM_ParseFragment(benchmark::State& state) {
  RunParse(state, ArbStage::kFragment, FragmentProgram(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ParseFragment)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

// The floor: every byte read once, line breaks counted, one byte at a time
// as a scanner walks (the vectorised count is shown beside it).
__attribute__((noinline, optimize("no-tree-vectorize"))) std::uint32_t WalkCountingLines(const std::string& text) {
  // Starting at 1 counts lines rather than breaks: "a\nb" gives 2.
  std::uint32_t lines = 1;
  // Adding the comparison's result avoids a branch in the source that would depend on the text.
  for (const char c : text) lines += c == '\n';
  return lines;
}

void BM_FloorWalk(benchmark::State& state) {
  const std::string text = VertexProgram(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(WalkCountingLines(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FloorWalk)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

void BM_FloorVectorised(benchmark::State& state) {
  const std::string text = VertexProgram(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::uint32_t lines = 1;
    for (const char c : text) lines += c == '\n';
    // Without this use of the count, the compiler could drop the whole inline loop.
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FloorVectorised)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace

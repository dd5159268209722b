// Generated GLSL shapes through the whole hardware-disassembly export on
// chip 32 (or the chip ORV_BENCH_CHIP names), one export per iteration: nested loops, ?: chains, nested ifs, a
// big local array, straight-line statements, sequential ifs and loops, and a
// redeclared gl_ClipDistance far past its limit. The work of each layer
// should at most double with the shape; callgrind_counts.py beside this file
// counts it (the measured call is MeasuredExport, so the first call's
// built-in tables stay out of the figures). The shader and the export's
// answer (1 compiled, 0 refused) are reported as counters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/api.h"

namespace {

// The chip of every export: 32 unless ORV_BENCH_CHIP names another.
int Chip() {
  static const int chip = [] {
    const char* e = std::getenv("ORV_BENCH_CHIP");
    return e != nullptr && *e != '\0' ? std::atoi(e) : 32;
  }();
  return chip;
}

// Appended, not "x" + ...: g++ 12 warns falsely on that form at -O2.
std::string Num(int i) { return std::to_string(i); }
std::string Var(int i) { return std::string("i").append(Num(i)); }

std::string NestedLoops(int n) {
  std::string s = "void main() {\n  float a = 0.0;\n";
  for (int i = 0; i < n; ++i) s += "for (int " + Var(i) + " = 0; " + Var(i) + " < 2; " + Var(i) + "++) {\n";
  s += "a += 1.0;\n";
  for (int i = 0; i < n; ++i) s += "}\n";
  return s + "  gl_FragColor = vec4(a);\n}\n";
}

std::string TernaryChain(int n) {
  std::string s = "uniform vec4 u;\nvoid main() {\n  float a = ";
  for (int i = 0; i < n; ++i) s += "u.x > " + Num(i) + ".0 ? " + Num(i) + ".0 : ";
  return s + "u.y;\n  gl_FragColor = vec4(a);\n}\n";
}

std::string NestedIfs(int n) {
  std::string s = "uniform vec4 u;\nvoid main() {\n  float a = 0.0;\n";
  for (int i = 0; i < n; ++i) s += "if (u.x > " + Num(i) + ".0) {\n";
  s += "a = 1.0;\n";
  for (int i = 0; i < n; ++i) s += "}\n";
  return s + "  gl_FragColor = vec4(a);\n}\n";
}

std::string LocalArray(int n) {
  const std::string last = Num(n - 1);
  return "void main() {\n  float big[" + Num(n) + "];\n  big[" + last + "] = 1.0;\n  gl_Position = vec4(big[" + last +
         "]);\n}\n";
}

std::string Statements(int n) {
  std::string s = "uniform vec4 u;\nvoid main() {\n  vec4 a = u;\n";
  for (int i = 0; i < n; ++i) s += "a = a * u + vec4(" + Num(i % 7) + ".0);\n";
  return s + "  gl_FragColor = a;\n}\n";
}

std::string SequentialIfs(int n) {
  std::string s = "uniform vec4 u;\nvoid main() {\n  vec4 a = u;\n";
  for (int i = 0; i < n; ++i) s += "if (a.x > " + Num(i % 7) + ".0) a = a * u; else a = a + u;\n";
  return s + "  gl_FragColor = a;\n}\n";
}

std::string SequentialLoops(int n) {
  std::string s = "uniform vec4 u;\nvoid main() {\n  vec4 a = u;\n";
  for (int i = 0; i < n; ++i) s += "for (int " + Var(i) + " = 0; " + Var(i) + " < 2; " + Var(i) + "++) a = a * u;\n";
  return s + "  gl_FragColor = a;\n}\n";
}

std::string ClipDistance(int n) {
  return "#version 130\nout float gl_ClipDistance[" + Num(n) +
         "];\nvoid main() {\n  gl_Position = vec4(0.0);\n  gl_ClipDistance[0] = 1.0;\n}\n";
}

}  // namespace

// The measured call, by a name callgrind can toggle on.
extern "C" __attribute__((noinline)) int MeasuredExport(const ShaderAnalysisInput* in, char* out, int* size) {
  return ORV_DisassembleHWShader(in, Chip(), out, size);
}

namespace {

void Export(benchmark::State& state, const std::string& source, uint32_t kind) {
  ShaderAnalysisInput in;
  std::memset(&in, 0, sizeof in);
  in.version = 286;
  in.shaderKind = kind;
  std::string out(1 << 20, '\0');
  // The built-in tables are made by the first call of the process.
  in.source = kind == ORV_KIND_GLSL_VERTEX ? "void main() { gl_Position = vec4(0.0); }\n"
                                           : "void main() { gl_FragColor = vec4(0.0); }\n";
  int size = static_cast<int>(out.size());
  ORV_DisassembleHWShader(&in, Chip(), out.data(), &size);
  in.source = source.c_str();
  int answered = 0;
  for (auto _ : state) {
    size = static_cast<int>(out.size());
    answered = MeasuredExport(&in, out.data(), &size);
  }
  state.counters["answered"] = answered;
  state.counters["source_kb"] = static_cast<double>(source.size()) / 1024.0;
}

using Shape = std::string (*)(int);
template <Shape shape, uint32_t kind>
void BM_Shape(benchmark::State& state) {
  Export(state, shape(static_cast<int>(state.range(0))), kind);
}

constexpr uint32_t kFrag = ORV_KIND_GLSL_FRAGMENT;
constexpr uint32_t kVert = ORV_KIND_GLSL_VERTEX;

void BM_NestedLoops(benchmark::State& s) { BM_Shape<NestedLoops, kFrag>(s); }
void BM_TernaryChain(benchmark::State& s) { BM_Shape<TernaryChain, kFrag>(s); }
void BM_NestedIfs(benchmark::State& s) { BM_Shape<NestedIfs, kFrag>(s); }
void BM_LocalArray(benchmark::State& s) { BM_Shape<LocalArray, kVert>(s); }
void BM_Statements(benchmark::State& s) { BM_Shape<Statements, kFrag>(s); }
void BM_SequentialIfs(benchmark::State& s) { BM_Shape<SequentialIfs, kFrag>(s); }
void BM_SequentialLoops(benchmark::State& s) { BM_Shape<SequentialLoops, kFrag>(s); }
void BM_ClipDistance(benchmark::State& s) { BM_Shape<ClipDistance, kVert>(s); }

#define GROWTH(name) BENCHMARK(name)->Iterations(1)->Unit(benchmark::kMillisecond)
GROWTH(BM_NestedLoops)->Arg(50)->Arg(100)->Arg(200);
GROWTH(BM_TernaryChain)->Arg(100)->Arg(200)->Arg(400);
// One assignment under the innermost if: the nest may be flattened to selects.
GROWTH(BM_NestedIfs)->Arg(250)->Arg(500)->Arg(1000);
// Doublings small enough for callgrind, then the sizes.
GROWTH(BM_LocalArray)->Arg(1024)->Arg(2048)->Arg(4096)->Arg(65536);
GROWTH(BM_Statements)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)->Arg(100000);
GROWTH(BM_SequentialIfs)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)->Arg(100000);
GROWTH(BM_SequentialLoops)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)->Arg(100000);
// Past the limit of outputs at every size: refused by the front end at once.
GROWTH(BM_ClipDistance)->Arg(1 << 10)->Arg(1 << 20)->Arg(1 << 28);
#undef GROWTH

}  // namespace

BENCHMARK_MAIN();

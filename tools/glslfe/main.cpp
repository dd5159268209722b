// glslfe: runs the GLSL front end over shader files and reports, per file,
// the info log and whether the source was accepted.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>

#include "gl/compiler/dump_files.h"
#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/tree/handles.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/tree_dump.h"

namespace {

using namespace orv::glsl;

struct StageName {
  const char* name;
  int stage;
};
constexpr StageName kStages[] = {{"vert", 0}, {"geom", 1}, {"frag", 2}, {"tese", 3}, {"tesc", 4}, {"comp", 5}};

int StageOf(std::string_view name) {
  for (const StageName& s : kStages)
    if (name == s.name) return s.stage;
  return -1;
}

int StageFromPath(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? -1 : StageOf(std::string_view(path).substr(dot + 1));
}

// Stands in for the stage's code generator: it only keeps the tree it is
// handed, dumping it when asked.
class RecordingCompiler : public TCompiler {
 public:
  RecordingCompiler(int stage, TMessageSink* sink, bool dump) : TCompiler(stage, sink), dump_(dump) {}
  bool Compile(TIntermNode* root, TSymbolStack&) override {
    // Streamed: a deep tree's dump is printed as it is made, never held whole.
    if (dump_) DumpTree(root, [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
    return true;
  }

 private:
  bool dump_;
};

// Compiles one file and prints its log; true when it was accepted, which it
// also prints.
bool CompileFile(TFrontEndBlock& block, const std::string& path, int forcedStage, bool dump, bool dumpToFiles) {
  const int stage = forcedStage >= 0 ? forcedStage : StageFromPath(path);
  std::ifstream in(path, std::ios::binary);
  if (stage < 0 || !in) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), stage < 0 ? "unknown stage" : "cannot read");
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();

  TMessageSink sink;
  RecordingCompiler compiler(stage, &sink, dump);
  TCompileInfo request;
  request.allowVersion420 = 1;
  request.doublePrecisionWord = 1;
  // Code generation stays off until a code generator exists; the dump
  // needs the tree handed over.
  request.generateCode = dump || dumpToFiles ? 1 : 0;
  if (dumpToFiles) request.debugBits = 2;
  const char* strings[] = {source.c_str()};
  const int ok = CompileShaderFrontEnd(block, &compiler, strings, 1, request, 0, 1);
  std::fputs(sink.InfoLog().c_str(), stdout);
  if (ok) std::printf("%s: accepted\n", path.c_str());
  return ok != 0;
}

int Usage() {
  std::fputs("usage: glslfe [--stage vert|frag|geom|tesc|tese|comp] [--dump] [--dump-dir DIR] FILE...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int forcedStage = -1;
  bool dump = false;
  std::string dumpDir;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--dump") == 0) {
      dump = true;
    } else if (std::strcmp(argv[first], "--dump-dir") == 0 && first + 1 < argc) {
      dumpDir = argv[++first];
    } else if (std::strcmp(argv[first], "--stage") == 0 && first + 1 < argc) {
      forcedStage = StageOf(argv[++first]);
      if (forcedStage < 0) return Usage();
    } else {
      return Usage();
    }
  }
  if (first >= argc) return Usage();

  builtins::BuiltInTables tables;
  SetLimitsGeneration2(tables.Limits());
  for (int k = 0; k < ExtensionSupport::kCount; ++k) tables.Support().Set(k, true);
  TFrontEndBlock block(tables);
  // The GL layer's preamble turns on the chip's extensions; the tool models
  // a chip that has them all.
  block.desktopPreamble = "#extension all : warn\n";
  // Tree dumps of every file accumulate in DIR's dump files.
  orv::SCL::DebugDumpFiles dumpFiles(dumpDir);
  if (!dumpDir.empty()) block.dumpOutput = &dumpFiles;

  bool allAccepted = true;
  for (int i = first; i < argc; ++i) {
    const char* path = argv[i];
    bool ok = false;
    try {
      ok = CompileFile(block, path, forcedStage, dump, !dumpDir.empty());
    } catch (const std::bad_alloc&) {
      // Reading the file or printing the log ran out of memory; the compile
      // itself reports that as a failure of its own.
      std::fprintf(stderr, "%s: out of memory\n", path);
    }
    if (!ok) {
      std::printf("%s: rejected\n", path);
      allAccepted = false;
    }
  }
  return allAccepted ? 0 : 1;
}

// orvane-analyze: runs one export of libOrvane_GL.so on a shader file the way
// an analysis application does (the library is loaded with dlopen), and
// prints the hardware disassembly, the IL disassembly or the statistics.
#include <dlfcn.h>
#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/api.h"
#include "analysis/chips/chip_table.h"

namespace {

// The help text takes this number from here but spells out the chip's name, so a new default needs
// both changed.
constexpr int kDefaultChip = 32;
constexpr int kFirstBufferSize = 256;

enum class Mode { Hw, Il, Stats };

// One row serves the help text and ParseKind; callerKind is the value handed to the library as
// shaderKind.
struct KindName {
  const char* name;
  std::uint32_t callerKind;
  const char* what;
};
constexpr KindName kKinds[] = {
    {"vertex", ORV_KIND_GLSL_VERTEX, "GLSL vertex shader"},
    {"fragment", ORV_KIND_GLSL_FRAGMENT, "GLSL fragment shader"},
    {"geometry", ORV_KIND_GLSL_GEOMETRY, "GLSL geometry shader"},
    {"arbvp", ORV_KIND_ARB_VERTEX, "ARB vertex program (!!ARBvp1.0)"},
    {"arbfp", ORV_KIND_ARB_FRAGMENT, "ARB fragment program (!!ARBfp1.0)"},
};

// A chip the exports take: a row of the chip table that maps to a front-end
// target.
bool IsAccepted(int id) {
  // The lookup is asked just whether the row exists, so it gets no record to fill.
  if (id < 0 || orv::LookupChipRecord(id, nullptr) == 0) return false;
  return orv::ChipToTargetIndex(static_cast<std::uint32_t>(id)) != orv::kUnsupportedTargetIndex;
}

// The accepted ids as ranges, "32-44, 48-51".
std::string AcceptedChipList() {
  std::vector<int> ids;
  const orv::ChipRecord* rows = orv::ChipTableRows();
  for (int i = 0; i < orv::kChipTableRowCount; ++i)
    if (IsAccepted(static_cast<int>(rows[i].id))) ids.push_back(static_cast<int>(rows[i].id));
  // The range walk below extends a run on a step of exactly one, so it needs sorted ids without
  // repeats: 32, 32, 33 would otherwise print as "32, 32-33".
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string list;
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    if (!list.empty()) list += ", ";
    list += std::to_string(ids[i]);
    if (j > i) {
      list += '-';
      list += std::to_string(ids[j]);
    }
    i = j + 1;
  }
  return list;
}

// The kinds and chips come from the same tables that ParseKind and ParseChip search, with the same
// IsAccepted filter, so a chip listed here can also be chosen by its code name.
void PrintHelp() {
  std::printf(
      "usage: orvane-analyze [--hw | --il | --stats] [options] [FILE]\n"
      "\n"
      "Compiles the shader in FILE (standard input when FILE is absent or \"-\") with\n"
      "libOrvane_GL.so and prints one result:\n"
      "  --hw               hardware disassembly for the chip (default)\n"
      "  --il               IL disassembly (no chip involved)\n"
      "  --stats            statistics record, one \"name: value\" line per field\n"
      "options:\n"
      "  --chip ID|NAME     chip id, or code or model name (a shared code name picks\n"
      "                     the first chip listed; default %d, Kivo)\n"
      "  --kind KIND        shader kind, see below (default: detected from the text)\n"
      "  --companion FILE   shader used for the missing stage instead of a generated one\n"
      "  --compile-only     compile the shader alone, without companion or link\n"
      "  --efficiency F     efficiency factor, used when 0 < F < 1 (default 0.97)\n"
      "  --avg-loops F      average loop iterations, used when 0 < F <= 255 (default 128)\n"
      "  --max-loops N      maximum loop iterations, used when 1 <= N <= 255 (default 255)\n"
      "  --library FILE     the library to load (default: ../lib/libOrvane_GL.so beside this program)\n"
      "  --help             this text\n"
      "\nkinds:\n",
      kDefaultChip);
  for (const KindName& k : kKinds) std::printf("  %-9s %u  %s\n", k.name, k.callerKind, k.what);
  std::printf("\nchips (id, code name, model name):\n");
  const orv::ChipRecord* rows = orv::ChipTableRows();
  for (int i = 0; i < orv::kChipTableRowCount; ++i) {
    if (!IsAccepted(static_cast<int>(rows[i].id))) continue;
    std::printf("  %2u  %-10s %s\n", rows[i].id, rows[i].codeName, rows[i].modelName);
  }
}

// Tries the text as a decimal number, then as a name. A number is returned without a look at the
// chip table, so main must still call IsAccepted; that lets it answer an unsupported id with the
// list of accepted ones. Names ignore case, and the first accepted row that matches wins.
std::optional<int> ParseChip(const std::string& text) {
  char* end = nullptr;
  const long id = std::strtol(text.c_str(), &end, 10);
  // The empty test is needed because strtol stops at once on empty text, with *end already '\0',
  // which would pass for chip 0. A number outside the int range gives no chip and is not retried
  // as a name.
  if (!text.empty() && *end == '\0') return id >= INT_MIN && id <= INT_MAX ? std::optional<int>(id) : std::nullopt;
  const orv::ChipRecord* rows = orv::ChipTableRows();
  for (int i = 0; i < orv::kChipTableRowCount; ++i) {
    if (!IsAccepted(static_cast<int>(rows[i].id))) continue;
    // Rows without a model name skip the second comparison, since an empty argument would match
    // them.
    if (strcasecmp(rows[i].codeName, text.c_str()) == 0 ||
        (rows[i].modelName[0] != '\0' && strcasecmp(rows[i].modelName, text.c_str()) == 0)) {
      return static_cast<int>(rows[i].id);
    }
  }
  return std::nullopt;
}

// Takes a kind's name or its number in plain decimal. Unlike chip names, kind names must match in
// case.
std::optional<std::uint32_t> ParseKind(const std::string& text) {
  for (const KindName& k : kKinds) {
    if (text == k.name || text == std::to_string(k.callerKind)) return k.callerKind;
  }
  return std::nullopt;
}

// An empty path means standard input, which is what main passes when no shader file was given. For
// the companion, main therefore tests the path first; otherwise a missing option would read
// standard input.
bool ReadText(const std::string& path, std::string& out) {
  if (path.empty() || path == "-") {
    out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::string DefaultLibraryPath() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // Without the program's own path, the bare name leaves the search to dlopen's usual library
  // path.
  if (n <= 0) return "libOrvane_GL.so";
  std::string dir(self, static_cast<std::size_t>(n));
  // Cuts the program's name and the slash before it: /opt/bin/orvane-analyze leaves /opt/bin, and
  // the library is looked for in /opt/bin/../lib.
  dir.erase(dir.rfind('/'));
  return dir + "/../lib/libOrvane_GL.so";
}

// The size protocol: a small first buffer, then exactly the size asked for.
template <typename Call>
int RunTextExport(Call call, std::string& text) {
  // size goes in as the buffer's capacity and comes back as the size wanted. If the first call
  // returns 0 with size 1000, the second gets a buffer of exactly 1000 bytes. A call that returns
  // 0 with size still at 256 or less counts as a real failure and is not repeated.
  std::vector<char> buffer(kFirstBufferSize);
  int size = kFirstBufferSize;
  int ok = call(buffer.data(), &size);
  if (ok == 0 && size > kFirstBufferSize) {
    buffer.assign(static_cast<std::size_t>(size), '\0');
    ok = call(buffer.data(), &size);
  }
  // Copies up to the first zero byte. The buffers start zero-filled, so a call that writes nothing
  // leaves text empty, and main tests for that to choose between the export's own message and a
  // general one.
  text = buffer.data();
  return ok;
}

// Each line carries the field's own name. printf converts nothing, so a field whose type changes
// needs its format changed too: %u for the unsigned fields, %g for the floating ones.
void PrintStats(const HwStatsRecord& s) {
  std::printf("version: %u\n", s.version);
  std::printf("aluGroupCount: %u\n", s.aluGroupCount);
  std::printf("textureFetchCount: %u\n", s.textureFetchCount);
  std::printf("vertexFetchCount: %u\n", s.vertexFetchCount);
  std::printf("inputCount: %u\n", s.inputCount);
  std::printf("cfInstructionCount: %u\n", s.cfInstructionCount);
  std::printf("exportInstructionCount: %u\n", s.exportInstructionCount);
  std::printf("reservedZero: %u\n", s.reservedZero);
  std::printf("aluSlotsUsed: %u\n", s.aluSlotsUsed);
  std::printf("aluSlotsEmpty: %u\n", s.aluSlotsEmpty);
  std::printf("minCycles: %g\n", s.minCycles);
  std::printf("maxCycles: %g\n", s.maxCycles);
  std::printf("avgCyclesBlend: %g\n", s.avgCyclesBlend);
  std::printf("avgCycles: %g\n", s.avgCycles);
  std::printf("avgCycles12: %g\n", s.avgCycles12);
  std::printf("avgCycles14: %g\n", s.avgCycles14);
  std::printf("aluToTexRatio: %g\n", s.aluToTexRatio);
  std::printf("aluToTexRatio12: %g\n", s.aluToTexRatio12);
  std::printf("aluToTexRatio14: %g\n", s.aluToTexRatio14);
  std::printf("bottleneck: %u\n", s.bottleneck);
  std::printf("bottleneck12: %u\n", s.bottleneck12);
  std::printf("bottleneck14: %u\n", s.bottleneck14);
  std::printf("throughput: %g\n", s.throughput);
  std::printf("throughput12: %g\n", s.throughput12);
  std::printf("throughput14: %g\n", s.throughput14);
  std::printf("itemsPerClock: %g\n", s.itemsPerClock);
  std::printf("itemsPerClock12: %g\n", s.itemsPerClock12);
  std::printf("itemsPerClock14: %g\n", s.itemsPerClock14);
  std::printf("codeHeaderWord: %u\n", s.codeHeaderWord);
  std::printf("emitInstructionCount: %u\n", s.emitInstructionCount);
}

// Returns the exit status so that main can report and leave in one statement. Status 2 marks a run
// that stopped before any export was called; 1 marks an export that failed.
int Usage(const char* message, const std::string& detail = "") {
  std::fprintf(stderr, "orvane-analyze: %s%s\n(--help lists the options)\n", message, detail.c_str());
  return 2;
}

}  // namespace

// Works in a fixed order: options, shader texts, library, then the export for the chosen mode. Bad
// options and unreadable files are thus reported before the library is loaded. The result goes to
// standard output and messages to standard error, so the output can be piped.
int main(int argc, char** argv) {
  Mode mode = Mode::Hw;
  int chip = kDefaultChip;
  // Left empty unless --kind is given; the library then receives 0 and detects the kind from the
  // text.
  std::optional<std::uint32_t> kind;
  std::string companionPath;
  std::string shaderPath;
  std::string libraryPath;
  bool compileOnly = false;
  float efficiency = 0.97f;
  float averageLoops = 128.0f;
  // Kept wider than the record's 32-bit field where the platform's long allows it, so that too
  // large a value can still be recognized when the record is filled.
  unsigned long maxLoops = 255;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument by advancing the loop's own i, so it may be called just once per
    // option. The argument is taken whatever it looks like, which lets "--companion -" work.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    // Acts as soon as it is reached, so an error in an earlier argument is reported instead, and
    // later arguments are not looked at.
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    } else if (arg == "--hw") {
      mode = Mode::Hw;
    } else if (arg == "--il") {
      mode = Mode::Il;
    } else if (arg == "--stats") {
      mode = Mode::Stats;
    } else if (arg == "--compile-only") {
      compileOnly = true;
    } else if (arg == "--chip" || arg == "--kind" || arg == "--companion" || arg == "--library" ||
               arg == "--efficiency" || arg == "--avg-loops" || arg == "--max-loops") {
      const auto v = value();
      if (!v) return Usage("missing value after ", arg);
      if (arg == "--chip") {
        const auto id = ParseChip(*v);
        if (!id) return Usage("unknown chip ", *v);
        // The library answers 0 without a reason for a chip outside its table.
        if (!IsAccepted(*id)) {
          std::fprintf(stderr, "orvane-analyze: chip %d is not supported (accepted: %s)\n", *id,
                       AcceptedChipList().c_str());
          return 2;
        }
        chip = *id;
      } else if (arg == "--kind") {
        kind = ParseKind(*v);
        if (!kind) return Usage("unknown kind ", *v);
      } else if (arg == "--companion") {
        companionPath = *v;
      } else if (arg == "--library") {
        libraryPath = *v;
      } else if (arg == "--efficiency") {
        efficiency = std::strtof(v->c_str(), nullptr);
      } else if (arg == "--avg-loops") {
        averageLoops = std::strtof(v->c_str(), nullptr);
      } else {
        maxLoops = std::strtoul(v->c_str(), nullptr, 10);
      }
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return Usage("unknown option ", arg);
    } else if (shaderPath.empty()) {
      shaderPath = arg;
    } else {
      return Usage("more than one shader file: ", arg);
    }
  }

  std::string source;
  if (!ReadText(shaderPath, source)) return Usage("cannot read ", shaderPath);
  std::string companion;
  if (!companionPath.empty() && !ReadText(companionPath, companion)) return Usage("cannot read ", companionPath);

  if (libraryPath.empty()) libraryPath = DefaultLibraryPath();
  // The library keeps process-wide tables (the GLSL pool's pages, the named
  // lock registry) for the life of the process. Unmapping it at dlclose
  // would leave them unreachable, and the leak checker would report them as
  // lost; kept mapped, they stay reachable and real leaks stay visible.
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) {
    std::fprintf(stderr, "orvane-analyze: cannot load %s: %s\n", libraryPath.c_str(), dlerror());
    return 2;
  }
  auto calcStats = reinterpret_cast<ORV_CalcHWStatsFn>(dlsym(library, "ORV_CalcHWStats"));
  auto disassembleHw = reinterpret_cast<ORV_DisassembleHWShaderFn>(dlsym(library, "ORV_DisassembleHWShader"));
  auto disassembleIl = reinterpret_cast<ORV_DisassembleILShaderFn>(dlsym(library, "ORV_DisassembleILShader"));
  // All three exports are required whatever the mode, since --stats also falls back on the
  // hardware disassembly for its error text.
  if (calcStats == nullptr || disassembleHw == nullptr || disassembleIl == nullptr) {
    std::fprintf(stderr, "orvane-analyze: %s lacks the analysis exports\n", libraryPath.c_str());
    return 2;
  }

  ShaderAnalysisInput input;
  // Fields not set below stay zero or null.
  std::memset(&input, 0, sizeof input);
  input.version = 286;
  input.efficiencyFactor = efficiency;
  input.averageLoopIterations = averageLoops;
  // A value over 32 bits becomes 0, which is outside the used range of 1 to 255. A plain cast
  // would wrap it instead: 4294967297 would turn into 1.
  input.maxLoopIterations = maxLoops > 0xffffffffUL ? 0 : static_cast<std::uint32_t>(maxLoops);
  // The record borrows this pointer and the companion's, so both strings must stay alive and
  // unchanged until the last export call.
  input.source = source.c_str();
  input.compileOnly = compileOnly ? 1 : 0;
  // Tests the path rather than the text, so an empty companion file is still passed as a companion
  // and not as none.
  input.companionSource = companionPath.empty() ? nullptr : companion.c_str();
  input.shaderKind = kind.value_or(0);

  // Shared by --hw, which prints the text, and by a failed --stats, which needs it for the reason.
  auto hwText = [&](std::string& text) {
    return RunTextExport([&](char* out, int* size) { return disassembleHw(&input, chip, out, size); }, text);
  };

  int status = 0;
  std::string text;
  switch (mode) {
    case Mode::Hw:
      if (hwText(text) != 0) {
        std::fputs(text.c_str(), stdout);
      } else {
        // On failure the text holds whatever the export wrote, so it goes to standard error; the
        // general message stands in when there is none.
        std::fputs(text.empty() ? "orvane-analyze: ORV_DisassembleHWShader failed\n" : text.c_str(), stderr);
        status = 1;
      }
      break;
    case Mode::Il:
      if (RunTextExport([&](char* out, int* size) { return disassembleIl(&input, out, size); }, text) != 0) {
        std::fputs(text.c_str(), stdout);
      } else {
        std::fputs(text.empty() ? "orvane-analyze: ORV_DisassembleILShader failed\n" : text.c_str(), stderr);
        status = 1;
      }
      break;
    case Mode::Stats: {
      HwStatsRecord stats;
      std::memset(&stats, 0, sizeof stats);
      // Set after the clearing, which would wipe it, and before the call that receives the record.
      stats.version = 287;
      if (calcStats(&input, chip, &stats) != 0) {
        // The note goes to standard error and the record is still printed, so standard output
        // keeps its "name: value" form.
        if (compileOnly) std::fputs("orvane-analyze: compiled; --compile-only computes no statistics\n", stderr);
        PrintStats(stats);
      } else {
        // The statistics record carries no log; the hardware export's text
        // says why the compile failed, when it did.
        if (hwText(text) == 0 && !text.empty()) {
          std::fputs(text.c_str(), stderr);
        } else {
          // Also reached when the hardware export succeeds: its text is then a disassembly, which
          // would not explain the failure.
          std::fputs("orvane-analyze: ORV_CalcHWStats failed\n", stderr);
        }
        status = 1;
      }
      break;
    }
  }
  dlclose(library);
  return status;
}

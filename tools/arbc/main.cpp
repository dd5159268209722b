// arbc: parses ARB vertex and fragment program files and prints, per file,
// the compile log and whether the program was accepted.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/frontend/resource_limits.h"
#include "analysis/il/il_disassembler.h"
#include "arb/arb_compiler.h"
#include "arb/arb_parser.h"
#include "arb/arb_statements.h"

namespace {

using namespace orv;
using namespace orv::arb;

// Each file gets its own run: main fills one Settings from the command line, then ParseFile reads
// the file, picks a stage and builds a fresh parser and compiler for it. Compile runs only after a
// successful parse, and PrintIl only after both, because it takes the finished program out of the
// compiler. Listings are printed before the log and the verdict line. A rejected file does not
// stop the ones after it; the largest per-file code becomes the exit status.
constexpr const char* kUsage =
    "usage: arbc [--stage vp|fp] [--generation 0|1] [--switch NAME]... [--records] [--il] FILE...\n"
    "Parses the header, OPTION, declarations, bindings and instruction\n"
    "statements, then runs the compile stages (internal variables, option\n"
    "checks, resource numbering, texture checks) on every parsed program.\n"
    "--records prints one line per instruction record and, when the compile\n"
    "stages passed, each variable's slots, internal operands and texture targets.\n"
    "--il prints the IL tokens of every accepted program (hex words, then their\n"
    "disassembly); a program the back end's calls refuse is rejected.\n"
    "The stage comes from --stage, else the file's .vp/.fp ending, else its header.\n"
    "Switches:";

struct Settings {
  int stage = -1;  // -1: from the file
  bool generation0 = false;
  bool records = false;
  bool il = false;
  ArbCompileSwitches switches;
};

void PrintUsage(std::FILE* to) {
  std::fputs(kUsage, to);
  for (const ArbSwitchName& s : kArbSwitchNames) std::fprintf(to, " %.*s", static_cast<int>(s.name.size()), s.name.data());
  std::fputc('\n', to);
}

// The file ending outranks the header, so a .vp file that starts with !!ARBfp is still parsed as a
// vertex program. The header counts only at the very first byte, and text that matches nothing is
// taken as vertex.
ArbStage StageOf(const std::string& path, const std::string& text, int forced) {
  if (forced >= 0) return static_cast<ArbStage>(forced);
  if (path.ends_with(".fp")) return ArbStage::kFragment;
  if (path.ends_with(".vp")) return ArbStage::kVertex;
  return text.starts_with("!!ARBfp") ? ArbStage::kFragment : ArbStage::kVertex;
}

// The back end's calls on the compiled program (symbols, then the IL); the
// tokens as hex words and their disassembly. False, with the reason in
// `log`, when a call refused the program.
bool PrintIl(ArbCompiler& compiler, const ResourceLimits& limits, std::string& log) {
  std::unique_ptr<ArbProgram> program = compiler.TakeProgram();
  if (!program) return false;
  ArbInputTables inputs;
  ArbTexcoordSlots texcoords;
  std::vector<ArbSymbolRecord> symbols;
  const std::int32_t attributes = limits.words[ResourceLimits::kWordAttributes];
  // BuildSymbols must run before EmitIL, which reads the inputs table passed here. The limit is a
  // signed word, so zero or less goes in as 0; a plain cast would turn -1 into 4294967295.
  if (!program->BuildSymbols(inputs, symbols, attributes > 0 ? static_cast<std::uint32_t>(attributes) : 0)) {
    log = program->BackendError() == kArbBackendOutOfInputs ? "out of input registers" : program->ErrorText();
    return false;
  }
  if (!program->EmitIL(inputs, texcoords)) {
    // EmitIL can fail without leaving a text, and this fallback keeps the printed reason from
    // being blank.
    log = program->ErrorText().empty() ? "internal error" : program->ErrorText();
    return false;
  }
  const std::vector<std::uint32_t>& tokens = program->Tokens().Tokens();
  // Eight words to a line, with a break after the last token too: 10 tokens print as lines of 8
  // and 2, and 8 tokens end with a single newline.
  for (std::size_t i = 0; i < tokens.size(); ++i)
    std::printf("%08x%s", tokens[i], (i % 8 == 7 || i + 1 == tokens.size()) ? "\n" : " ");
  std::fputs(il::DisassembleIlText(tokens).c_str(), stdout);
  return true;
}

// Returns 0 accepted, 1 rejected, 2 unreadable.
int ParseFile(const std::string& path, const Settings& settings) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    return 2;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();

  // The compile input holds a pointer to one of these tables, so both live in this scope for as
  // long as the parser and compiler do.
  ResourceLimits vertex{}, fragment{};
  SetResourceLimits(LimitValueSet::A, vertex, fragment);
  ArbCompileInput input;
  input.stage = StageOf(path, text, settings.stage);
  input.limits = input.stage == ArbStage::kVertex ? &vertex : &fragment;
  input.switches = settings.switches;
  input.chipGeneration0 = settings.generation0;
  ArbParser parser(input, text);
  ArbCompiler compiler(parser);
  const bool ok = parser.Parse() && compiler.Compile();
  // Records are printed even for a rejected program, to show what the parser holds; the slot dump
  // needs the compile stages to have passed.
  if (settings.records) {
    const ArbRecordPrinter printer(parser);
    const ArbInstructionBuffer& records = parser.Instructions();
    for (std::size_t i = 0; i < records.Size(); ++i) std::printf("%4zu  %s\n", i, printer.Format(records[i]).c_str());
    if (ok) std::fputs(compiler.DumpSlots().c_str(), stdout);
  }
  // Copied only after both stages have run, so it has whatever they logged. PrintIl overwrites
  // this copy with its own reason when a back end call fails.
  std::string log = parser.Log();
  bool accepted = ok;
  if (ok && settings.il && !PrintIl(compiler, *input.limits, log)) accepted = false;
  if (!log.empty()) std::printf("%s%s", log.c_str(), log.ends_with('\n') ? "" : "\n");
  std::printf("%s: %s\n", path.c_str(), accepted ? "accepted" : "rejected");
  return accepted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    // The value is checked before it is consumed, so a wrong or absent one falls through to the
    // error branch, which names the option: "--stage gs" reports "--stage" and exits with 2.
    if (arg == "--stage" && hasValue && (std::strcmp(argv[i + 1], "vp") == 0 || std::strcmp(argv[i + 1], "fp") == 0)) {
      settings.stage = std::strcmp(argv[++i], "fp") == 0 ? static_cast<int>(ArbStage::kFragment)
                                                         : static_cast<int>(ArbStage::kVertex);
    } else if (arg == "--generation" && hasValue && (std::strcmp(argv[i + 1], "0") == 0 || std::strcmp(argv[i + 1], "1") == 0)) {
      settings.generation0 = argv[++i][0] == '0';
    } else if (arg == "--switch" && hasValue && SetArbSwitch(settings.switches, argv[i + 1])) {
      // SetArbSwitch has already applied the switch inside the condition; only its name is left to
      // step over.
      ++i;
    } else if (arg == "--records") {
      settings.records = true;
    } else if (arg == "--il") {
      settings.il = true;
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    } else if (arg.starts_with("-")) {
      std::fprintf(stderr, "arbc: bad option or value: %s\n", argv[i]);
      PrintUsage(stderr);
      return 2;
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    PrintUsage(stderr);
    return 2;
  }
  int worst = 0;
  // The codes rise with severity, so one unreadable file (2) outweighs any number of rejected ones
  // (1).
  for (const std::string& file : files) worst = std::max(worst, ParseFile(file, settings));
  return worst;
}

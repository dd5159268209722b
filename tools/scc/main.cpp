// scc: compiles IL with the hardware compiler through its C interface, to
// reproduce hardware-compiler problems without GLSL.
//
//   scc [--chip ID | --family F [--revision R]] [--stage vs|ps|gs|cs] [--hw] [--print-ir] [--print-sc] [-o FILE] INPUT
//
// INPUT is IL text (assembled by the project's IL assembler) or a binary IL
// image. The chip id (default 32) names the compile target through the chip
// table; --family names it by chip family and revision (default 0) for the
// families the chip table has no row of (a family without a target is a
// usage error); --stage checks the program's own stage. --print-ir prints the IR
// listing after every step of the compile; --print-sc the scalar/vector
// program after its translation and after each back-end step. --hw (the default unless -o is
// given) prints the hardware disassembly of the compiled code; -o writes it
// as a compiled-shader container whose ".text" section holds the code behind
// a header of its size word alone (hwdis reads it back). On chips 41-51 the
// compile names the literal constant buffer as the product's back end does.
// With --family the scalar/vector code is printed as the stage record's
// register counts and sizes, then the code as hex words, eight to a line (a
// geometry shader's copy shader after it); the description names the
// literal buffer and the stage's own hardware stage, the rest as a compile
// without one. A failed compile prints the compiler's status, where it
// stopped, and exits 1; so does code the disassembler cannot walk.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/container/container_writer.h"
#include "analysis/os/memory.h"
#include "analysis/vliw/printers.h"
#include "gl/backend/vexan/vexan_helper.h"
#include "gl/backend/zelvan/zelvan_helper.h"
#include "ilasm/tamsel.h"
#include "sc/core/chip_select.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/scalar_client_words.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/sc_interface.h"
#include "sc/core/zelvan_stage_record.h"
#include "sc/driver/compile_driver.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/sv/sc_listing.h"
#include "tools/ildis/il_image.h"

namespace {

using orv::sc::CFG;

// The target description's size in words, as the VLIW back end writes it.
constexpr std::size_t kDescriptionWords = 10800 / 4;

struct Options {
  int chip = 32;
  // Set by --family: the target comes from the family and revision.
  bool byFamily = false;
  uint32_t family = 0;
  uint32_t revision = 0;
  std::string stage;
  std::string input;
  std::string output;
  bool printIr = false;
  bool printSc = false;
  bool hw = false;
};

int Usage() {
  std::fprintf(stderr,
               "usage: scc [--chip ID | --family F [--revision R]] [--stage vs|ps|gs|cs] [--hw] [--print-ir] [--print-sc] [-o FILE] "
               "INPUT\n");
  return 2;
}

int Fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "scc: %s\n", message.c_str());
  return 1;
}

// The program type: bits 16-23 of the version token, after the header token.
struct StageName {
  const char* name;
  uint32_t type;
};
constexpr StageName kStages[] = {{"vs", 0}, {"ps", 1}, {"gs", 2}, {"cs", 3}};

// The compile output's shader type -> its printer and container stage.
using Printer = int (*)(void*, const orv::vliw::CompileOutputView*, const void*, const orv::vliw::OutputCallback*, int,
                        orv::DisasmTarget);
struct StageKind {
  uint32_t shaderType;
  uint32_t printerStage;
  Printer print;
  uint32_t containerStage;
};
constexpr StageKind kStageKinds[] = {
    {0, 0, &orv::vliw::PrintHwVertexShader, orv::container::kStageVertex},
    {1, 1, &orv::vliw::PrintHwPixelShader, orv::container::kStagePixel},
    {2, 2, &orv::vliw::PrintHwGeometryShader, orv::container::kStageGeometry},
    {3, 3, &orv::vliw::PrintHwComputeShader, orv::container::kStageCompute},
};

// The scalar/vector description: what a compile without one reads, plus
// the literal buffer the product names and the program's own hardware stage
// (a zero word would make every program a local-stage one). IL program
// types 0-5: vertex, pixel, geometry, compute, hull, domain.
constexpr orv::sc::HardwareStage kOwnHardwareStage[] = {
    orv::sc::HardwareStage::VS, orv::sc::HardwareStage::PS, orv::sc::HardwareStage::GS,
    orv::sc::HardwareStage::CS, orv::sc::HardwareStage::HS, orv::sc::HardwareStage::VS};

std::vector<uint32_t> ScalarDescription(uint32_t programType) {
  using W = orv::sc::ScalarClientWord;
  namespace zelvan = orv::backend::zelvan;
  std::vector<uint32_t> d(zelvan::ZelvanDescriptionWord::kCount, 0);
  d[W::kVectorRegisters] = orv::sc::kFullVectorFile;
  d[W::kScalarRegisters] = orv::sc::kFullScalarFile;
  d[W::kInputRegisters] = orv::sc::kFullInputFile;
  d[W::kInterfaceFlags] = orv::sc::kDefaultInterfaceFlags;
  d[W::kUserDataEntryLimit] = zelvan::kClientEntries;
  const orv::sc::HardwareStage stage = programType < std::size(kOwnHardwareStage) ? kOwnHardwareStage[programType]
                                                                                  : orv::sc::HardwareStage::VS;
  d[W::kHardwareStage] = static_cast<uint32_t>(stage);
  d[orv::sc::ScalarTargetDescriptionWord::kLiteralBufferId] = static_cast<uint32_t>(zelvan::kLiteralBufferId);
  return d;
}

// One code image of the stage record: its counts, then its words.
void PrintScalarCode(const char* what, const orv::sc::ZelvanCommonWords& common, const std::vector<uint8_t>& code) {
  std::printf("; %s: vector registers %u, scalar registers %u, scratch dwords %u, code bytes %zu\n", what,
              common.vectorRegisters, common.scalarRegisters, common.scratchDwords, code.size());
  constexpr std::size_t kWordsPerLine = 8;
  const std::size_t words = code.size() / 4;
  for (std::size_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, code.data() + 4 * i, 4);
    std::printf("%08x%c", w, (i + 1) % kWordsPerLine == 0 || i + 1 == words ? '\n' : ' ');
  }
}

int PrintText(void*, const char*, const char* text, void*) {
  std::fputs(text, stdout);
  return 0;
}

struct Client {
  // The interface asks for zero-filled blocks.
  static void* Alloc(void*, std::size_t size) { return std::calloc(1, size); }
  static int Release(void*, void* block) {
    std::free(block);
    return 0;
  }
  static int Query(void*, uint32_t, uint32_t* value) {
    if (value) *value = 0;
    return 0;
  }
  static void Print(void*, const char*, const char*, void*) {}
  // The compiler writes no files for scc.
  static void* Open(void*, const char*, uint32_t) { return nullptr; }
  static int Close(void*, void*) { return 0; }
  static uint32_t Write(void*, void*, const void*, uint32_t, uint32_t) { return 0; }
  static uint32_t Read(void*, void*, void*, uint32_t) { return 0; }
};

struct Observer {
  bool print = false;
  bool printSc = false;
  std::string lastStep;
};

void ObserveSc(void* user, const char* step, orv::sc::SCCFG* cfg) {
  auto* o = static_cast<Observer*>(user);
  o->lastStep = step;
  if (!o->printSc) return;
  std::printf("== SC %s\n", step);
  if (cfg) std::fputs(orv::sc::SCListProgram(cfg).c_str(), stdout);
}

void Observe(void* user, const char* step, CFG* cfg) {
  auto* o = static_cast<Observer*>(user);
  o->lastStep = step;
  if (!o->print) return;
  std::printf("== %s\n", step);
  if (cfg) std::fputs(orv::sc::IrListing(*cfg).c_str(), stdout);
}

// IL text through the assembler, or a binary IL image as it stands.
bool LoadProgram(const std::vector<uint8_t>& file, std::vector<uint32_t>* words, std::string* error) {
  const bool image = file.size() >= 4 && std::memcmp(file.data(), "IL  ", 4) == 0;
  if (image) {
    orv::ildis::IlImage parsed = orv::ildis::ParseIlImage(file);
    if (!parsed.warning.empty()) std::fprintf(stderr, "scc: %s\n", parsed.warning.c_str());
    *words = std::move(parsed.words);
    return true;
  }
  std::string text(file.begin(), file.end());
  ILDataBlob binary, message;
  if (!ILAssembleShader(text.c_str(), &binary, &message)) {
    const auto* p = static_cast<const char*>(message.GetBufferPointer());
    *error = p ? std::string(p, strnlen(p, message.GetBufferSize())) : "the IL text does not assemble";
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(binary.GetBufferPointer()),
                             static_cast<const uint8_t*>(binary.GetBufferPointer()) + binary.GetBufferSize());
  *words = orv::ildis::ParseIlImage(bytes).words;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--chip" && i + 1 < argc) {
      char* end = nullptr;
      o.chip = static_cast<int>(std::strtol(argv[++i], &end, 0));
      if (!end || *end) return Usage();
    } else if ((a == "--family" || a == "--revision") && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[++i], &end, 0);
      if (!end || *end || v > 0xffffffffu) return Usage();
      (a == "--family" ? o.family : o.revision) = static_cast<uint32_t>(v);
      if (a == "--family") o.byFamily = true;
    } else if (a == "--stage" && i + 1 < argc) {
      o.stage = argv[++i];
    } else if (a == "-o" && i + 1 < argc) {
      o.output = argv[++i];
    } else if (a == "--print-ir") {
      o.printIr = true;
    } else if (a == "--print-sc") {
      o.printSc = true;
    } else if (a == "--hw") {
      o.hw = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else if (o.input.empty()) {
      o.input = a;
    } else {
      return Usage();
    }
  }
  if (o.input.empty()) return Usage();
  if (o.byFamily && orv::sc::ChipToSCTarget(o.family, o.revision) == 0) return Usage();

  std::ifstream in(o.input, std::ios::binary);
  if (!in) return Fail("cannot read " + o.input);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words;
  std::string error;
  if (!LoadProgram(file, &words, &error)) return Fail(error);
  if (words.size() < 2) return Fail("no IL program in " + o.input);

  if (!o.stage.empty()) {
    const StageName* stage = nullptr;
    for (const StageName& s : kStages)
      if (o.stage == s.name) stage = &s;
    if (!stage) return Usage();
    if ((words[1] >> 16 & 0xff) != stage->type) return Fail("the program is not a " + o.stage + " program");
  }

  orv::ChipRecord chip{};
  if (o.byFamily) {
    // The disassembly needs a chip row; a family without one has none.
    chip.family = o.family;
    chip.revision = o.revision;
    o.chip = -1;
  } else if (!orv::LookupChipRecord(o.chip, &chip)) {
    return Fail("unknown chip id " + std::to_string(o.chip));
  }
  const std::string chipName =
      o.byFamily ? "family " + std::to_string(o.family) + " revision " + std::to_string(o.revision)
                 : "chip " + std::to_string(o.chip);
  orv::sc::SCClientRecord record{};
  record.family = chip.family;
  record.revision = chip.revision;
  record.target = orv::sc::ChipToSCTarget(chip.family, chip.revision);
  record.alloc = &Client::Alloc;
  record.release = &Client::Release;
  record.query = &Client::Query;
  record.print = &Client::Print;
  record.fileOpen = &Client::Open;
  record.fileClose = &Client::Close;
  record.fileWrite = &Client::Write;
  record.fileRead = &Client::Read;
  Client client;
  record.userData = &client;
  if (record.target == 0) return Fail(chipName + " has no hardware-compiler target");
  orv::sc::SCHandle* handle = SCCreateCompiler(&record, &client, 0);
  if (!handle) return Fail("the compiler cannot be created for " + chipName);

  Observer observer;
  observer.print = o.printIr;
  observer.printSc = o.printSc;
  orv::sc::SetProductDriverObserver(&Observe, &observer);
  orv::sc::SetProductScalarObserver(&ObserveSc, &observer);
  orv::sc::SCCompileInput input{};
  input.program = words.data();
  input.programWord = static_cast<uint32_t>(words.size());
  // Chips 41-51 load literals from a constant buffer the client names: the
  // one the product's back end names, in an otherwise empty description.
  std::vector<uint32_t> description;
  const std::optional<orv::sc::ChipModelRow> model = orv::sc::ChipModelForTarget(record.target);
  const bool scalarTarget = model && (model->holder == orv::sc::ChipHolderKind::Ondrel ||
                                      model->holder == orv::sc::ChipHolderKind::Faskel);
  if (scalarTarget) {
    description = ScalarDescription(words[1] >> 16 & 0xff);
    input.targetDescription = description.data();
    input.targetDescriptionWords = static_cast<uint32_t>(description.size());
  } else if (orv::IsVexanChipId(o.chip) || orv::IsWyranChipId(o.chip)) {
    description.assign(kDescriptionWords, 0);
    description[orv::sc::TargetDescriptionWord::kLiteralBufferId] =
        static_cast<uint32_t>(orv::backend::vexan::kLiteralBufferId);
    input.targetDescription = description.data();
    input.targetDescriptionWords = static_cast<uint32_t>(description.size());
  }
  // The largest stage record: every stage's common words sit where the
  // geometry record's do, and the copy shader's follow in it.
  auto stageRecord = std::make_unique<orv::sc::ZelvanStageRecord<orv::sc::ZelvanGeometryBlock>>();
  if (scalarTarget) stageRecord->head.size = orv::sc::kZelvanGeometryRecordSize;
  orv::sc::SCCompileOutput* output = &stageRecord->head;
  const int32_t status = SCCompileShader(handle, &input, output);
  orv::sc::SetProductDriverObserver(nullptr, nullptr);
  orv::sc::SetProductScalarObserver(nullptr, nullptr);
  const int32_t internal = handle->compiler->status;
  const uint32_t value = handle->compiler->failureValue;
  // The code is ours now: keep a copy and give the images back.
  std::vector<uint8_t> code;
  if (output->code) code.assign(output->code, output->code + output->codeBytes);
  // The software-IL target's record array stays the compiler's: copied too.
  else if (output->softIlRecords) code.assign(output->softIlRecords, output->softIlRecords + output->softIlRecordBytes);
  std::vector<uint8_t> copyCode;
  if (output->copyShaderCode)
    copyCode.assign(output->copyShaderCode, output->copyShaderCode + output->copyShaderCodeBytes);
  Client::Release(&client, output->code);
  Client::Release(&client, output->copyShaderCode);
  const uint32_t shaderType = output->shaderType;
  SCDestroyCompiler(handle);

  if (status != 0) {
    char text[160];
    std::snprintf(text, sizeof text, "compile failed: status %d (compiler status %d, value 0x%x) after step %s", status,
                  internal, value, observer.lastStep.empty() ? "(none)" : observer.lastStep.c_str());
    return Fail(text);
  }
  if (code.empty()) return Fail("the compile finished without machine code");
  const StageKind* kind = nullptr;
  for (const StageKind& k : kStageKinds)
    if (k.shaderType == shaderType) kind = &k;
  if (!kind) return Fail("no disassembly for shader type " + std::to_string(shaderType));

  if (!o.output.empty()) {
    orv::ShaderContainerWriter writer;
    writer.Init(1);
    // The section's header starts with its own size; the tool has no stage
    // record to put there, so the header is that size word alone.
    std::vector<uint8_t> text(4 + code.size());
    text[0] = 4;
    std::copy(code.begin(), code.end(), text.begin() + 4);
    writer.AddText(static_cast<uint32_t>(text.size()), text.data());
    writer.Finish(chip.family, kind->containerStage);
    orv::ContainerImage image;
    writer.Serialize(image);
    std::ofstream file(o.output, std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data), image.size);
    const bool written = static_cast<bool>(file);
    orv::os::MemFree(0, image.data);
    if (!written) return Fail("cannot write " + o.output);
  }
  if (!(o.hw || o.output.empty())) return 0;
  if (scalarTarget) {
    PrintScalarCode("code", stageRecord->stage.common, code);
    if (!copyCode.empty()) PrintScalarCode("copy shader", stageRecord->stage.copyRecord.vertex.common, copyCode);
    return 0;
  }
  // The VLIW printers need a chip row.
  if (o.byFamily) return Fail("no disassembler for " + chipName);
  orv::vliw::CompileOutputView view;
  view.stage = kind->printerStage;
  view.codeSize = static_cast<uint32_t>(code.size());
  const orv::vliw::OutputCallback sink{&PrintText};
  if (kind->print(nullptr, &view, code.data(), &sink, 0, orv::ChipToDisasmTarget(static_cast<uint32_t>(o.chip))) != 0)
    return Fail("the disassembler could not walk the compiled code");
  return 0;
}

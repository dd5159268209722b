/*
 * Compiles one shader and splits the resulting container into plain vectors that the differential
 * check can run. CompileProgram binds the link services, compiles, loads the container, then
 * copies out the IL, header, code and constant records. The order matters: the header is
 * length-checked and copied before the geometry sizes are read from it, and those sizes decide
 * where the code stops. A rejected compile returns as kRefused, a container that fails a check as
 * kBroken.
 */
#include "tests/differential/compiled_program.h"

#include <cstring>

#include "analysis/api/front_end_driver.h"
#include "analysis/chips/chip_table.h"
#include "analysis/companion/shader_kind.h"
#include "analysis/container/container_reader.h"
#include "gl/backend/kivo/kivo_records.h"
#include "gl/backend/vexan/vexan_records.h"
#include "gl/program/backend_step.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/link_driver.h"
#include "gl/program/translation_link_steps.h"

namespace orv::differential {

namespace {

namespace kivo = backend::kivo;

// The product's front end and link services for the length of one compile,
// as the shipped library binds them when it loads.
class ProductBinding {
 public:
  ProductBinding() : previous_(SCL::SetProgramLinkServices({&SCL::TranslationLinkStepsInstance(), &SCL::RunBackEnd})) {}
  ~ProductBinding() { SCL::SetProgramLinkServices(previous_); }
  ProductBinding(const ProductBinding&) = delete;
  ProductBinding& operator=(const ProductBinding&) = delete;

 private:
  // Member order matters: install_ is constructed before the services are swapped in, and the
  // destructor body puts the old services back before install_ is destroyed.
  SCL::ProgramFrontEndInstall install_;
  SCL::ProgramLinkServices previous_;
};

// The IL sections, freed however the read ends.
struct IlSections {
  HwShaderOutput plain;
  HwShaderOutput patched;
  // Both are initialised up front so that the destructor's Release has a matching Init even when
  // extraction fails or is never reached.
  IlSections() {
    plain.Init();
    patched.Init();
  }
  ~IlSections() {
    patched.Release();
    plain.Release();
  }
  IlSections(const IlSections&) = delete;
  IlSections& operator=(const IlSections&) = delete;
};

kivo::KivoStage StageOf(ProgramKind kind) {
  switch (kind) {
    case ProgramKind::kVertex: return kivo::KivoStage::kVertex;
    case ProgramKind::kGeometry: return kivo::KivoStage::kGeometry;
    case ProgramKind::kFragment: break;
  }
  // kFragment leaves the switch, so a value outside the enum also maps to the fragment stage.
  return kivo::KivoStage::kFragment;
}

// Header bytes of a geometry record that give the end of its code and the
// copy program's size.
constexpr uint32_t kGeometryCodeEnd = 1544;
constexpr uint32_t kGeometryCopySize = 1556;
constexpr uint32_t kVexanGeometryCodeEnd = 4 * 384, kVexanGeometryCopySize = 4 * 387;

CompileAnswer Broken(std::string what) {
  CompileAnswer a;
  a.outcome = CompileOutcome::kBroken;
  a.message = std::move(what);
  return a;
}

}  // namespace

bool UsesVexanRecords(int chipId) { return IsVexanChipId(chipId) || IsWyranChipId(chipId); }

uint32_t ReadHeaderWord(const std::vector<uint8_t>& header, uint32_t byteOffset) {
  // The first test keeps the unsigned subtraction from wrapping. With a 10-byte header, offset 6
  // still has four bytes to read, while offset 7 has three and yields 0, which callers can't tell
  // from a stored zero.
  if (byteOffset > header.size() || header.size() - byteOffset < 4) return 0;
  uint32_t v = 0;
  std::memcpy(&v, header.data() + byteOffset, 4);
  return v;
}

CompileAnswer CompileProgram(const std::string& source, ProgramKind kind, int chipId) {
  const auto id = static_cast<uint32_t>(chipId);
  const ChipKey key{ChipToTargetIndex(id), ChipToRevisionCode(id), 1};
  if (key.targetIndex == kUnsupportedTargetIndex) return Broken("chip " + std::to_string(chipId) + " is not supported");
  // The length is passed on as a uint32_t, so a longer source would be cut short.
  if (source.size() > 0xffffffffu) return Broken("source too long");

  // Locals are destroyed in reverse order: the sections and the loaded container first, then the
  // call scope, and the previous link services come back last. Declared below `call`, this would
  // restore them before the call is torn down.
  ProductBinding binding;
  CompileCallScope call;
  call.result = CompileShaderText(key, ChipToLimitsClass(id), MapCallerShaderKind(static_cast<uint32_t>(kind)),
                                  source.c_str(), static_cast<uint32_t>(source.size()), nullptr, 0);
  const SCLCompileResult* result = call.result;
  CompileAnswer answer;
  answer.program.kind = kind;
  answer.program.chipId = chipId;
  if (result == nullptr || result->errorFlag != 0 || result->container == nullptr) {
    answer.outcome = CompileOutcome::kRefused;
    answer.message = result != nullptr ? result->log.Text() : "no front-end context answered";
    return answer;
  }

  gsl::LoadedProgramBinary loaded;
  IlSections sections;
  const char* reason = nullptr;
  if (!loaded.Load(result->container, result->containerSize, &reason))
    return Broken(std::string("container does not load: ") + (reason != nullptr ? reason : "?"));
  if (!gsl::ExtractIlSections(result->container, result->containerSize, sections.plain, sections.patched, &reason))
    return Broken(std::string("container has no IL: ") + (reason != nullptr ? reason : "?"));
  // The IL export's choice: the patched IL when there is one. Its section
  // starts with its own byte count.
  const HwShaderOutput& il = sections.patched.ilSize != 0 ? sections.patched : sections.plain;
  // ilSize includes the leading byte count, so anything under 4 would wrap the subtraction below.
  // A 20-byte section gives (20 - 4) / 4 = 4 tokens, a 4-byte one an empty IL.
  if (il.ilSize < 4 || il.ilSize % 4 != 0) return Broken("IL section of " + std::to_string(il.ilSize) + " bytes");
  answer.program.il.resize((il.ilSize - 4) / 4);
  std::memcpy(answer.program.il.data(), il.il + 4, il.ilSize - 4);

  const std::uint8_t* text = loaded.output.code;
  const std::uint32_t textSize = loaded.output.codeSize;
  const bool vexan = UsesVexanRecords(chipId);
  const uint32_t headerBytes = !vexan                          ? kivo::HeaderBytes(StageOf(kind))
                               : kind == ProgramKind::kVertex   ? backend::vexan::kVertexHeaderBytes
                               : kind == ProgramKind::kGeometry ? backend::vexan::kGeometryHeaderBytes
                                                                : backend::vexan::kFragmentHeaderBytes;
  if (text == nullptr || textSize < headerBytes) return Broken("\".text\" shorter than the stage's header");
  std::uint32_t announced = 0;
  std::memcpy(&announced, text, 4);
  // The record's first word is its own header length. On a mismatch the fixed offsets used below
  // would not fit this record.
  if (announced != headerBytes)
    return Broken("\".text\" header announces " + std::to_string(announced) + " bytes, the stage's has " +
                  std::to_string(headerBytes));
  answer.program.header.assign(text, text + headerBytes);
  uint32_t codeEnd = textSize;
  if (kind == ProgramKind::kGeometry) {
    codeEnd = ReadHeaderWord(answer.program.header, vexan ? kVexanGeometryCodeEnd : kGeometryCodeEnd);
    const uint32_t copy = ReadHeaderWord(answer.program.header, vexan ? kVexanGeometryCopySize : kGeometryCopySize);
    // codeEnd counts from the start of ".text", header included: with 2000 bytes and the code
    // ending at 1800, the copy size has to be 200. The range tests come first so that textSize -
    // codeEnd can't wrap.
    if (codeEnd < headerBytes || codeEnd > textSize || textSize - codeEnd != copy)
      return Broken("geometry record's code and copy program sizes do not add up to \".text\"");
    answer.program.copyCode.assign(text + codeEnd, text + textSize);
  }
  answer.program.code.assign(text + headerBytes, text + codeEnd);
  for (uint32_t i = 0; i < loaded.constants.count; ++i) {
    std::array<uint32_t, 7> record{};
    for (size_t w = 0; w < record.size(); ++w) record[w] = loaded.constants.items[i][w];
    answer.program.constants.push_back(record);
  }
  for (uint32_t i = 0; i < loaded.loopConstants.count; ++i) {
    std::array<uint32_t, 7> record{};
    for (size_t w = 0; w < record.size(); ++w) record[w] = loaded.loopConstants.items[i][w];
    answer.program.loopConstants.push_back(record);
  }
  // CompileAnswer starts out as kBroken, so success is recorded only after every piece has been
  // copied.
  answer.outcome = CompileOutcome::kCompiled;
  return answer;
}

}  // namespace orv::differential

// The shader corpus as the scalar/vector chips' link tests read it: every
// vertex, fragment and geometry shader of tests/shaders/valid/ and
// examples/, linked with the companions the export path would generate, and
// the checks of a compiled stage's ".text" section (the header against the
// output record, every sub-record's code through the test decoder).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/companion/companion_shader.h"
#include "analysis/container/container_reader.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "gl/program/tests/zelvan_code_checks.h"

namespace orv::SCL::testing {

namespace fs = std::filesystem;
using backend::StageOutputImage;

inline constexpr int32_t kZelvanChips[] = {22, 28, 30};

// Selects both the companions LinkWithCompanions() generates and the stage forms FormsOf()
// returns.
enum class Kind { kVertex, kFragment, kGeometry };
struct Ending {
  const char* ending;
  Kind kind;
};
// Corpus() skips a file whose extension is not listed here.
inline constexpr Ending kEndings[] = {{".vert", Kind::kVertex}, {".frag", Kind::kFragment}, {".geom", Kind::kGeometry}};

struct Program {
  std::string name;
  Kind kind;
  std::string source;
};

// Returns an empty list when ORV_SOURCE_DIR is not set, so a caller has to tell that apart from a
// corpus that passed. A missing folder throws from the directory iterator instead.
inline std::vector<Program> Corpus() {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  std::vector<Program> programs;
  if (root == nullptr) return programs;
  for (const char* folder : {"tests/shaders/valid", "examples"}) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(root) / folder)) files.push_back(e.path());
    // Sorted within each folder, so the order is the same on each run: the valid shaders first,
    // then the examples.
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files)
      for (const Ending& e : kEndings)
        if (path.extension() == e.ending) {
          std::ifstream in(path, std::ios::binary);
          std::stringstream text;
          text << in.rdbuf();
          programs.push_back({path.filename().string(), e.kind, text.str()});
        }
  }
  return programs;
}

inline void PutInSlot(ProgramSources& sources, int slot, const std::string& text) {
  ProgramSources::Slot& s = sources.slots[slot];
  s.shaderCount = 1;
  s.sources.InitSized(1);
  // The text is handed over as a C string, so it ends at its first zero byte.
  s.sources[0].PushCStr(text.c_str());
}

// The record words the export path sets after Init.
inline void SetExportWords(ShaderCompileRecord& record) {
  constexpr std::pair<uint32_t, int32_t> kWords[] = {{15, 0}, {16, 0}, {17, 0}, {ShaderCompileRecord::kWordPointSize, 1},
                                                     {27, 1}, {ShaderCompileRecord::kWordSoftwareVertexA, 0},
                                                     {188, 8}, {189, 4}, {190, 0}};
  for (const auto& [word, value] : kWords) record.words[word] = value;
}

// The program's link as the export path builds it: the stage with its
// generated companions.
inline SCLLinkResult* LinkWithCompanions(SCLContext* context, const Program& p) {
  // The caller takes over the returned link result and should expect that it can be null.
  ProgramSources sources;
  sources.Init();
  ShaderCompileRecord record;
  record.Init();
  SetExportWords(record);
  // The generated texts are declared at function level so that they outlive the link call below.
  std::string vertex, fragment;
  switch (p.kind) {
    case Kind::kVertex:
      // The given stage is the only source there is; each companion is generated from its text so
      // that the two fit together.
      BuildFragmentCompanion(p.source.c_str(), fragment);
      PutInSlot(sources, ProgramSources::kVertexSlot, p.source);
      PutInSlot(sources, ProgramSources::kFragmentSlot, fragment);
      break;
    case Kind::kGeometry:
      BuildGeometryVertexCompanion(p.source.c_str(), vertex);
      BuildFragmentCompanion(p.source.c_str(), fragment);
      PutInSlot(sources, ProgramSources::kVertexSlot, vertex);
      PutInSlot(sources, ProgramSources::kGeometrySlot, p.source);
      PutInSlot(sources, ProgramSources::kFragmentSlot, fragment);
      // Set for geometry programs only, and after SetExportWords(), so the general words cannot
      // overwrite it.
      record.words[ShaderCompileRecord::kWordFirstOption] = 1;
      break;
    case Kind::kFragment:
      // Writes into the record what it finds in the fragment source, so it has to run after
      // SetExportWords() and before the link.
      ScanFragmentOutputs(p.source.c_str(), record);
      BuildVertexCompanion(p.source.c_str(), vertex);
      PutInSlot(sources, ProgramSources::kVertexSlot, vertex);
      PutInSlot(sources, ProgramSources::kFragmentSlot, p.source);
      break;
  }
  SCLLinkResult* link = SCLLinkProgram(context, sources, record, nullptr, nullptr);
  sources.Destroy();
  return link;
}

// The ".text" section of a container.
inline std::vector<uint8_t> TextOf(const SCLCompileResult& r, std::string& reason) {
  gsl::LoadedProgramBinary binary;
  const char* why = nullptr;
  std::vector<uint8_t> text;
  if (!binary.Load(r.container, r.containerSize, &why)) {
    reason = why ? why : "the container does not load";
    return text;
  }
  // The bytes are copied because `binary` ends with this function. A container that loads but has
  // no code gives an empty vector and leaves `reason` untouched.
  if (binary.output.code) text.assign(binary.output.code, binary.output.code + binary.output.codeSize);
  return text;
}

// The header size doubles as the offset of the stage's code, which follows the header directly.
struct StageForm {
  Stage stage;
  uint32_t headerBytes;
  uint32_t recordBytes;
  bool positionExports;
};
inline constexpr StageForm kVertexForm = {Stage::kVertex, 2128, 2648, true};
// A vertex stage in front of a geometry stage exports to the ring.
inline constexpr StageForm kExportVertexForm = {Stage::kVertex, 2128, 2648, false};
// The geometry code itself is not asked for position exports; the copy shader behind it is.
inline constexpr StageForm kGeometryForm = {Stage::kGeometry, 3984, 5032, false};
inline constexpr StageForm kFragmentForm = {Stage::kFragment, 3440, 3836, false};
// Forms are listed in pipeline order. With a geometry stage present, the vertex stage takes the
// form that writes to the ring.
inline std::vector<StageForm> FormsOf(Kind kind) {
  if (kind == Kind::kGeometry) return {kExportVertexForm, kGeometryForm, kFragmentForm};
  return {kVertexForm, kFragmentForm};
}

// The header of a sub-record against its output record: the common table,
// the words left 0, and where the code starts.
inline void CheckHeaderWords(const std::vector<uint8_t>& text, uint32_t headerByte, uint32_t codeStart,
                      const StageOutputImage& out, std::vector<std::string>& errors) {
  // A mismatch is recorded and checking goes on, so one call reports all the wrong words of a
  // header.
  auto expect = [&](uint32_t word, uint32_t want, const char* what) {
    const uint32_t got = TextWord(text, headerByte, word);
    if (got != want)
      errors.push_back("header word " + std::to_string(word) + " is " + std::to_string(got) + ", " + what + " " +
                       std::to_string(want));
  };
  for (uint32_t w : {kHeaderCodeStart, kHeaderCodeStartAgain}) expect(w, codeStart, "code start");
  // The row {19, 21, 6} compares header words 19 to 24 with out words 21 to 26.
  for (const auto& r : kCommonHeaderWords)
    for (uint32_t i = 0; i < r.count; ++i) expect(r.header + i, out.Word(r.out + i), "out word");
  // Only the start and the count matter in these rows: {25, 0, 3} expects header words 25 to 27 to
  // be 0.
  for (const auto& r : kZeroHeaderWords)
    for (uint32_t i = 0; i < r.count; ++i) expect(r.header + i, 0, "reserved");
}

// Everything the test checks of one compiled stage; empty when it holds.
inline std::vector<std::string> CheckCompiledStage(const StageForm& form, const SCLCompileResult& r,
                                                   const StageOutputImage* out, uint32_t* instructions = nullptr) {
  std::vector<std::string> errors;
  std::string reason;
  const std::vector<uint8_t> text = TextOf(r, reason);
  // Has to come first: TextWord() answers 0 past the end, so a short section would otherwise look
  // like a header full of zeros.
  if (text.size() < form.headerBytes) {
    errors.push_back("no header of " + std::to_string(form.headerBytes) + " bytes: " + reason);
    return errors;
  }
  const uint32_t codeBytes = TextWord(text, 0, kHeaderCodeBytes);
  const CodeFacts main = CheckSubRecord(text, 0, form.headerBytes, form.positionExports, errors);
  if (instructions) *instructions = static_cast<uint32_t>(main.insts.size());
  // With 400 bytes of code, a vertex section must be 2128 + 400 = 2528 bytes long.
  uint32_t expectedSize = form.headerBytes + codeBytes;
  if (form.stage == Stage::kGeometry) {
    // The copy shader follows the geometry code and exports the positions.
    const uint32_t copyStart = form.headerBytes + codeBytes;
    // The copy shader's header lies inside the geometry header, but its code comes after the
    // geometry code. With 400 bytes of geometry code it starts at 3984 + 400 = 4384, and 100 bytes
    // of its own make a section of 4484.
    const CodeFacts copy = CheckSubRecord(text, kCopySubRecordByte, copyStart, true, errors);
    if (instructions) *instructions += static_cast<uint32_t>(copy.insts.size());
    expectedSize += TextWord(text, kCopySubRecordByte, kHeaderCodeBytes);
    if (TextWord(text, kCopySubRecordByte, kHeaderCodeStartAgain) != copyStart)
      errors.push_back("the copy shader's header does not start its code after the geometry code");
  }
  // The sizes must match exactly, so stray bytes after the code are reported just like missing
  // ones.
  if (text.size() != expectedSize)
    errors.push_back("section of " + std::to_string(text.size()) + " bytes, header and code make " +
                     std::to_string(expectedSize));
  // A missing output record counts as an error, so a stage cannot pass with its header words
  // uncompared.
  if (out == nullptr) errors.push_back("no output record was collected for the stage");
  else CheckHeaderWords(text, 0, form.headerBytes, *out, errors);
  return errors;
}


}  // namespace orv::SCL::testing

// One GLSL program through the export layer's compile path (companion shader
// for a lone stage, the chip's resource limits, the front end, translation,
// link, back end and hardware compiler) and the parts of the compiled
// container the differential check runs: the IL the hardware compiler
// received and the ".text" hardware shader record (header, then the machine
// code; a geometry stage's copy program after its code).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::differential {

// Caller shader kinds, as the exports' input record numbers them.
enum class ProgramKind : int { kVertex = 1, kFragment = 2, kGeometry = 3 };

struct CompiledProgram {
  ProgramKind kind = ProgramKind::kFragment;
  int chipId = 32;
  // IL tokens without their byte count, as the IL export reads them: the
  // patched IL when the container has it (vertex stage); fragment and
  // geometry containers carry only the translation's IL, before the back
  // end's patches, so those patches are part of what the check compares.
  std::vector<uint32_t> il;
  std::vector<uint8_t> header;   // the hardware shader record's header
  std::vector<uint8_t> code;     // the stage's machine code
  std::vector<uint8_t> copyCode; // geometry: the copy program
  // The container's constant records: kind (container form), index,
  // constant-file location, four value words.
  std::vector<std::array<uint32_t, 7>> constants;
  // The container's loop-constant records, in the same form: kind, index,
  // integer-constant register, then x trip count, y first index, z index step
  // (float words) for a literal loop constant.
  std::vector<std::array<uint32_t, 7>> loopConstants;
};

enum class CompileOutcome { kCompiled, kRefused, kBroken };

struct CompileAnswer {
  CompileOutcome outcome = CompileOutcome::kBroken;
  std::string message;  // the compile log on a refusal; what is wrong with the container otherwise
  CompiledProgram program;
};

// Compiles `source` of `kind` for `chipId` (32-51). kRefused: the front end or
// the compile said no (the log in `message`); kBroken: a compile that claimed
// success left a container the reader or this code cannot take apart.
CompileAnswer CompileProgram(const std::string& source, ProgramKind kind, int chipId);

// The third and fourth VLIW generations (chips 41-51): the Vexan back-end
// classes' records, and literals in a constant buffer.
bool UsesVexanRecords(int chipId);

// Byte offset of a header's input or export entry table and its entry count.
uint32_t ReadHeaderWord(const std::vector<uint8_t>& header, uint32_t byteOffset);

}  // namespace orv::differential

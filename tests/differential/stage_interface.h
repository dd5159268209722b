// How a compiled program's inputs and outputs line up between its IL and its
// machine code, read from what the compile wrote:
// - the IL's declarations (through the IL disassembler's text): each input
//   and output register with its usage, each resource with its dimension and
//   texel format, the constant buffers the code reads, the operation classes
//   the code holds;
// - the hardware shader record's header: the fragment stage's input entries
//   (usage, index, input register, component map).
// Where the records say nothing (see below), the hardware's fixed convention
// is used and named as such.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/differential/compiled_program.h"
#include "tests/eval/op_semantics.h"
#include "tests/eval/procedural_texture.h"

namespace orv::differential {

// IL declaration usages (the record entries' kind byte uses the same numbers).
inline constexpr uint32_t kUsagePosition = 0;
inline constexpr uint32_t kUsageColor = 2;
inline constexpr uint32_t kUsagePointSize = 1;
inline constexpr uint32_t kUsageSampleCoverage = 5;
inline constexpr uint32_t kUsageGeneric = 6;
inline constexpr uint32_t kUsageClipDistance = 7;
inline constexpr uint32_t kUsageVertexId = 10;
inline constexpr uint32_t kUsageInstanceId = 11;
inline constexpr uint32_t kUsageFrontFace = 12;
inline constexpr uint32_t kUsageRenderTargetIndex = 17;
inline constexpr uint32_t kUsageViewportIndex = 18;

struct IlRegisterDecl {
  uint32_t reg = 0;       // v# / o#
  uint32_t usage = kUsageGeneric;
  std::string usageName;  // as the disassembler prints it
};

struct IlResourceDecl {
  uint32_t id = 0;
  eval::TexDim dim = eval::TexDim::D2;
  eval::TexFormat format = eval::TexFormat::Float;
};

// How the code reads a constant-buffer component: as an integer (an integer,
// logic or flow-test operation reads it, directly or through moves) or as a
// float (a float operation does). Where both do, float wins: a small integer
// read as a float is a denormal, which the levels may flush differently.
enum class ConstantUse : uint8_t { kInteger, kFloat };
// cb#, row, component.
using ConstantComponent = std::array<uint32_t, 3>;
// The flat constant file (c#, IL register type 1) in the place of a buffer
// number: chips 41-51 get their uniforms there.
inline constexpr uint32_t kConstantFile = 0xFFFFFFFFu;
inline constexpr uint32_t kConstantFileType = 1;

struct IlInterface {
  std::string text;  // the IL disassembly (printed in reports)
  std::vector<IlRegisterDecl> inputs;
  std::vector<IlRegisterDecl> outputs;
  std::vector<IlResourceDecl> resources;
  std::set<uint32_t> constantBuffers;  // cb# the code names; kConstantFile for c#
  // The components the code names by a constant row, with how they are read;
  // one read only through a relative address, or only moved to an output, is
  // absent.
  std::map<ConstantComponent, ConstantUse> constantUses;
  std::set<std::string> systemValues;  // system-value registers the code reads (vWinCoord, vFace, ...)
  std::set<eval::OpClass> classes;     // operation classes of the code's instructions
  std::set<std::string> unclassified;  // opcodes the class table does not know
  bool perVertexInputs = false;        // geometry inputs v[n][k]
  // Fragment: how many of `inputs` were declared before the window position
  // (dclpi vWinCoord), -1 when it is not declared.
  int windowPositionAt = -1;
  // Geometry: the input primitive as declared and its vertex count (0: one
  // the check does not feed).
  std::string inputPrimitive;
  uint32_t inputVertices = 0;
};

// The operation class of an IL opcode by name (as the disassembler prints
// it, or its opcode-table name); none for flow, declarations and opcodes the
// class table does not know.
std::optional<eval::OpClass> IlOpcodeClass(const std::string& name);

// False with `error` set when the IL does not disassemble or a declaration
// is not understood.
bool ReadIlInterface(const std::vector<uint32_t>& il, IlInterface& out, std::string& error);

// One entry of a record's input or export table: the register the value of
// (usage, index) arrives in or leaves from, and for each component the register channel
// holding it (8: not delivered).
struct RecordEntry {
  uint32_t usage = 0;
  uint32_t index = 0;
  uint32_t reg = 0;
  uint32_t componentMap[4] = {8, 8, 8, 8};
  uint32_t modeBits = 0;  // bits 24-31 of the entry's first word (format class, interpolation bits)
};
// Bit 27 of an input entry's first word, as `modeBits`: set for the window
// position's entry, clear for a generic input interpolated at the centre.
inline constexpr uint32_t kEntryModeNotCentre = 1u << 3;
// The fragment header's input table (its count word bounds it).
std::vector<RecordEntry> FragmentInputEntries(const CompiledProgram& program);
// The vertex header's export table, the same entry form: the parameter
// (`reg`) that carries the output of (usage, index), and for each component
// the parameter channel holding it.
std::vector<RecordEntry> VertexExportEntries(const CompiledProgram& program);
// The geometry header's export table (what the copy program exports).
std::vector<RecordEntry> GeometryExportEntries(const CompiledProgram& program);
// The vertex header's declared-input table: for each input the code loads,
// its IL input number (`index`) and the register the load was placed in
// (`reg`); empty when the compile recorded none.
std::vector<RecordEntry> VertexInputEntries(const CompiledProgram& program);

}  // namespace orv::differential

// Test-only executor of VLIW machine code (the TovanA, TovanB, UlvanA and
// UlvanB encodings of chips 32-40, Vexan of chips 41-44, Wyran of chips
// 48-51): runs a compiled program over a
// small group of lanes, each with its own inputs, and returns what every lane
// exported. It decodes words only through analysis/vliw's decoders and takes
// the meaning of each operation from the normalised opcode (names as the
// disassembler knows them) and the shared operation semantics in tests/eval,
// never from the compiler's encoder or translation tables.
//
// Contract:
// - Values are raw 32-bit words per channel (float bits for float data).
// - Lanes run in lock step under one active mask, as the hardware does: control
//   flow diverges per lane through the push/pop stack, loops, breaks, continues
//   and predicates. Lanes 4k..4k+3 form a 2x2 pixel quad (x0y0, x1y0, x0y1,
//   x1y1) for the gradient fetches; a quad with missing lanes reads zero there.
// - Every control-flow, ALU and fetch word is executed or the run stops:
//   ok = false and `error` names the word (CF index, the opcode name as the
//   disassembler prints it and, for clause words, the group and slot). Nothing
//   is skipped silently.
// - A run is bounded: each executed CF word, ALU group and fetch word costs one
//   step; passing `stepBudget` stops the run with a message. Time is linear in
//   the steps times the lanes.
// - Strict mode: reading a GPR channel that was neither given as an input nor
//   written before stops the run with a message naming register, channel, lane
//   and instruction.
// - Bad input (truncated code, clause out of range, unknown opcode, stack
//   overflow, out-of-range constant or buffer index) never crashes: it stops the
//   run with a message. Reads past the end of a supplied buffer return zero
//   words, as the hardware's fetch does (not an error).
//
// Machine rules modelled (where the result could depend on them):
// - Floats keep denormals (tests/eval's Keep); MUL, MULADD and DOT4 are the
//   legacy forms (a zero operand gives +0), the _e forms IEEE; MIN/MAX compare
//   (a NaN operand gives the second), the _DX10 forms prefer the number.
//   Source absolute applies before negate (-|x|). Output modifier, then clamp.
// - SIN/COS take radians on TovanA/TovanB and turns (x 2 pi) on UlvanA/UlvanB,
//   Vexan and Wyran.
// - Wyran: no transcendental slot; such an operation stands in x, y, z (and w
//   for the 32-bit integer multiplies) with the same sources in each copy, or
//   the run stops. MOVA_INT loads A0.x (destination GPR 0; the index and
//   branch registers stop the run). A predicate set with the execute-mask
//   operation BREAK or CONTINUE sends the lanes it turns off out of the
//   innermost loop or its trip. END ends the program; EXP_DONE_END_IS_NEXT
//   exports as EXP_DONE.
// - PV/PS hold the previous group's results of the same clause only: reading
//   PV of a unit the previous group left idle, or PV/PS in a clause's first
//   group, stops the run. Bank swizzles only order the reads: every slot reads
//   before any slot writes, so values do not depend on them.
// - Predicate-setting opcodes write 0 where the condition holds (1.0 or 1
//   elsewhere); with the execute-mask bit they set each active lane's state.
//   ALU_BREAK/ALU_CONTINUE break or continue the lanes the clause turned off.
// - A LOOP_BREAK/LOOP_CONTINUE word jumps to the loop end only when no lane
//   of the loop can still run this trip. LOOP_START_DX10 loops have no trip
//   count (they end by breaks); LOOP_START sets the loop index from the
//   integer constant, LOOP_START_NO_AL leaves it.
// - Address register: MOVA rounds to nearest even, MOVA_FLOOR floors,
//   MOVA_INT/MOVA_R_INT take the integer; clamped to -256..255; the slot's
//   channel picks A0.x-w; visible from the next group.
// - Samples: coordinates with the normalised bit clear are divided by the
//   level-0 extent; texel offsets go to tests/eval's request; cube samples take (s, t) in
//   [1, 2] and the face in z as the cube-coordinate code leaves them; compare
//   forms read the reference from w (from z for SAMPLE_C_L and SAMPLE_C_LB,
//   whose w holds the level or the bias).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/vliw/disassembler.h"

namespace orv::vliwexec {

using Vec4 = std::array<std::uint32_t, 4>;

// The program to run: raw machine code as the compiler hands it to the client.
struct ExecProgram {
  orv::DisasmTarget target = orv::DisasmTarget::TovanA;  // TovanA..UlvanB, Vexan, Wyran
  const std::uint8_t* code = nullptr;
  std::uint32_t size = 0;  // bytes
  orv::vliw::StageKind stage = orv::vliw::kStageVertex;
};

// One input register of one lane.
struct LaneGpr {
  std::uint32_t gpr = 0;  // 0..127
  Vec4 value{};
};

// A linear memory read by vertex and constant-buffer fetches: `words` holds the
// data little-endian as the fetch sees it. The element address of a fetch is
// index * stride + the fetch word's offset (bytes); the stride is the buffer's
// unless the fetch says "no stride". Constant buffers fetched this way read as
// 32_32_32_32_FLOAT with a 16-byte stride. Data formats: the ones the compiler emits
// (32, 32_32, 32_32_32, 32_32_32_32 with their _FLOAT forms; 8_8_8_8, 16_16,
// 16_16_16_16 and their float forms with the num format int/norm/scaled and the
// format-comp signed bit).
struct ExecBuffer {
  std::vector<std::uint32_t> words;
  std::uint32_t stride = 16;  // bytes per index step
  // The resource's format, used when the fetch word takes its format from the
  // resource (the compiler's usual form): data format number as the
  // disassembler names them (35 = 32_32_32_32_FLOAT), num format (0 norm,
  // 1 int, 2 scaled) and signedness.
  std::uint8_t dataFormat = 35;
  std::uint8_t numFormat = 0;
  bool formatSigned = false;
};

// Texture dimensions and texel formats of a resource; the same order as
// tests/eval's TexDim and TexFormat.
enum class TextureDim : std::uint8_t { Buffer, D1, D1Array, D2, D2Array, D3, Cube, CubeArray, Rect, D2Ms, D2MsArray };
enum class TextureFormat : std::uint8_t { Float, Int, UInt };

// A procedural texture: its shape and texel values come from tests/eval's
// deterministic texture of (resource id, dimension), so the IL side computes
// the same; the executor turns the fetch word's coordinates, level of detail,
// gradients and compare reference into tests/eval's sample request.
struct ExecTexture {
  TextureDim dim = TextureDim::D2;
  TextureFormat format = TextureFormat::Float;
};

// The fetch-shader subroutine (CALL_FS): gets the lane index and the lane's 128
// registers; answer false with a message to stop the run.
using FetchShaderCallback =
    std::function<bool(std::uint32_t lane, Vec4* gprs, std::string* error)>;

struct ExecEnvironment {
  // One entry per lane (1..64 lanes; at least 4 to exercise divergence).
  std::vector<std::vector<LaneGpr>> laneInputs;

  // Constant file c0-c255 (missing rows read as zero).
  std::vector<Vec4> constants;
  // Constant buffers by buffer index: the banks the ALU clause's constant-cache
  // fields name, and the constant-buffer fetches (resource id
  // constantBufferResourceBase + index).
  std::map<std::uint32_t, std::vector<Vec4>> constantBuffers;
  std::uint32_t constantBufferResourceBase = 128;
  // Integer (loop) constants in the IL's form, as the compiler's integer
  // literal list gives them per component: x trip count, y initial loop
  // index, z increment.
  std::array<std::array<std::int32_t, 4>, 32> intConstants{};
  // Boolean constants b0-b31 (bit i), read by CF conditions 2 and 3.
  std::uint32_t boolConstants = 0;

  // Vertex and other fetch buffers by resource id.
  std::map<std::uint32_t, ExecBuffer> buffers;
  // Textures by resource id (the sampler id does not change the value).
  std::map<std::uint32_t, ExecTexture> textures;

  // Vexan interpolation parameters by number (Param#): the plane of each
  // channel, P0 + I x P10 + J x P20 at barycentrics (I, J). INTERP_XY and
  // INTERP_ZW work in slot pairs (x, y) and (z, w): the pair's first slot
  // reads J, its second I, each written slot its parameter channel.
  std::map<std::uint32_t, std::array<Vec4, 3>> params;

  // Scratch memory per lane, in 16-byte elements; accesses past it stop the run.
  std::uint32_t scratchElements = 0;

  // CALL_FS: the callback, or (when empty) a no-op when fetchShaderNoOp is set,
  // else the run stops at the CALL_FS.
  FetchShaderCallback fetchShader;
  bool fetchShaderNoOp = false;

  // Geometry: the copy program that reads the ring back (run once per emitted
  // vertex by RunGeometry) and the ring's size per lane in 16-byte elements.
  // Ring writes address words: the export's base in words plus its index in
  // elements of (element size + 1) words. The copy program reads the lane's
  // ring as fetch resource 159 with R0.x = the vertex number and R0.y = its
  // stream, at a stride of ringVertexBytes (0: the end of the furthest ring
  // fetch of the copy program).
  ExecProgram copyProgram;
  std::uint32_t ringElements = 1024;
  std::uint32_t ringVertexBytes = 0;

  bool strict = false;
  std::uint64_t stepBudget = 1000000;
};

// Export kinds (the export word's type field).
enum class ExportKind : std::uint8_t { Pixel = 0, Position = 1, Parameter = 2 };

struct ExportRecord {
  ExportKind kind = ExportKind::Pixel;
  std::uint32_t arrayBase = 0;  // target number (position 60.., parameter 0.., pixel 0..)
  Vec4 value{};
  std::uint8_t writtenMask = 0;  // bit i: channel i written (select not masked)
};

// A vertex a geometry program emitted: the ring elements written for it (the
// copy program's input) and, after RunGeometry, the copy program's exports.
struct EmittedVertex {
  std::uint32_t stream = 0;
  bool cutAfter = false;  // a CUT (or EMIT_CUT) followed this vertex
  std::vector<ExportRecord> exports;
};

struct LaneResult {
  std::vector<ExportRecord> exports;  // in the order written; a later one overrides
  bool killed = false;
  std::vector<EmittedVertex> vertices;
  std::vector<Vec4> ring;  // the lane's geometry ring (ring writes land here)
  std::vector<Vec4> gprs;  // the 128 registers at the end of the run
  std::vector<std::uint8_t> written;  // per register: channel mask ever written or input

  // Last export of a kind and target, or null.
  const ExportRecord* FindExport(ExportKind kind, std::uint32_t arrayBase) const;
};

struct ExecResult {
  bool ok = false;
  std::string error;
  std::vector<LaneResult> lanes;
  std::uint64_t steps = 0;
};

// Runs a program over the environment's lanes.
ExecResult RunProgram(const ExecProgram& program, const ExecEnvironment& env);

// Runs a geometry program, then the environment's copy program once per
// emitted vertex of each lane (one copy lane per vertex, the lane's ring as
// resource 159), filling EmittedVertex::exports; steps add up over all runs.
ExecResult RunGeometry(const ExecProgram& program, const ExecEnvironment& env);

}  // namespace orv::vliwexec

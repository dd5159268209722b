#include "tests/differential/differential.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "analysis/chips/chip_table.h"
#include "gl/backend/vexan/vexan_helper.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "tests/differential/compiled_program.h"
#include "tests/differential/conditioning.h"
#include "tests/differential/stage_interface.h"
#include "tests/eval/op_semantics.h"
#include "tests/eval/procedural_texture.h"
#include "tests/vliwexec/vliw_executor.h"

namespace orv::differential {

namespace {

using Evaluator = SCL::testing::IlEvaluator;
using Vec4 = std::array<uint32_t, 4>;
using eval::OpClass;

// Rows of each constant buffer the code names: every row a relative read can
// reach gets data, the same on both sides.
constexpr uint32_t kConstantRows = 256;
// Instructions (IL) and steps (machine) a lane may take: a program that never
// ends is a failure of the run, not a hang.
constexpr size_t kIlSteps = 200000;
constexpr uint64_t kMachineSteps = 200000;
// Scratch memory per lane (16-byte elements) for indexed temporaries: more
// than any IL array the translation declares.
constexpr uint32_t kScratchElements = 4096;

// splitmix64: small, seedable, the same sequence on every host.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Floats in [-2, 2] on a grid of 1/64 (sums and products of a few such
  // values are exact, so an operation-order difference shows less often than
  // a real one), sometimes a zero or a one.
  uint32_t Float() {
    const uint64_t r = Next();
    if (r % 8 == 0) return eval::Bits((r >> 8) % 2 == 0 ? 0.0f : 1.0f);
    return eval::Bits(static_cast<float>(static_cast<int>((r >> 8) % 257) - 128) / 64.0f);
  }
  // Uniform words as the code reads them: a small integer 0-3 where it
  // reads an integer (indexes, counts, booleans: small, so most arrays are
  // indexed in range and loops counted by them end), a float where it reads
  // a float (a small integer there is a denormal, which the levels may flush
  // differently), and one or the other, one in two, where the code names no
  // fixed row (relative reads).
  uint32_t Uniform(std::optional<ConstantUse> use) {
    const uint64_t r = Next();
    const bool integer = use ? *use == ConstantUse::kInteger : r % 2 == 0;
    return integer ? static_cast<uint32_t>((r >> 8) % 4) : Float();
  }
  Vec4 FloatRow() { return {Float(), Float(), Float(), Float()}; }

 private:
  uint64_t state_;
};

std::string Hex(uint32_t w) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08X (%g)", w, static_cast<double>(eval::AsFloat(w)));
  return text;
}

std::string RowText(const Vec4& v) {
  return Hex(v[0]) + ", " + Hex(v[1]) + ", " + Hex(v[2]) + ", " + Hex(v[3]);
}

// The inputs of one round: per lane the IL input registers, and the constant
// buffers (shared by the lanes).
struct RoundInputs {
  std::array<std::map<uint32_t, Vec4>, kLanes> inputs;  // v# -> value
  std::map<uint32_t, std::vector<Vec4>> constants;      // cb# -> rows
  // gl_FragCoord as the IL reads it (vWinCoord), when the program does.
  std::array<std::optional<Vec4>, kLanes> windowPosition;
  // Fragment inputs' planes (a, b, c): v = a + b*x + c*y over the quad.
  std::map<uint32_t, std::array<Vec4, 3>> planes;
};

// Window positions: pixel centres of one quad somewhere in a 256 x 256
// window, a depth on the 1/64 grid, and a w whose reciprocal is exact (the
// machine receives the clip w and takes its reciprocal), the same over the
// quad so that every channel is affine there.
void MakeWindowPosition(Random& random, RoundInputs& in) {
  constexpr float kW[] = {1.0f, 2.0f, 0.5f, 4.0f, 0.25f};
  const float x = static_cast<float>(2 * (random.Next() % 127)) + 0.5f;
  const float y = static_cast<float>(2 * (random.Next() % 127)) + 0.5f;
  const float z = static_cast<float>(random.Next() % 33) / 64.0f, dz = static_cast<float>(random.Next() % 9) / 64.0f;
  const float w = kW[random.Next() % std::size(kW)];
  for (int lane = 0; lane < kLanes; ++lane) {
    const float dx = static_cast<float>(lane & 1), dy = static_cast<float>(lane >> 1);
    in.windowPosition[static_cast<size_t>(lane)] =
        Vec4{eval::Bits(x + dx), eval::Bits(y + dy), eval::Bits(z + dz * (dx + dy)), eval::Bits(w)};
  }
}

constexpr const char* kWindowPositionRegister = "vWinCoord";

constexpr uint32_t PerVertexNumber(uint32_t vertex, uint32_t reg) { return vertex << 16 | reg; }

// Fragment inputs are affine over the 2x2 quad: v = a + b*x + c*y at lane
// (x, y) = (lane & 1, lane >> 1), as interpolation gives them. Then a coarse
// derivative (the IL's: lane 1 - lane 0, lane 2 - lane 0 for every lane) and
// a fine one (the machine's: per row and column) are the same number. Vertex
// inputs are independent per lane.
RoundInputs MakeInputs(const IlInterface& il, bool quad, Random& random) {
  RoundInputs in;
  for (const IlRegisterDecl& d : il.inputs) {
    const Vec4 a = random.FloatRow(), b = random.FloatRow(), c = random.FloatRow();
    if (quad) in.planes[d.reg] = {a, b, c};
    for (int lane = 0; lane < kLanes; ++lane) {
      // A geometry lane's primitive: its own value per vertex, v[n][#] as
      // number (n << 16) + #.
      for (uint32_t n = 0; il.perVertexInputs && n < il.inputVertices; ++n)
        in.inputs[static_cast<size_t>(lane)][PerVertexNumber(n, d.reg)] = random.FloatRow();
      if (il.perVertexInputs) continue;
      // Vertex and instance indexes: small integers.
      if (d.usage == kUsageVertexId || d.usage == kUsageInstanceId) {
        const uint32_t index = static_cast<uint32_t>(random.Next() % 8);
        in.inputs[static_cast<size_t>(lane)][d.reg] = {index, index, index, index};
        continue;
      }
      Vec4 v = quad ? a : random.FloatRow();
      if (quad)
        for (size_t k = 0; k < 4; ++k)
          v[k] = eval::Bits(eval::AsFloat(a[k]) + eval::AsFloat(b[k]) * static_cast<float>(lane & 1) +
                            eval::AsFloat(c[k]) * static_cast<float>(lane >> 1));
      in.inputs[static_cast<size_t>(lane)][d.reg] = v;
    }
  }
  if (il.systemValues.count(kWindowPositionRegister) != 0) MakeWindowPosition(random, in);
  for (uint32_t cb : il.constantBuffers) {
    std::vector<Vec4>& rows = in.constants[cb];
    for (uint32_t r = 0; r < kConstantRows; ++r) {
      Vec4 row;
      for (uint32_t c = 0; c < 4; ++c) {
        const auto use = il.constantUses.find({cb, r, c});
        row[c] = random.Uniform(use == il.constantUses.end() ? std::nullopt : std::optional(use->second));
      }
      rows.push_back(row);
    }
  }
  return in;
}

std::string InputsText(const IlInterface& il, const RoundInputs& in) {
  std::ostringstream o;
  for (int lane = 0; lane < kLanes; ++lane)
    for (const auto& [reg, v] : in.inputs[static_cast<size_t>(lane)])
      o << "  lane " << lane << " v"
        << (il.perVertexInputs ? "[" + std::to_string(reg >> 16) + "][" + std::to_string(reg & 0xffffu) + "]"
                               : std::to_string(reg))
        << " = " << RowText(v) << "\n";
  for (int lane = 0; lane < kLanes; ++lane)
    if (const auto& p = in.windowPosition[static_cast<size_t>(lane)])
      o << "  lane " << lane << " vWinCoord0 = " << RowText(*p) << "\n";
  // Only the rows the IL names are printed: the rest is there for relative reads.
  for (const auto& [cb, rows] : in.constants) {
    const bool file = cb == kConstantFile;
    const std::string name = file ? "c" : "cb" + std::to_string(cb) + "[";
    for (uint32_t r = 0; r < rows.size(); ++r) {
      const std::string row = name + std::to_string(r) + (file ? "" : "]");
      const size_t at = il.text.find(file ? " " + row : row);
      const char next = at == std::string::npos || at + row.size() + 1 >= il.text.size() ? ' ' : il.text[at + row.size() + 1];
      if (at != std::string::npos && !(file && std::isdigit(static_cast<unsigned char>(next))))
        o << "  " << row << " = " << RowText(rows[r]) << "\n";
    }
  }
  if (!il.resources.empty()) o << "  textures: the procedural texture of each declared resource id\n";
  return o.str();
}

// ---- the comparison policy ----
struct ComparePolicy {
  bool exactOnly = true;  // the IL holds integer and logic operations only
  OpClass loosest = OpClass::Integer;
  std::string Describe() const {
    return exactOnly ? "bit-exact (integer and logic operations only)"
                     : "equal words, else within the bound of " + std::string(eval::ClassName(loosest));
  }
};

// Loosest: the class with the largest ulp bound (then absolute part).
ComparePolicy PolicyOf(const IlInterface& il) {
  ComparePolicy p;
  std::set<OpClass> classes = il.classes;
  // An opcode the table does not know is read as the loosest class of all.
  if (!il.unclassified.empty()) classes.insert(OpClass::Trigonometric);
  for (OpClass c : classes) {
    if (c == OpClass::Integer) continue;
    const eval::Bound b = eval::BoundOf(c), cur = eval::BoundOf(p.loosest);
    if (p.exactOnly || b.ulps > cur.ulps || (b.ulps == cur.ulps && b.absolute > cur.absolute)) p.loosest = c;
    p.exactOnly = false;
  }
  return p;
}

bool Agrees(const ComparePolicy& p, uint32_t il, uint32_t hw) {
  if (il == hw) return true;
  return !p.exactOnly && eval::WithinBound(p.loosest, il, hw);
}

// ---- the two sides ----
using OutputValues = std::map<uint32_t, std::pair<Vec4, uint32_t>>;  // o# -> value, written mask
// A vertex a geometry lane emitted, as the machine's copy program sees it: a
// cut ends the strip after the vertex before it.
struct EmittedOutputs {
  uint32_t stream = 0;
  bool cutAfter = false;
  OutputValues outputs;
};
struct LaneOutputs {
  OutputValues outputs;
  bool discarded = false;
  std::vector<EmittedOutputs> vertices;
};

// The IL evaluator over the round's lanes; "" or what it could not model.
// `alter`, when given, rounds the IL's results as another level may.
std::string RunIl(const CompiledProgram& program, const RoundInputs& in, const IlInterface& il,
                  std::array<LaneOutputs, kLanes>& out, std::string& strictFault, const AlterResult* alter = nullptr) {
  std::array<Evaluator, 4> lanes;
  for (size_t lane = 0; lane < kLanes; ++lane) {
    Evaluator& e = lanes[lane];
    e.strictReads = true;
    if (alter != nullptr) e.alterResult = *alter;
    // The texture state the check draws with (header): the fragment IL is the
    // unpatched one, so its compare is turned off here; vertex IL is patched.
    e.compareMode = program.kind != ProgramKind::kFragment;
    // The machine's gradients are per row and column: the IL's coarse
    // derivatives are held to those (which a coarse derivative may be).
    e.coarseAsFine = true;
    for (const auto& [reg, v] : in.inputs[lane]) e.SetInput(Evaluator::kInputType, reg, v);
    if (in.windowPosition[lane]) e.SetInput(Evaluator::kWinCoordType, 0, *in.windowPosition[lane]);
    for (const auto& [cb, rows] : in.constants)
      for (uint32_t r = 0; r < rows.size(); ++r) {
        if (cb == kConstantFile) e.SetInput(kConstantFileType, r, rows[r]);
        else e.SetConstant(cb, r, rows[r]);
      }
  }
  std::string error;
  bool ok = true;
  if (program.kind == ProgramKind::kFragment) {
    ok = Evaluator::RunQuad(lanes, program.il, &error, kIlSteps);
  } else {
    for (size_t lane = 0; lane < kLanes && ok; ++lane) {
      ok = lanes[lane].RunProgram(program.il, kIlSteps);
      if (!ok) error = lanes[lane].error;
    }
  }
  if (!ok) {
    // A read of a register nothing wrote is the program's fault, not the tool's.
    if (error.find("never written") != std::string::npos || error.find("unwritten") != std::string::npos) {
      strictFault = "IL reads a register nothing wrote: " + error;
      return "";
    }
    return "IL evaluator: " + error;
  }
  for (size_t lane = 0; lane < kLanes; ++lane) {
    out[lane].discarded = lanes[lane].discarded;
    for (const Evaluator::Emitted& e : lanes[lane].emits) {
      std::vector<EmittedOutputs>& vertices = out[lane].vertices;
      if (e.cut) {
        if (!vertices.empty()) vertices.back().cutAfter = true;
        continue;
      }
      EmittedOutputs v;
      v.stream = e.stream;
      for (const auto& [reg, value] : e.outputs) v.outputs[reg] = {value, e.masks.at(reg)};
      vertices.push_back(std::move(v));
    }
    for (const IlRegisterDecl& d : il.outputs) {
      const uint32_t mask = lanes[lane].WrittenMask(Evaluator::kOutputType, d.reg);
      if (mask != 0) out[lane].outputs[d.reg] = {lanes[lane].Reg(Evaluator::kOutputType, d.reg), mask};
    }
  }
  return "";
}

vliwexec::TextureDim ExecDim(eval::TexDim d) { return static_cast<vliwexec::TextureDim>(d); }
vliwexec::TextureFormat ExecFormat(eval::TexFormat f) { return static_cast<vliwexec::TextureFormat>(f); }

// Where each IL output leaves the machine code: an export kind and target,
// and for each IL component the exported channel holding it (8: none).
struct ExportSlot {
  vliwexec::ExportKind kind = vliwexec::ExportKind::Pixel;
  uint32_t target = 0;
  uint32_t channel[4] = {0, 1, 2, 3};
};

// Export targets of the hardware: pixel colour n, position 60, parameter n.
constexpr uint32_t kPositionTarget = 60;

// The export of each IL output, or "" with `error` naming what has no slot.
// Fragment: colour output o# leaves as pixel export # (the records hold no
// table of colour exports). Vertex: the position output leaves as position
// 0; the others as the parameter the record's export table names for their
// usage and index. An output without an entry is not compared: it is named
// in `unmapped`.
bool ExportSlots(const CompiledProgram& program, const IlInterface& il, std::map<uint32_t, ExportSlot>& slots,
                 std::vector<std::string>& unmapped, std::string& error) {
  // Clip-distance vectors leave as position exports after the misc vector
  // (point size, render-target or viewport index) when there is one, in the
  // order they are declared.
  bool misc = false;
  for (const IlRegisterDecl& d : il.outputs)
    misc = misc || d.usage == kUsagePointSize || d.usage == kUsageRenderTargetIndex || d.usage == kUsageViewportIndex;
  uint32_t distanceVectors = 0;
  const std::vector<RecordEntry> exports = program.kind == ProgramKind::kVertex     ? VertexExportEntries(program)
                                            : program.kind == ProgramKind::kGeometry ? GeometryExportEntries(program)
                                                                                     : std::vector<RecordEntry>{};
  for (const IlRegisterDecl& d : il.outputs) {
    ExportSlot s;
    if (program.kind == ProgramKind::kFragment) {
      if (d.usage != kUsageGeneric && d.usage != kUsageColor) {
        error = "fragment output o" + std::to_string(d.reg) + " of usage " + d.usageName + " has no modelled export";
        return false;
      }
      s.kind = vliwexec::ExportKind::Pixel;
      s.target = d.reg;
    } else if (d.usage == kUsagePosition) {
      s.kind = vliwexec::ExportKind::Position;
      s.target = kPositionTarget;
    } else if (d.usage == kUsagePointSize) {
      // The misc vector carries the point size in x.
      s.kind = vliwexec::ExportKind::Position;
      s.target = kPositionTarget + 1;
      s.channel[1] = s.channel[2] = s.channel[3] = 8;
    } else if (d.usage == kUsageClipDistance && distanceVectors < 2) {
      s.kind = vliwexec::ExportKind::Position;
      s.target = kPositionTarget + 1 + (misc ? 1 : 0) + distanceVectors++;
    } else {
      const RecordEntry* found = nullptr;
      for (const RecordEntry& e : exports)
        if (e.usage == d.usage && e.index == d.reg) found = &e;
      if (found == nullptr) {
        unmapped.push_back("o" + std::to_string(d.reg) + " (" + d.usageName + ")");
        continue;
      }
      s.kind = vliwexec::ExportKind::Parameter;
      s.target = found->reg;
      for (uint32_t c = 0; c < 4; ++c) s.channel[c] = found->componentMap[c];
    }
    slots[d.reg] = s;
  }
  return true;
}

// The last export of a kind and target, or null.
const vliwexec::ExportRecord* FindExport(const std::vector<vliwexec::ExportRecord>& exports, const ExportSlot& slot) {
  for (auto it = exports.rbegin(); it != exports.rend(); ++it)
    if (it->kind == slot.kind && it->arrayBase == slot.target) return &*it;
  return nullptr;
}

// An output channel of a round: lane, emitted vertex (0 outside geometry),
// output register, channel.
using ChannelKey = std::array<uint32_t, 4>;
// Ill-conditioned channels, each with how far the IL's own value moved when
// rounded as another level may (infinite: to or from NaN or an infinity), and
// lanes whose discard, emits or run changed.
struct Unsettled {
  std::map<ChannelKey, double> channels;
  std::set<uint32_t> lanes;
  bool Empty() const { return channels.empty() && lanes.empty(); }
  // A machine value within twice the distance the IL's own value moved
  // (a rounding crossing a step the other way moves as far).
  bool Covers(const ChannelKey& key, uint32_t il, uint32_t hw) const {
    const auto it = channels.find(key);
    if (it == channels.end()) return false;
    const double d = std::fabs(static_cast<double>(eval::AsFloat(il)) - static_cast<double>(eval::AsFloat(hw)));
    return d <= 2 * it->second;
  }
};

// The first written output channel the exports do not agree with, "" when
// all agree; `compared` counts the channels compared; `skip` names channels
// not compared (`at` is the lane and vertex).
std::string CompareOutputs(const ComparePolicy& policy, const std::map<uint32_t, ExportSlot>& slots,
                           const OutputValues& outputs, const std::vector<vliwexec::ExportRecord>& exports,
                           const std::string& where, int& compared, const Unsettled& skip = {},
                           std::array<uint32_t, 2> at = {}) {
  for (const auto& [reg, written] : outputs) {
    if (slots.count(reg) == 0) continue;
    const ExportSlot& slot = slots.at(reg);
    const vliwexec::ExportRecord* e = FindExport(exports, slot);
    for (uint32_t c = 0; c < 4; ++c) {
      if (((written.second >> c) & 1u) == 0) continue;
      const uint32_t ch = slot.channel[c];
      const std::string name = where + ", o" + std::to_string(reg) + "." + "xyzw"[c];
      if (e == nullptr || ch >= 4 || ((e->writtenMask >> ch) & 1u) == 0)
        return name + ": IL writes " + Hex(written.first[c]) + ", the machine code exports nothing there";
      const uint32_t il = written.first[c], hw = e->value[ch];
      if (!Agrees(policy, il, hw) && !skip.Covers({at[0], at[1], reg, c}, il, hw))
        return name + ": IL " + Hex(written.first[c]) + ", machine code " + Hex(e->value[ch]) +
               " (policy: " + policy.Describe() + ")";
      ++compared;
    }
  }
  return "";
}

// Vexan's barycentric inputs, in the registers before the input entries'
// ones: the record's export-format word names the kinds present (the set
// bit of each), and kinds take registers in order, two to a register (x, y
// then z, w), kind 6 (three channels) one of its own. The barycentrics of
// lane (x, y) of the quad are (x, y), the perspective form's divisor 1 (w is
// 1 over the quad as far as interpolation goes: the inputs are affine).
constexpr uint32_t kVexanExportFormatByte = 4 * 392;
constexpr uint32_t kBarycentricBit[7] = {8, 0, 4, 24, 16, 20, 12};

void VexanBarycentrics(const CompiledProgram& program, vliwexec::ExecEnvironment& env) {
  const uint32_t format = ReadHeaderWord(program.header, kVexanExportFormatByte);
  std::map<uint32_t, Vec4> registers;
  int32_t reg = -1;
  bool pairOpen = false;
  for (uint32_t kind = 0; kind < 7; ++kind) {
    if (!((format >> kBarycentricBit[kind]) & 1u)) continue;
    const bool shares = pairOpen && kind != 6;
    if (!shares) ++reg;
    pairOpen = !shares && kind != 6;
    const uint32_t at = shares ? 2 : 0;
    for (size_t lane = 0; lane < kLanes; ++lane) {
      Vec4& v = registers[static_cast<uint32_t>(reg) * kLanes + static_cast<uint32_t>(lane)];
      v[at] = eval::Bits(static_cast<float>(lane & 1));
      v[at + 1] = eval::Bits(static_cast<float>(lane >> 1));
      if (kind == 6) v[2] = eval::Bits(1.0f);
    }
  }
  for (const auto& [key, value] : registers) {
    const uint32_t r = key / kLanes, lane = key % kLanes;
    vliwexec::LaneGpr gpr{r, value};
    auto& inputs = env.laneInputs[lane];
    // A register the entries fed already keeps their channels.
    const auto fed = std::find_if(inputs.begin(), inputs.end(), [&](const vliwexec::LaneGpr& g) { return g.gpr == r; });
    if (fed == inputs.end()) inputs.push_back(gpr);
  }
}

// The lane registers of the machine side: fragment inputs through the
// record's input entries; the vertex record lists no input registers, so
// vertex inputs follow the fetch shader's convention: the k-th declared
// attribute in R(k+1), the vertex and instance indexes in R0.
void MachineInputs(const CompiledProgram& program, const IlInterface& il, const RoundInputs& in,
                   vliwexec::ExecEnvironment& env) {
  env.laneInputs.assign(kLanes, {});
  if (program.kind == ProgramKind::kGeometry) {
    // The hardware leaves each input vertex's ring offset in R0.x, R0.y,
    // R0.w, R1.x, R1.y, R1.z (vertices 0-5), counted in dwords: the ring's
    // fetch stride is one dword, so a run-time register index adds 4 x # to
    // the offset while a constant one sits in the fetch's byte offset
    // (16 x #). Lane l's vertex n is element l x N + n of fetch buffer 0.
    constexpr uint32_t kOffsetRegister[6] = {0, 0, 0, 1, 1, 1}, kOffsetChannel[6] = {0, 1, 3, 0, 1, 2};
    uint32_t highest = 0;
    for (const IlRegisterDecl& d : il.inputs) highest = std::max(highest, d.reg);
    vliwexec::ExecBuffer& ring = env.buffers[0];
    ring.stride = 4;
    const uint32_t n = il.inputVertices;
    ring.words.assign(size_t{kLanes} * n * (highest + 1) * 4, 0);
    for (uint32_t lane = 0; lane < kLanes; ++lane) {
      vliwexec::LaneGpr offsets[2] = {{0, {}}, {1, {}}};
      for (uint32_t v = 0; v < n; ++v) {
        const uint32_t element = lane * n + v;
        offsets[kOffsetRegister[v]].value[kOffsetChannel[v]] = element * (highest + 1) * 4;
        for (const IlRegisterDecl& d : il.inputs) {
          const Vec4& value = in.inputs[lane].at(PerVertexNumber(v, d.reg));
          std::copy(value.begin(), value.end(), ring.words.begin() + (element * (highest + 1) + d.reg) * 4);
        }
      }
      env.laneInputs[lane].push_back(offsets[0]);
      if (n > 3) env.laneInputs[lane].push_back(offsets[1]);
    }
    return;
  }
  if (program.kind == ProgramKind::kVertex) {
    // R0 holds the vertex index (x) and the instance index (w); each
    // attribute sits where the record's declared-input table placed its load
    // (an input only dead code read has none), or, when the table is empty,
    // in R1 on, in the order they are declared.
    env.fetchShaderNoOp = true;
    const std::vector<RecordEntry> placed = VertexInputEntries(program);
    for (size_t lane = 0; lane < kLanes; ++lane) {
      vliwexec::LaneGpr system{0, {}};
      uint32_t next = 1;
      for (const IlRegisterDecl& d : il.inputs) {
        const Vec4& v = in.inputs[lane].at(d.reg);
        if (d.usage == kUsageVertexId || d.usage == kUsageInstanceId) {
          system.value[d.usage == kUsageVertexId ? 0 : 3] = v[0];
        } else if (placed.empty()) {
          env.laneInputs[lane].push_back({next++, v});
        } else {
          for (const RecordEntry& e : placed)
            if (e.index == d.reg && e.reg != 0) env.laneInputs[lane].push_back({e.reg, v});
        }
      }
      env.laneInputs[lane].push_back(system);
    }
    return;
  }
  const std::vector<RecordEntry> entries = FragmentInputEntries(program);
  // Entries may share a register (Vexan's system-value vector): each fills
  // its own channels.
  const auto feed = [&](const RecordEntry& entry, size_t lane, const Vec4& v) {
    std::vector<vliwexec::LaneGpr>& inputs = env.laneInputs[lane];
    auto gpr = std::find_if(inputs.begin(), inputs.end(), [&](const vliwexec::LaneGpr& g) { return g.gpr == entry.reg; });
    for (uint32_t c = 0; c < 4; ++c) {
      if (entry.componentMap[c] >= 4) continue;
      if (gpr == inputs.end()) gpr = inputs.insert(inputs.end(), vliwexec::LaneGpr{entry.reg, {}});
      gpr->value[entry.componentMap[c]] = v[c];
    }
  };
  // The entries follow the declarations, the window position (dclpi) among
  // them, and only inputs the code reads have one; the machine receives the
  // clip w, the IL its reciprocal. The window position's entry carries the
  // usage and index of generic 0, and either may have none when the compile
  // removed the code reading it: of the readings whose declarations give the
  // entries' sequence, one with a single generic-0 entry standing for either
  // is settled by its interpolation bit (set for the position).
  // Vexan records the front face as channel x of the chip's own system-value
  // vector, declared after the program's inputs: its entry stands last, again
  // as generic 0 with the interpolation bit set. It is taken as read only when
  // no reading without it explains the entries. The sample coverage is
  // channel z of that vector: its entry follows, as coverage 0 with the
  // interpolation bit set, and takes the coverage from the IL's channel x.
  constexpr size_t kPosition = SIZE_MAX;
  const bool vexan = UsesVexanRecords(program.chipId);
  const auto isVexanFace = [&](size_t k) { return vexan && k != kPosition && il.inputs[k].usage == kUsageFrontFace; };
  const auto isVexanCoverage = [&](size_t k) {
    return vexan && k != kPosition && il.inputs[k].usage == kUsageSampleCoverage;
  };
  const auto isVexanSystem = [&](size_t k) { return isVexanFace(k) || isVexanCoverage(k); };
  using Owners = std::optional<std::vector<size_t>>;  // the declaration of each entry
  std::vector<size_t> order;  // declarations in order, kPosition for dclpi
  for (size_t k = 0; k <= il.inputs.size(); ++k) {
    if (static_cast<int>(k) == il.windowPositionAt && in.windowPosition[0]) order.push_back(kPosition);
    if (k < il.inputs.size() && !isVexanSystem(k)) order.push_back(k);
  }
  for (const bool face : {true, false})
    for (size_t k = 0; k < il.inputs.size(); ++k)
      if (face ? isVexanFace(k) : isVexanCoverage(k)) order.push_back(k);
  const auto isGenericZero = [](uint32_t usage, uint32_t index) { return usage == kUsageGeneric && index == 0; };
  const auto keyed = [&](size_t k, const RecordEntry& e) {
    if (k == kPosition) return isGenericZero(e.usage, e.index);
    if (isVexanFace(k)) return isGenericZero(e.usage, e.index) && (e.modeBits & kEntryModeNotCentre) != 0;
    if (isVexanCoverage(k)) return e.usage == kUsageSampleCoverage && e.index == 0 && (e.modeBits & kEntryModeNotCentre);
    return e.usage == il.inputs[k].usage && e.index == il.inputs[k].reg;
  };
  const auto owners = [&](bool positionRead, bool genericZeroRead, bool faceRead) {
    std::vector<size_t> taken;
    for (size_t k : order) {
      const bool genericZero = k != kPosition && isGenericZero(il.inputs[k].usage, il.inputs[k].reg);
      const bool read = k == kPosition   ? positionRead
                        : isVexanFace(k) ? faceRead
                        : genericZero    ? genericZeroRead
                                         : std::any_of(entries.begin(), entries.end(),
                                                       [&](const RecordEntry& e) { return keyed(k, e); });
      if (read) taken.push_back(k);
    }
    // An input whose channels went to separate groups owns consecutive
    // entries, each delivering components the others do not.
    const auto components = [](const RecordEntry& e) {
      uint32_t mask = 0;
      for (uint32_t c = 0; c < 4; ++c)
        if (e.componentMap[c] < 4) mask |= 1u << c;
      return mask;
    };
    std::vector<size_t> owner;
    for (size_t t = 0; t < taken.size(); ++t) {
      if (owner.size() >= entries.size() || !keyed(taken[t], entries[owner.size()]))
        return Owners{};
      uint32_t delivered = 0;
      do {
        delivered |= components(entries[owner.size()]);
        owner.push_back(taken[t]);
      } while (owner.size() < entries.size() && keyed(taken[t], entries[owner.size()]) &&
               (components(entries[owner.size()]) & delivered) == 0 &&
               !(t + 1 < taken.size() && keyed(taken[t + 1], entries[owner.size()])));
    }
    if (owner.size() != entries.size()) return Owners{};
    return Owners{owner};
  };
  const auto settle = [&](bool faceRead) {
    Owners taken = owners(true, true, faceRead);
    if (taken) return taken;
    Owners position = owners(true, false, faceRead), generic = owners(false, true, faceRead);
    if (position && generic) {
      const auto e = std::find(position->begin(), position->end(), kPosition) - position->begin();
      if (!(entries[static_cast<size_t>(e)].modeBits & kEntryModeNotCentre)) position.reset();
    }
    return position ? position : generic ? generic : owners(false, false, faceRead);
  };
  Owners taken = settle(false);
  if (!taken && vexan) taken = settle(true);
  if (!taken) return;  // entries no reading explains: nothing fed, the run shows it
  for (size_t e = 0; e < entries.size(); ++e)
    for (size_t lane = 0; lane < kLanes; ++lane) {
      if ((*taken)[e] != kPosition) {
        Vec4 v = in.inputs[lane].at(il.inputs[(*taken)[e]].reg);
        if (isVexanCoverage((*taken)[e])) v.fill(v[0]);
        feed(entries[e], lane, v);
        continue;
      }
      Vec4 p = *in.windowPosition[lane];
      p[3] = eval::Bits(1.0f / eval::AsFloat(p[3]));
      feed(entries[e], lane, p);
    }
  if (!UsesVexanRecords(program.chipId)) return;
  // Vexan interpolates in the code too: parameter # is the input whose
  // entry names register #, its planes the ones the inputs were made from.
  for (size_t e = 0; e < entries.size(); ++e) {
    if ((*taken)[e] == kPosition || isVexanSystem((*taken)[e])) continue;
    const auto plane = in.planes.find(il.inputs[(*taken)[e]].reg);
    if (plane == in.planes.end()) continue;
    std::array<Vec4, 3>& param = env.params[entries[e].reg];
    for (size_t k = 0; k < 3; ++k)
      for (uint32_t c = 0; c < 4; ++c)
        if (entries[e].componentMap[c] < 4) param[k][entries[e].componentMap[c]] = plane->second[k][c];
  }
  VexanBarycentrics(program, env);
}

struct MachineRun {
  std::string toolError;    // what the executor could not model
  std::string strictFault;  // a read of a register nothing wrote (the run then repeated without the check)
  vliwexec::ExecResult result;
};

// Driver constants the back end's patches read from the constant file: the
// container's state-bound records (container kind 1) name each by its key,
// 128 + 8 x the constant's kind, and its location. The check supplies the
// y direction that vertical derivatives are scaled by (kind 24): +1, since
// the executor's quad rows run the way the IL evaluator's do (no flip).
constexpr uint32_t kStateBoundRecord = 1, kDerivativeDirectionKey = 128 + 8 * 24;
// The window-position bias (x + b.x, y x b.z + b.y), plain and for a flipped
// origin: the identity, so the machine's gl_FragCoord is the position fed.
constexpr uint32_t kWindowBiasKeys[] = {128 + 8 * 21, 128 + 8 * 22};

// Where the machine reads the constant file: chips 41-51 load it from the
// buffer the back end names for their literals, older ones have a file.
std::vector<Vec4>& ConstantFile(const CompiledProgram& program, vliwexec::ExecEnvironment& env) {
  if (!UsesVexanRecords(program.chipId)) return env.constants;
  return env.constantBuffers[static_cast<uint32_t>(backend::vexan::kLiteralBufferId)];
}

void DriverConstants(const CompiledProgram& program, vliwexec::ExecEnvironment& env) {
  const uint32_t one = eval::Bits(1.0f);
  std::vector<Vec4>& file = ConstantFile(program, env);
  for (const std::array<uint32_t, 7>& r : program.constants) {
    if (r[0] != kStateBoundRecord || r[2] >= 256) continue;
    const bool bias = std::find(std::begin(kWindowBiasKeys), std::end(kWindowBiasKeys), r[1]) != std::end(kWindowBiasKeys);
    if (r[1] != kDerivativeDirectionKey && !bias) continue;
    if (file.size() <= r[2]) file.resize(r[2] + 1);
    file[r[2]] = bias ? Vec4{0, 0, one, 0} : Vec4{one, one, one, one};
  }
}

// The literals of chips that keep them with the constant file in a constant
// buffer: the container's literal records (container kind 0) give each row,
// as the product's client loads them.
constexpr uint32_t kLiteralRecord = 0;
constexpr uint32_t kLiteralRows = 4096;  // a constant buffer's rows

void LiteralBuffer(const CompiledProgram& program, vliwexec::ExecEnvironment& env) {
  if (!UsesVexanRecords(program.chipId)) return;
  std::vector<Vec4>& rows = ConstantFile(program, env);
  for (const std::array<uint32_t, 7>& r : program.constants) {
    if (r[0] != kLiteralRecord || r[2] >= kLiteralRows) continue;
    if (rows.size() <= r[2]) rows.resize(r[2] + 1);
    rows[r[2]] = {r[3], r[4], r[5], r[6]};
  }
}

// The integer constants the machine's loop-start words name: the container's
// literal loop records (container kind 2) give each register's trip count,
// first index and index step, as the product writes them (float words).
constexpr uint32_t kLiteralLoopRecord = 2;

int32_t LoopConstantComponent(uint32_t word) {
  const float f = eval::AsFloat(word);
  // Out of range or NaN: no count the hardware could hold.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return 0;
  return static_cast<int32_t>(f);
}

void LoopConstants(const CompiledProgram& program, vliwexec::ExecEnvironment& env) {
  for (const std::array<uint32_t, 7>& r : program.loopConstants) {
    if (r[0] != kLiteralLoopRecord || r[2] >= env.intConstants.size()) continue;
    for (size_t c = 0; c < 4; ++c) env.intConstants[r[2]][c] = LoopConstantComponent(r[3 + c]);
  }
}

// A buffer texture reaches the machine code as a fetch buffer: the shared
// procedural texture's texels, one 16-byte element each, 32_32_32_32 in the
// resource's number format.
vliwexec::ExecBuffer BufferTexture(const IlResourceDecl& r) {
  vliwexec::ExecBuffer b;
  const uint32_t width = eval::TextureSize(r.id, eval::TexDim::Buffer).width;
  for (uint32_t i = 0; i < width; ++i) {
    const int32_t at[4] = {static_cast<int32_t>(i), 0, 0, 0};
    const eval::Word4 t = eval::Texel(r.id, eval::TexDim::Buffer, at, 0, r.format);
    b.words.insert(b.words.end(), t.begin(), t.end());
  }
  b.dataFormat = r.format == eval::TexFormat::Float ? 35 : 34;
  b.numFormat = r.format == eval::TexFormat::Float ? 2 : 1;
  b.formatSigned = r.format == eval::TexFormat::Int;
  return b;
}

MachineRun RunMachine(const CompiledProgram& program, const IlInterface& il, const RoundInputs& in) {
  MachineRun run;
  vliwexec::ExecEnvironment env;
  MachineInputs(program, il, in, env);
  for (const auto& [cb, rows] : in.constants) (cb == kConstantFile ? ConstantFile(program, env) : env.constantBuffers[cb]) = rows;
  DriverConstants(program, env);
  LoopConstants(program, env);
  LiteralBuffer(program, env);
  for (const IlResourceDecl& r : il.resources) {
    env.textures[r.id] = {ExecDim(r.dim), ExecFormat(r.format)};
    if (r.dim == eval::TexDim::Buffer) env.buffers[r.id] = BufferTexture(r);
  }
  env.strict = true;
  env.stepBudget = kMachineSteps;
  env.scratchElements = kScratchElements;
  vliwexec::ExecProgram exec;
  exec.target = ChipToDisasmTarget(static_cast<uint32_t>(program.chipId));
  exec.code = program.code.data();
  exec.size = static_cast<uint32_t>(program.code.size());
  exec.stage = program.kind == ProgramKind::kFragment ? vliw::kStagePixel : vliw::kStageVertex;
  if (program.kind == ProgramKind::kGeometry) {
    exec.stage = vliw::kStageGeometry;
    env.copyProgram = exec;
    env.copyProgram.code = program.copyCode.data();
    env.copyProgram.size = static_cast<uint32_t>(program.copyCode.size());
    env.copyProgram.stage = vliw::kStageVertex;
  }
  const auto runOnce = [&] {
    return program.kind == ProgramKind::kGeometry ? vliwexec::RunGeometry(exec, env) : vliwexec::RunProgram(exec, env);
  };
  run.result = runOnce();
  if (!run.result.ok && (run.result.error.find("unwritten") != std::string::npos ||
                         run.result.error.find("never written") != std::string::npos)) {
    // Such a read matters only where it reaches an output (the compiler
    // leaves dead moves of unwritten registers): noted, and the run repeated
    // without the check so that the outputs decide.
    run.strictFault = "machine code reads a register nothing wrote: " + run.result.error;
    env.strict = false;
    run.result = runOnce();
  }
  if (!run.result.ok) run.toolError = "VLIW executor: " + run.result.error;
  return run;
}

// Input sets drawn per round at most before the check gives up on the rest.
constexpr int kAttemptsPerRound = 16;

// A strict read of a constant-buffer or constant-file row nothing supplied:
// the program indexed a uniform array out of range with the drawn inputs.
bool IsOutOfRangeConstantRead(const std::string& strictFault) {
  return strictFault.find("read of cb") != std::string::npos ||
         strictFault.find("read of type" + std::to_string(kConstantFileType) + "_") != std::string::npos;
}

// A strict read of an element past an indexed temporary's declared size: a
// uniform int indexed a const or local array out of range (no defined result).
bool IsOutOfRangeArrayRead(const IlInterface& il, const std::string& strictFault) {
  const size_t at = strictFault.find("read of x");
  if (at == std::string::npos) return false;
  unsigned array = 0, element = 0;
  if (std::sscanf(strictFault.c_str() + at, "read of x%u[%u]", &array, &element) != 2) return false;
  // The evaluator numbers element k of x# as (# << 16) + k, so an index of
  // 2^16 or more names an array nobody declared.
  const std::string decl = "dcl_indexed_temp_array x" + std::to_string(array) + "[";
  const size_t d = il.text.find(decl);
  if (d == std::string::npos) return true;
  unsigned size = 0;
  return std::sscanf(il.text.c_str() + d + decl.size(), "%u", &size) == 1 && element >= size;
}

// The IL run over the step budget: a uniform int that counts a loop was drawn
// as a float word (about 10^9 turns), so the input set is drawn again.
bool IsOverStepBudget(const std::string& ilError) { return ilError.find("too many steps") != std::string::npos; }

std::string Report(const std::string& source, const CompiledProgram& program, const IlInterface& il,
                   const RoundInputs& in, const std::string& what) {
  std::ostringstream o;
  o << "differential check, chip " << program.chipId << ", kind " << static_cast<int>(program.kind) << ": " << what
    << "\n--- program ---\n"
    << source << "\n--- inputs ---\n"
    << InputsText(il, in) << "--- IL ---\n"
    << il.text;
  return o.str();
}

// The first difference of a round between the IL's outputs and the
// machine's, "" when they agree; `skip` leaves channels and lanes out.
std::string CompareRound(const ComparePolicy& policy, const std::map<uint32_t, ExportSlot>& slots, ProgramKind kind,
                         const std::array<LaneOutputs, kLanes>& ilOut, const vliwexec::ExecResult& machine,
                         const Unsettled& skip, int& compared) {
  for (uint32_t lane = 0; lane < kLanes; ++lane) {
    if (skip.lanes.count(lane) != 0) continue;
    const vliwexec::LaneResult& hw = machine.lanes[lane];
    const LaneOutputs& ref = ilOut[lane];
    const std::string where = "lane " + std::to_string(lane);
    if (ref.discarded != hw.killed)
      return where + ": IL " + (ref.discarded ? "discards" : "keeps") + " the pixel, machine code " +
             (hw.killed ? "kills" : "keeps") + " it";
    if (ref.discarded) continue;
    if (kind != ProgramKind::kGeometry) {
      const std::string what = CompareOutputs(policy, slots, ref.outputs, hw.exports, where, compared, skip, {lane, 0});
      if (!what.empty()) return what;
      continue;
    }
    if (ref.vertices.size() != hw.vertices.size())
      return where + ": IL emits " + std::to_string(ref.vertices.size()) + " vertices, machine code " +
             std::to_string(hw.vertices.size());
    for (uint32_t v = 0; v < ref.vertices.size(); ++v) {
      const EmittedOutputs& a = ref.vertices[v];
      const vliwexec::EmittedVertex& b = hw.vertices[v];
      const std::string at = where + ", vertex " + std::to_string(v);
      // The program's end ends the last strip: a cut there changes nothing.
      const bool last = v + 1 == ref.vertices.size();
      if (a.stream != b.stream || (!last && a.cutAfter != b.cutAfter))
        return at + ": IL emits it on stream " + std::to_string(a.stream) + (a.cutAfter ? " with" : " without") +
               " a cut after, machine code on stream " + std::to_string(b.stream) + (b.cutAfter ? " with" : " without") +
               " one";
      const std::string what = CompareOutputs(policy, slots, a.outputs, b.exports, at, compared, skip, {lane, v});
      if (!what.empty()) return what;
    }
  }
  return "";
}

// Rounding passes of the IL per difference: every result up, every result
// down, mixed signs twice, and the results in turn both ways.
constexpr RoundingDirection kRoundingPasses[] = {RoundingDirection::kUp,          RoundingDirection::kDown,
                                                 RoundingDirection::kMixed,       RoundingDirection::kMixed,
                                                 RoundingDirection::kAlternateUp, RoundingDirection::kAlternateDown};

// Marks in `u` the channels of `moved` that leave the bound of `base`.
void NoteMoved(const ComparePolicy& policy, const OutputValues& base, const OutputValues& moved, uint32_t lane,
               uint32_t vertex, Unsettled& u) {
  for (const auto& [reg, written] : base)
    for (uint32_t c = 0; c < 4; ++c) {
      if (((written.second >> c) & 1u) == 0) continue;
      const auto m = moved.find(reg);
      if (m == moved.end() || ((m->second.second >> c) & 1u) == 0) {
        u.lanes.insert(lane);
        continue;
      }
      const uint32_t a = written.first[c], b = m->second.first[c];
      if (Agrees(policy, a, b)) continue;
      const double fa = eval::AsFloat(a), fb = eval::AsFloat(b);
      const double d = std::isfinite(fa) && std::isfinite(fb) ? std::fabs(fa - fb) : INFINITY;
      double& spread = u.channels[{lane, vertex, reg, c}];
      spread = std::max(spread, d);
    }
}

// The output channels (and lanes) of a round whose IL result leaves the
// comparison's bound when the IL's results are rounded within their classes'
// bounds (conditioning.h): a lane whose discard, emits or run change, a
// channel whose value moves past the bound.
Unsettled FindUnsettled(const CompiledProgram& program, const RoundInputs& in, const IlInterface& il,
                        const ComparePolicy& policy, const std::array<LaneOutputs, kLanes>& base, uint64_t seed) {
  Unsettled u;
  if (policy.exactOnly) return u;  // integer and logic results round nowhere
  for (RoundingDirection direction : kRoundingPasses) {
    const AlterResult alter = RoundingWithinBounds(direction, seed++);
    std::array<LaneOutputs, kLanes> moved;
    std::string strict;
    if (!RunIl(program, in, il, moved, strict, &alter).empty() || !strict.empty()) {
      // A rounding moved an index or a loop count: nothing of the round holds.
      for (uint32_t lane = 0; lane < kLanes; ++lane) u.lanes.insert(lane);
      return u;
    }
    for (uint32_t lane = 0; lane < kLanes; ++lane) {
      const LaneOutputs& a = base[lane];
      const LaneOutputs& b = moved[lane];
      bool same = a.discarded == b.discarded && a.vertices.size() == b.vertices.size();
      for (size_t v = 0; same && v < a.vertices.size(); ++v)
        same = a.vertices[v].stream == b.vertices[v].stream && a.vertices[v].cutAfter == b.vertices[v].cutAfter;
      if (!same) {
        u.lanes.insert(lane);
        continue;
      }
      NoteMoved(policy, a.outputs, b.outputs, lane, 0, u);
      for (uint32_t v = 0; v < a.vertices.size(); ++v) NoteMoved(policy, a.vertices[v].outputs, b.vertices[v].outputs, lane, v, u);
    }
  }
  return u;
}

}  // namespace

const char* OutcomeName(Outcome o) {
  static constexpr const char* kNames[] = {"agreed", "refused", "differs", "tool failure"};
  return kNames[static_cast<int>(o)];
}

DifferentialResult RunDifferential(const std::string& source, int kind, int chipId, uint64_t seed, int rounds) {
  DifferentialResult result;
  if (kind < 1 || kind > 3) {
    result.report = "kind " + std::to_string(kind) + " is not a GLSL kind (1 vertex, 2 fragment, 3 geometry)";
    return result;
  }
  const CompileAnswer compiled = CompileProgram(source, static_cast<ProgramKind>(kind), chipId);
  if (compiled.outcome == CompileOutcome::kRefused) {
    result.outcome = Outcome::kRefused;
    result.report = compiled.message;
    return result;
  }
  if (compiled.outcome == CompileOutcome::kBroken) {
    result.report = "compiled container: " + compiled.message;
    return result;
  }
  return CheckCompiled(source, compiled.program, seed, rounds);
}

DifferentialResult CheckCompiled(const std::string& source, const CompiledProgram& program, uint64_t seed,
                                 int rounds) {
  DifferentialResult result;
  IlInterface il;
  std::string error;
  if (!ReadIlInterface(program.il, il, error)) {
    result.report = error;
    return result;
  }
  if (program.kind == ProgramKind::kGeometry && il.inputVertices == 0) {
    result.report = "geometry input primitive \"" + il.inputPrimitive + "\": the check does not feed it";
    return result;
  }
  for (const std::string& sv : il.systemValues)
    if (sv != kWindowPositionRegister || program.kind != ProgramKind::kFragment) {
      result.report = "system value " + sv + ": no record says where the machine code finds it";
      return result;
    }
  std::map<uint32_t, ExportSlot> slots;
  std::vector<std::string> unmapped;
  if (!ExportSlots(program, il, slots, unmapped, error)) {
    result.report = error;
    return result;
  }
  const ComparePolicy policy = PolicyOf(il);

  Random random(seed);
  std::string illConditioned;  // the report of the first ill-conditioned round
  // An input set that indexes an array out of range, or that makes the IL run
  // over its step budget, has no defined result: it is drawn again, a
  // bounded number of times.
  for (int attempt = 0; result.roundsRun < rounds && attempt < kAttemptsPerRound * rounds; ++attempt) {
    const RoundInputs in = MakeInputs(il, program.kind == ProgramKind::kFragment, random);
    std::array<LaneOutputs, kLanes> ilOut;
    std::string ilStrict;
    const std::string ilError = RunIl(program, in, il, ilOut, ilStrict);
    if (IsOutOfRangeConstantRead(ilStrict) || IsOutOfRangeArrayRead(il, ilStrict) || IsOverStepBudget(ilError)) {
      ++result.undefinedRounds;
      continue;
    }
    if (!ilError.empty()) {
      result.outcome = Outcome::kToolFailure;
      result.report = Report(source, program, il, in, ilError);
      return result;
    }
    const MachineRun machine = RunMachine(program, il, in);
    if (!machine.toolError.empty()) {
      result.outcome = Outcome::kToolFailure;
      result.report = Report(source, program, il, in, machine.toolError);
      return result;
    }
    if (!ilStrict.empty()) {
      result.outcome = Outcome::kDiffers;
      result.report = Report(source, program, il, in, ilStrict);
      return result;
    }
    if (!machine.strictFault.empty() && result.unwrittenReads.empty()) result.unwrittenReads = machine.strictFault;
    int compared = 0;
    std::string what = CompareRound(policy, slots, program.kind, ilOut, machine.result, {}, compared);
    if (!what.empty()) {
      // A difference where the IL's own result moves past the bound when
      // rounded as another level may is no fault: those inputs are drawn again.
      const Unsettled unsettled = FindUnsettled(program, in, il, policy, ilOut, random.Next());
      if (!unsettled.Empty()) {
        compared = 0;
        const std::string rest = CompareRound(policy, slots, program.kind, ilOut, machine.result, unsettled, compared);
        if (rest.empty()) {
          if (++result.illConditionedRounds == 1) illConditioned = Report(source, program, il, in, what);
          continue;
        }
        what = rest;
      }
      if (!machine.strictFault.empty()) what += "\n(" + machine.strictFault + ")";
      result.outcome = Outcome::kDiffers;
      result.report = Report(source, program, il, in, what);
      return result;
    }
    ++result.roundsRun;
    result.channelsCompared += compared;
  }
  if (result.roundsRun == 0 && result.illConditionedRounds != 0) {
    // Never an ill-conditioned program's way around the check: with no input
    // set left to compare, its first difference stands.
    result.outcome = Outcome::kDiffers;
    result.report = illConditioned + "\n(every input set drawn was ill-conditioned: " +
                    std::to_string(result.illConditionedRounds) + " of them)";
    return result;
  }
  if (result.roundsRun == 0) {
    result.report = "no input set drawn had a defined result (" + std::to_string(result.undefinedRounds) +
                    " indexed an array out of range or ran over the step budget)";
    return result;
  }
  result.outcome = Outcome::kAgreed;
  for (const std::string& u : unmapped)
    result.notCompared += (result.notCompared.empty() ? "" : ", ") + u;
  return result;
}

}  // namespace orv::differential

#include "tests/differential/differential.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <sstream>

#include "analysis/chips/chip_table.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "tests/differential/compiled_program.h"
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
  // Uniform words: floats, and one in two a small integer 0-3 (indexes,
  // counts, booleans: small, so most arrays are indexed in range and loops
  // counted by them end). Interpolants and attributes get floats only: a
  // small integer reads as a denormal float, which the levels may flush
  // differently.
  uint32_t Uniform() {
    const uint64_t r = Next();
    return r % 2 == 0 ? static_cast<uint32_t>((r >> 8) % 4) : Float();
  }
  Vec4 FloatRow() { return {Float(), Float(), Float(), Float()}; }
  Vec4 UniformRow() { return {Uniform(), Uniform(), Uniform(), Uniform()}; }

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
};

// Fragment inputs are affine over the 2x2 quad: v = a + b*x + c*y at lane
// (x, y) = (lane & 1, lane >> 1), as interpolation gives them. Then a coarse
// derivative (the IL's: lane 1 - lane 0, lane 2 - lane 0 for every lane) and
// a fine one (the machine's: per row and column) are the same number. Vertex
// inputs are independent per lane.
RoundInputs MakeInputs(const IlInterface& il, bool quad, Random& random) {
  RoundInputs in;
  for (const IlRegisterDecl& d : il.inputs) {
    const Vec4 a = random.FloatRow(), b = random.FloatRow(), c = random.FloatRow();
    for (int lane = 0; lane < kLanes; ++lane) {
      Vec4 v = quad ? a : random.FloatRow();
      if (quad)
        for (size_t k = 0; k < 4; ++k)
          v[k] = eval::Bits(eval::AsFloat(a[k]) + eval::AsFloat(b[k]) * static_cast<float>(lane & 1) +
                            eval::AsFloat(c[k]) * static_cast<float>(lane >> 1));
      in.inputs[static_cast<size_t>(lane)][d.reg] = v;
    }
  }
  for (uint32_t cb : il.constantBuffers) {
    std::vector<Vec4>& rows = in.constants[cb];
    for (uint32_t r = 0; r < kConstantRows; ++r) rows.push_back(random.UniformRow());
  }
  return in;
}

std::string InputsText(const IlInterface& il, const RoundInputs& in) {
  std::ostringstream o;
  for (int lane = 0; lane < kLanes; ++lane)
    for (const auto& [reg, v] : in.inputs[static_cast<size_t>(lane)])
      o << "  lane " << lane << " v" << reg << " = " << RowText(v) << "\n";
  // Only the rows the IL names are printed: the rest is there for relative reads.
  for (const auto& [cb, rows] : in.constants) {
    const std::string name = "cb" + std::to_string(cb) + "[";
    for (uint32_t r = 0; r < rows.size(); ++r)
      if (il.text.find(name + std::to_string(r) + "]") != std::string::npos)
        o << "  " << name << r << "] = " << RowText(rows[r]) << "\n";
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
struct LaneOutputs {
  std::map<uint32_t, std::pair<Vec4, uint32_t>> outputs;  // o# -> value, written mask
  bool discarded = false;
};

// The IL evaluator over the round's lanes; "" or what it could not model.
std::string RunIl(const CompiledProgram& program, const RoundInputs& in, const IlInterface& il,
                  std::array<LaneOutputs, kLanes>& out, std::string& strictFault) {
  std::array<Evaluator, 4> lanes;
  for (size_t lane = 0; lane < kLanes; ++lane) {
    Evaluator& e = lanes[lane];
    e.strictReads = true;
    // The texture state the check draws with (header): the fragment IL is the
    // unpatched one, so its compare is turned off here; vertex IL is patched.
    e.compareMode = program.kind != ProgramKind::kFragment;
    for (const auto& [reg, v] : in.inputs[lane]) e.SetInput(Evaluator::kInputType, reg, v);
    for (const auto& [cb, rows] : in.constants)
      for (uint32_t r = 0; r < rows.size(); ++r) e.SetConstant(cb, r, rows[r]);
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
// (IL component c is exported channel c: no record maps them otherwise).
struct ExportSlot {
  vliwexec::ExportKind kind = vliwexec::ExportKind::Pixel;
  uint32_t target = 0;
};

// Export targets of the hardware: pixel colour n, position 60, parameter n.
constexpr uint32_t kPositionTarget = 60;

// The export of each IL output, or "" with `error` naming what has no slot.
// Fragment: colour output o# leaves as pixel export # (the records hold no
// table of colour exports). Vertex: the position output leaves as position 0.
// The vertex record's export table (which parameter carries which output)
// is left empty by the compile, so the other vertex outputs are not
// compared: they are named in `unmapped`.
bool ExportSlots(const CompiledProgram& program, const IlInterface& il, std::map<uint32_t, ExportSlot>& slots,
                 std::vector<std::string>& unmapped, std::string& error) {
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
    } else {
      unmapped.push_back("o" + std::to_string(d.reg) + " (" + d.usageName + ")");
      continue;
    }
    slots[d.reg] = s;
  }
  return true;
}

// The lane registers of the machine side: fragment inputs through the
// record's input entries; vertex inputs through the record's declared-input
// table (the register each load was placed in), or, when it is empty, by the
// fetch shader's convention: the k-th declared input in R(k+1) (R0 carries
// the vertex index).
void MachineInputs(const CompiledProgram& program, const IlInterface& il, const RoundInputs& in,
                   vliwexec::ExecEnvironment& env) {
  env.laneInputs.assign(kLanes, {});
  if (program.kind == ProgramKind::kVertex) {
    env.fetchShaderNoOp = true;
    const std::vector<InputEntry> placed = VertexInputEntries(program);
    for (size_t lane = 0; lane < kLanes; ++lane) {
      if (placed.empty()) {
        for (uint32_t k = 0; k < il.inputs.size(); ++k)
          env.laneInputs[lane].push_back({k + 1, in.inputs[lane].at(il.inputs[k].reg)});
        continue;
      }
      for (const InputEntry& e : placed)
        if (const auto it = in.inputs[lane].find(e.index); it != in.inputs[lane].end())
          env.laneInputs[lane].push_back({e.reg, it->second});
    }
    return;
  }
  const std::vector<InputEntry> entries = FragmentInputEntries(program);
  for (const IlRegisterDecl& d : il.inputs) {
    const InputEntry* found = nullptr;
    for (const InputEntry& e : entries)
      if (e.usage == d.usage && e.index == d.reg) found = &e;
    if (found == nullptr) continue;  // an input the code does not read gets no entry
    for (size_t lane = 0; lane < kLanes; ++lane) {
      const Vec4& v = in.inputs[lane].at(d.reg);
      vliwexec::LaneGpr gpr{found->reg, {}};
      bool any = false;
      for (uint32_t c = 0; c < 4; ++c)
        if (found->componentMap[c] < 4) {
          gpr.value[found->componentMap[c]] = v[c];
          any = true;
        }
      if (any) env.laneInputs[lane].push_back(gpr);
    }
  }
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

void DriverConstants(const CompiledProgram& program, vliwexec::ExecEnvironment& env) {
  for (const std::array<uint32_t, 7>& r : program.constants) {
    if (r[0] != kStateBoundRecord || r[1] != kDerivativeDirectionKey || r[2] >= 256) continue;
    if (env.constants.size() <= r[2]) env.constants.resize(r[2] + 1);
    const uint32_t one = eval::Bits(1.0f);
    env.constants[r[2]] = {one, one, one, one};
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
  DriverConstants(program, env);
  for (const auto& [cb, rows] : in.constants) env.constantBuffers[cb] = rows;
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
  run.result = vliwexec::RunProgram(exec, env);
  if (!run.result.ok && (run.result.error.find("unwritten") != std::string::npos ||
                         run.result.error.find("never written") != std::string::npos)) {
    // Such a read matters only where it reaches an output (the compiler
    // leaves dead moves of unwritten registers): noted, and the run repeated
    // without the check so that the outputs decide.
    run.strictFault = "machine code reads a register nothing wrote: " + run.result.error;
    env.strict = false;
    run.result = vliwexec::RunProgram(exec, env);
  }
  if (!run.result.ok) run.toolError = "VLIW executor: " + run.result.error;
  return run;
}

// Input sets drawn per round at most before the check gives up on the rest.
constexpr int kAttemptsPerRound = 16;

// A strict read of a constant-buffer row nothing supplied: the program
// indexed a uniform array out of range with the drawn inputs.
bool IsOutOfRangeConstantRead(const std::string& strictFault) {
  return strictFault.find("read of cb") != std::string::npos;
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
  const CompiledProgram& program = compiled.program;
  if (program.kind == ProgramKind::kGeometry) {
    result.report = "geometry stage: the IL evaluator does not run emits and cuts, so the check does not run it";
    return result;
  }
  IlInterface il;
  std::string error;
  if (!ReadIlInterface(program.il, il, error)) {
    result.report = error;
    return result;
  }
  if (!il.systemValues.empty()) {
    result.report = "system value " + *il.systemValues.begin() + ": no record says where the machine code finds it";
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
    ++result.roundsRun;
    for (size_t lane = 0; lane < kLanes; ++lane) {
      const vliwexec::LaneResult& hw = machine.result.lanes[lane];
      const LaneOutputs& ref = ilOut[lane];
      if (ref.discarded != hw.killed) {
        result.outcome = Outcome::kDiffers;
        result.report = Report(source, program, il, in,
                               "lane " + std::to_string(lane) + ": IL " + (ref.discarded ? "discards" : "keeps") +
                                   " the pixel, machine code " + (hw.killed ? "kills" : "keeps") + " it");
        return result;
      }
      if (ref.discarded) continue;
      for (const auto& [reg, written] : ref.outputs) {
        if (slots.count(reg) == 0) continue;
        const ExportSlot& slot = slots.at(reg);
        const vliwexec::ExportRecord* e = hw.FindExport(slot.kind, slot.target);
        for (uint32_t c = 0; c < 4; ++c) {
          if (((written.second >> c) & 1u) == 0) continue;
          const uint32_t ch = c;
          std::string what;
          if (e == nullptr || ((e->writtenMask >> ch) & 1u) == 0) {
            what = "lane " + std::to_string(lane) + ", o" + std::to_string(reg) + "." + "xyzw"[c] +
                   ": IL writes " + Hex(written.first[c]) + ", the machine code exports nothing there";
          } else if (!Agrees(policy, written.first[c], e->value[ch])) {
            what = "lane " + std::to_string(lane) + ", o" + std::to_string(reg) + "." + "xyzw"[c] + ": IL " +
                   Hex(written.first[c]) + ", machine code " + Hex(e->value[ch]) + " (policy: " + policy.Describe() +
                   ")";
          }
          if (!what.empty()) {
            if (!machine.strictFault.empty()) what += "\n(" + machine.strictFault + ")";
            result.outcome = Outcome::kDiffers;
            result.report = Report(source, program, il, in, what);
            return result;
          }
          ++result.channelsCompared;
        }
      }
    }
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

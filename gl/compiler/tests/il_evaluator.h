// Test-only reference evaluator of the IL the translator emits. Operations
// take their meaning from the shared semantics (tests/eval), the same
// definitions the IR evaluators and the machine-code executor use; this file
// only maps IL opcodes, operands and modifiers onto them.
//
// Values are four 32-bit words per register; registers start at 0. The
// entries are compiled once in il_evaluator.cpp (link gl_il_evaluator).
//
// Entries:
//   Run(literals, code), RunWithFlow(literals, code): `literals` holds
//     dcl_literal declarations, `code` the instructions of main (up to
//     endmain, subroutines after it). Both run the same engine: if/else
//     (if_logicalnz, if_logicalz, ifc), loops (whileloop, break, continue
//     and their _logicalz/_logicalnz forms, endloop), switch/case/default
//     (fall-through until break), calls (call, func, ret_dyn, endfunc),
//     calls through subroutine uniforms (fcall, by `subroutineChoices`),
//     discard_logicalz/nz (ends the run with `discarded` set).
//   RunProgram(image): a whole IL program as the hardware compiler receives
//     it: optionally the "IL  " word and the size, then the header token, the
//     version token, declarations and code. Declarations it needs are read
//     (dcl_literal, dcl_resource); those with nothing to model are skipped
//     (inputs, outputs, constant buffers, indexed temporaries, primitive and
//     topology, function tables, ...); any other opcode it does not know
//     fails naming it.
//   RunQuad(lanes, image): four lanes as a 2x2 quad (lane 0 top-left, 1
//     top-right, 2 bottom-left, 3 bottom-right), for derivatives. Each lane
//     runs on its own until it reaches a dsx, dsy or fwidth; when all four
//     wait at the same instruction the derivative is computed from their
//     source values: coarse (no _fine flag): every lane gets dsx = v1 - v0
//     and dsy = v2 - v0; fine: dsx from its own row (v1 - v0 or v3 - v2),
//     dsy from its own column (v2 - v0 or v3 - v1). fwidth = |dsx| + |dsy|
//     (coarse or fine alike). Lanes at different instructions, or some
//     finished, fail the run ("derivative in divergent control flow"). A
//     lane that discards keeps running as a helper (its outputs stay as they
//     were when it discarded are of no meaning; `discarded` tells).
//     Single-lane runs fail on a derivative. eval_centroid and eval_snapped
//     wait the same way: the centroid is the centre (a quad is covered
//     whole), and a snapped evaluation is the value plus the coarse dsx and
//     dsy times the offset's x and y (pixels from the centre; the inputs a
//     quad sees are affine).
//
// Geometry output: emit and emit_stream record the output registers
// written so far (`emits`, with the stream), cut and cut_stream record a cut,
// emitcut and emit_cut_sream both.
//
// Inputs: Reg(type, number) = value (or SetInput) before the run: v# (type
// 33; a per-vertex input v[vertex][register] is number (vertex << 16) +
// register), system values as their registers (vWinCoord 22, vFace 21, ...),
// constant buffers through SetConstant(buffer, element) (cb#[n] and
// cb#[r.x+n]), buffers read by `load` of an undeclared resource through
// `buffers`. Outputs: Reg(34, n) after the run; WrittenMask tells which
// channels were written.
//
// Strict reads (`strictReads`): reading any register channel never written
// (by an instruction, a literal or the test) fails the run with a message
// naming the register, the channel and the instruction. Only channels that
// feed a written result count: the written components for per-channel
// operations, the w select for scalar ones, the components a dot product
// or sample reads.
//
// Textures: dcl_resource gives each resource id its dimension and format;
// sample, sample_l, sample_b, sample_g and their _c forms read the shared
// procedural texture (tests/eval/procedural_texture.h) with the coordinates
// in source 0, then the reference (_c forms, .x), then the lod or bias
// (.x) or the two gradients; texel offsets come from the instruction's
// offset word (half texels). load reads Texel with the integer coordinates
// in source 0 and the level in .w, or on a multisample resource the sample
// index in .w (the level is 0: the front end puts the sample index there);
// a resource that `buffers` holds reads that buffer's element at .x. resinfo (level in source 0 .x) gives
// width, height or layer count, depth or layer count, levels, as integers
// with the _uint flag and floats without.
//
// Opcode semantics that differ from plain arithmetic: scalar opcodes (exp,
// log, ln, exn, pow, rcp, rsq, sqrt, sin, cos, tan, asin, acos, atan) read
// the component source 0 selects for w and write it to every component;
// the zero-operation control of rcp, rsq, log, ln and div picks the result
// for a zero input (divisor): fltmax (clamped), zero, infinity; mod is the floating
// remainder with the sign of x (x where y is 0); min and max ignore a NaN
// operand; ftoi/ftou saturate (NaN gives 0); f2f16 and f162f truncate and
// flush as the front end's folding does.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "analysis/il/il_opcode_names.h"
#include "analysis/il/il_tokens.h"
#include "tests/eval/op_semantics.h"
#include "tests/eval/procedural_texture.h"

namespace orv::SCL::testing {

class IlEvaluator {
 public:
  using Value = std::array<uint32_t, 4>;
  using Key = std::pair<uint32_t, uint32_t>;  // register type, number

  // Register types the evaluator treats specially.
  static constexpr uint32_t kAddressType = 3, kFaceType = 21, kWinCoordType = 22, kIndexedTempType = 30,
                            kCbType = 31, kLiteralType = 32, kInputType = 33, kOutputType = 34,
                            kImmediateCbType = 35;

  bool Run(const std::vector<uint32_t>& literals, const std::vector<uint32_t>& code) {
    return RunWithFlow(literals, code);
  }
  bool RunWithFlow(const std::vector<uint32_t>& literals, const std::vector<uint32_t>& code,
                   size_t maxSteps = 1000000);
  bool RunProgram(const std::vector<uint32_t>& image, size_t maxSteps = 1000000);
  // Runs four lanes as a quad; false with `error` set (also in the failing lane).
  static bool RunQuad(std::array<IlEvaluator, 4>& lanes, const std::vector<uint32_t>& image, std::string* error,
                      size_t maxSteps = 1000000);

  Value& Reg(uint32_t type, uint32_t number) {
    written_[{type, number}] = 0xF;
    return registers_[{type, number}];
  }
  void SetInput(uint32_t type, uint32_t number, const Value& v) { Reg(type, number) = v; }
  void SetConstant(uint32_t buffer, uint32_t element, const Value& v) { Reg(kCbType, (buffer << 16) + element) = v; }
  // Channels written (bit c for channel c) by the run or given by the test.
  uint32_t WrittenMask(uint32_t type, uint32_t number) const {
    const auto it = written_.find({type, number});
    return it == written_.end() ? 0 : it->second;
  }

  bool strictReads = false;
  // The sampler state's compare mode: off, sample_c* return the texel as a
  // plain sample of the same level would (the reference is still read).
  bool compareMode = true;
  // Coarse derivatives computed as fine ones (each lane's own row and
  // column), as a target whose only gradients are fine ones gives them: a
  // coarse derivative may be either.
  bool coarseAsFine = false;
  // When set, sees each ALU and sample result before it is written (the
  // opcode, the sources as read, the result) and may alter it: a caller
  // models another level's rounding with it.
  std::function<void(uint32_t opcode, const std::array<Value, 4>& sources, Value& result)> alterResult;
  // The function id each subroutine uniform element calls: the key is the
  // uniform's interface pointer (fcall's id) and the element.
  std::map<Key, uint32_t> subroutineChoices;
  Key lastMainWrite{0, 0};
  bool discarded = false;
  std::string error;
  // Contents of the buffers `load` reads, by resource number.
  std::map<uint32_t, std::vector<Value>> buffers;
  // What a geometry program emitted, in order: a vertex (its written
  // outputs by number) or a cut.
  struct Emitted {
    uint32_t stream = 0;
    bool cut = false;
    std::map<uint32_t, Value> outputs;
    std::map<uint32_t, uint32_t> masks;  // the written channels of each output
  };
  std::vector<Emitted> emits;

  static uint32_t F(float f) { return eval::Bits(f); }
  static float AsFloat(uint32_t w) { return eval::AsFloat(w); }
  // The double of component pair `pair` (0: x, y; 1: z, w), low word first.
  static double AsDouble(const Value& v, size_t pair) { return eval::AsDouble(v[2 * pair], v[2 * pair + 1]); }
  static void SetDouble(Value& v, size_t pair, double d) { eval::DoubleWords(d, &v[2 * pair], &v[2 * pair + 1]); }

 private:
  using Word = eval::Word;
  // How a source's modifiers read: kDouble negates a pair's high word.
  enum class Kind : uint8_t { kFloat, kInt, kUInt, kDouble };
  // Channel: per written component; Scalar: source 0's w select, to every
  // component; Pair: a double per component pair; Whole: a row function.
  enum class Shape : uint8_t { Channel, Scalar, Pair, Whole };
  using Sources = std::array<Value, 4>;
  using ChannelFn = Word (*)(const Word* s, uint32_t control);
  using PairFn = double (*)(const double* s);
  using WholeFn = Value (*)(const Sources& s, uint32_t control);
  struct Op {
    const char* name;
    int sources;
    Kind kind;
    Shape shape;
    uint8_t reads;  // positions a Whole row reads (Channel: the written ones; Scalar: w)
    ChannelFn channel = nullptr;
    PairFn pair = nullptr;
    WholeFn whole = nullptr;
  };

  // The row of an opcode in a table of named rows, looked up once per table.
  template <class Row, size_t N>
  static const Row* RowOf(const Row (&rows)[N], uint32_t opcode) {
    static const std::map<uint32_t, const Row*> byOpcode = [&rows] {
      std::map<uint32_t, const Row*> m;
      for (const Row& row : rows) m[il::IlOpcodeByName(row.name)] = &row;
      return m;
    }();
    const auto found = byOpcode.find(opcode);
    return found == byOpcode.end() ? nullptr : found->second;
  }

  // Control flow and the instructions that are not one-result operations.
  enum class Flow : uint8_t {
    Alu, If, IfZ, Ifc, Else, EndIf, Loop, EndLoop, Break, BreakZ, BreakNZ, Continue, ContinueZ, ContinueNZ,
    Switch, Case, Default, EndSwitch, Call, Fcall, Func, Return, DiscardZ, DiscardNZ, Nop, Declaration,
    Sample, Load, ResInfo, Derivative, Cmov, Emit, Cut, EmitCut,
  };
  struct FlowRow {
    const char* name;
    Flow flow;
  };
  static Flow FlowOf(uint32_t opcode) {
    static constexpr FlowRow kRows[] = {
        {"if_logicalnz", Flow::If},        {"if_logicalz", Flow::IfZ},          {"ifc", Flow::Ifc},
        {"else", Flow::Else},              {"endif", Flow::EndIf},              {"whileloop", Flow::Loop},
        {"endloop", Flow::EndLoop},        {"break", Flow::Break},              {"break_logicalz", Flow::BreakZ},
        {"break_logicalnz", Flow::BreakNZ}, {"continue", Flow::Continue},       {"continue_logicalz", Flow::ContinueZ},
        {"continue_logicalnz", Flow::ContinueNZ}, {"switch", Flow::Switch},     {"case", Flow::Case},
        {"default", Flow::Default},        {"endswitch", Flow::EndSwitch},      {"call", Flow::Call},
        {"fcall", Flow::Fcall},            {"func", Flow::Func},                {"ret_dyn", Flow::Return},
        {"endfunc", Flow::Return},         {"endmain", Flow::Return},           {"end", Flow::Return},
        {"discard_logicalz", Flow::DiscardZ}, {"discard_logicalnz", Flow::DiscardNZ}, {"nop", Flow::Nop},
        {"sample", Flow::Sample},          {"sample_l", Flow::Sample},          {"sample_b", Flow::Sample},
        {"sample_g", Flow::Sample},        {"sample_c", Flow::Sample},          {"sample_c_l", Flow::Sample},
        {"sample_c_b", Flow::Sample},      {"sample_c_g", Flow::Sample},        {"sample_c_lz", Flow::Sample},
        {"load", Flow::Load},              {"resinfo", Flow::ResInfo},          {"dsx", Flow::Derivative},
        {"dsy", Flow::Derivative},         {"fwidth", Flow::Derivative},        {"cmov", Flow::Cmov},
        {"eval_snapped", Flow::Derivative}, {"eval_centroid", Flow::Derivative},
        {"emit", Flow::Emit},              {"emit_stream", Flow::Emit},         {"cut", Flow::Cut},
        {"cut_stream", Flow::Cut},         {"emitcut", Flow::EmitCut},          {"emit_cut_sream", Flow::EmitCut},
    };
    if (const FlowRow* row = RowOf(kRows, opcode)) return row->flow;
    if (FindDeclaration(opcode) != nullptr) return Flow::Declaration;
    return Flow::Alu;
  }

  // Declarations: how their operands are laid out, and whether they carry
  // something to model.
  enum class Layout : uint8_t { TokenOnly, Dst, Src, TwoSrc, OneWord, Literal, ConstantBuffer, CountedList,
                                InterfacePtr, WordThenDst };
  struct DeclarationRow {
    const char* name;
    Layout layout;
  };
  static const DeclarationRow* FindDeclaration(uint32_t opcode) {
    static constexpr DeclarationRow kRows[] = {
        {"dcl_literal", Layout::Literal},
        {"dcl_resource", Layout::OneWord},
        {"dcl_cb", Layout::ConstantBuffer},
        {"dcl_indexed_temp_array", Layout::Src},
        // An input range for relative reads: the registers are read as they are.
        {"dclarray", Layout::TwoSrc},
        {"dcl_input", Layout::Dst},
        {"dcl_output", Layout::Dst},
        {"dclpi", Layout::Dst},
        {"dclpin", Layout::WordThenDst},
        {"dclv", Layout::WordThenDst},
        {"dcl_input_primitive", Layout::TokenOnly},
        {"dcl_output_topology", Layout::TokenOnly},
        {"dcl_max_output_vertex_count", Layout::TokenOnly},
        {"dcl_num_instances", Layout::TokenOnly},
        {"dcl_stream", Layout::TokenOnly},
        {"dcl_uav", Layout::TokenOnly},
        {"dcl_function_body", Layout::OneWord},
        {"dcl_function_table", Layout::CountedList},
        {"dcl_interface_ptr", Layout::InterfacePtr},
        {"dcl_max_thread_per_group", Layout::OneWord},
    };
    return RowOf(kRows, opcode);
  }

  // ---- the operations ----
  static Word B(bool b) { return b ? 0xFFFFFFFFu : 0u; }
  // Relation codes of cmp and ifc: ne, eq, ge, gt, le, lt.
  static bool Relation(uint32_t code, Word a, Word b) {
    static constexpr eval::Relation kRelations[] = {eval::Relation::Ne, eval::Relation::Eq, eval::Relation::Ge,
                                                    eval::Relation::Gt, eval::Relation::Le, eval::Relation::Lt};
    return code < std::size(kRelations) && eval::Compare(kRelations[code], eval::Domain::Float, a, b);
  }
  // The zero-operation control: fltmax, zero, infinity, inf_else_max.
  static eval::MathClamp ZeroOp(uint32_t control) {
    static constexpr eval::MathClamp kModes[] = {eval::MathClamp::Clamp, eval::MathClamp::Zero,
                                                 eval::MathClamp::Ieee, eval::MathClamp::Ieee};
    return kModes[control & 3u];
  }
  static Word Pireduce(Word x) {
    // x / 2pi + 0.5, its fraction, * 2pi - pi: x mapped into [-pi, pi).
    const Word t = eval::Fract(eval::FMad(x, F(0.159154937f), F(0.5f)));
    return eval::FMad(t, F(6.28318548f), F(-3.14159274f));
  }
  static Value Dot(const Sources& s, int n) {
    Word sum = 0;
    for (int i = 0; i < n; ++i) sum = eval::FMad(s[0][static_cast<size_t>(i)], s[1][static_cast<size_t>(i)], sum);
    return {sum, sum, sum, sum};
  }
  static Value Cross(const Sources& s, uint32_t) {
    using eval::FMul, eval::FSub;
    const Value& a = s[0];
    const Value& b = s[1];
    return {FSub(FMul(a[1], b[2]), FMul(a[2], b[1])), FSub(FMul(a[2], b[0]), FMul(a[0], b[2])),
            FSub(FMul(a[0], b[1]), FMul(a[1], b[0])), 0};
  }
  static Value Length(const Value& v) {
    const Word l = eval::Sqrt(Dot({v, v}, 4)[0]);
    return {l, l, l, l};
  }
  static Value Normalize(const Sources& s, uint32_t control) {
    // _nrm4 (token bit 18) normalises four components, else three (w kept).
    const bool four = ((control >> 2) & 1u) != 0;
    const Word r = eval::Rsq(Dot({s[0], s[0]}, four ? 4 : 3)[0]);
    Value d = s[0];
    for (size_t i = 0; i < (four ? 4u : 3u); ++i) d[i] = eval::FMul(s[0][i], r);
    return d;
  }
  static Value Reflect(const Sources& s, uint32_t) {
    const Word dot = Dot(s, 4)[0];
    Value d{};
    for (size_t i = 0; i < 4; ++i) d[i] = eval::FSub(s[0][i], eval::FMul(eval::FMul(F(2.0f), dot), s[1][i]));
    return d;
  }
  static Value FaceForward(const Sources& s, uint32_t) {
    const bool toward = eval::FLt(Dot(s, 4)[0], 0);
    Value d{};
    for (size_t i = 0; i < 4; ++i) d[i] = toward ? s[2][i] : eval::FNeg(s[2][i]);
    return d;
  }
  static Value PackBytes(const Sources& s, uint32_t) {
    // Each float to an unsigned byte (toward zero, saturated), x lowest.
    Word packed = 0;
    for (size_t i = 0; i < 4; ++i)
      packed |= eval::FToU(eval::FMin(eval::FMax(s[0][i], 0), F(255.0f))) << (8 * i);
    return {packed, packed, packed, packed};
  }
  // One boolean per double pair, in both words of the pair.
  template <eval::Relation R>
  static Value PairCompare(const Sources& s, uint32_t) {
    Value d{};
    for (size_t p = 0; p < 2; ++p) {
      const double a = AsDouble(s[0], p), b = AsDouble(s[1], p);
      const bool holds = R == eval::Relation::Lt ? a < b : R == eval::Relation::Ge ? a >= b
                         : R == eval::Relation::Eq ? a == b : a != b;
      d[2 * p] = d[2 * p + 1] = B(holds);
    }
    return d;
  }
  static Value PairSelect(const Sources& s, uint32_t) {
    Value d{};
    for (size_t p = 0; p < 2; ++p) {
      const size_t from = s[0][2 * p] != 0 ? 1 : 2;
      d[2 * p] = s[from][2 * p];
      d[2 * p + 1] = s[from][2 * p + 1];
    }
    return d;
  }
  // f2d converts the pair's first float; d2f writes its float to both words.
  static Value FloatToDouble(const Sources& s, uint32_t) {
    Value d{};
    for (size_t p = 0; p < 2; ++p) SetDouble(d, p, static_cast<double>(AsFloat(s[0][2 * p])));
    return d;
  }
  static Value DoubleToFloat(const Sources& s, uint32_t) {
    Value d{};
    for (size_t p = 0; p < 2; ++p) d[2 * p] = d[2 * p + 1] = F(static_cast<float>(AsDouble(s[0], p)));
    return d;
  }

  static const Op* FindOp(uint32_t opcode) {
    using namespace eval;
    using K = Kind;
    using S = Shape;
    static constexpr Op kOps[] = {
        {"mov", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return s[0]; }},
        {"invariant_mov", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return s[0]; }},
        {"add", 2, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FAdd(s[0], s[1]); }},
        {"sub", 2, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FSub(s[0], s[1]); }},
        {"mul", 2, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FMul(s[0], s[1]); }},
        // div's zero-operation control reads a zero or infinite divisor
        // through the reciprocal's mode (x * FLT_MAX for fltmax, 0 for zero).
        {"div", 2, K::kFloat, S::Channel, 0,
         [](const Word* s, uint32_t c) {
           const bool special = (s[1] & 0x7fffffffu) == 0 || (s[1] & 0x7fffffffu) == 0x7f800000u;
           return special && (c & 3u) < 2 ? FMul(s[0], Rcp(s[1], ZeroOp(c))) : FDiv(s[0], s[1]);
         }},
        {"mad", 3, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FMad(s[0], s[1], s[2]); }},
        {"mod", 2, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FRemainder(s[0], s[1]); }},
        {"min", 2, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FMin(s[0], s[1]); }},
        {"max", 2, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FMax(s[0], s[1]); }},
        {"min3", 3, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FMin(FMin(s[0], s[1]), s[2]); }},
        {"max3", 3, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FMax(FMax(s[0], s[1]), s[2]); }},
        {"med3", 3, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FMed3(s[0], s[1], s[2]); }},
        {"clamp", 3, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FClamp(s[0], s[1], s[2]); }},
        {"lrp", 3, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FLerp(s[0], s[1], s[2]); }},
        {"eq", 2, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return B(FEq(s[0], s[1])); }},
        {"ne", 2, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return B(FNe(s[0], s[1])); }},
        {"lt", 2, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return B(FLt(s[0], s[1])); }},
        {"ge", 2, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return B(FGe(s[0], s[1])); }},
        // cmp: source 0 against the compare value, by the relation; then source 1 or 2.
        {"cmp", 3, K::kFloat, S::Channel, 0,
         [](const Word* s, uint32_t c) {
           static constexpr float kCmpValues[8] = {0.0f, 0.5f, 1.0f, -0.5f, -1.0f, 0.0f, 0.0f, 0.0f};
           return Relation(c & 7u, s[0], F(kCmpValues[(c >> 6) & 7u])) ? s[1] : s[2];
         }},
        {"abs", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FAbs(s[0]); }},
        {"sgn", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FSign(s[0]); }},
        {"flr", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return Floor(s[0]); }},
        {"clg", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return Ceil(s[0]); }},
        {"trc", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return Trunc(s[0]); }},
        {"round_nearest", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return RoundEven(s[0]); }},
        {"frc", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return Fract(s[0]); }},
        {"pireduce", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return Pireduce(s[0]); }},
        {"exp_vec", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return Exp2(s[0]); }},
        {"log_vec", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return Log2(s[0]); }},
        {"sqrt_vec", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return Sqrt(s[0]); }},
        {"rsq_vec", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return Rsq(s[0]); }},
        {"sin_vec", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return Sin(s[0]); }},
        {"cos_vec", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return Cos(s[0]); }},
        {"exp", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t) { return Exp2(s[0]); }},
        {"log", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t c) { return Log2(s[0], ZeroOp(c)); }},
        {"exn", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t) { return Exp2(FMul(s[0], F(1.44269502f))); }},
        {"ln", 1, K::kFloat, S::Scalar, 0,
         [](const Word* s, uint32_t c) { return FMul(Log2(s[0], ZeroOp(c)), F(0.693147182f)); }},
        {"pow", 2, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t) { return Pow(s[0], s[1]); }},
        {"rcp", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t c) { return Rcp(s[0], ZeroOp(c)); }},
        {"rsq", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t c) { return Rsq(s[0], ZeroOp(c)); }},
        {"sqrt", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t) { return Sqrt(s[0]); }},
        {"sin", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t) { return Sin(s[0]); }},
        {"cos", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t) { return Cos(s[0]); }},
        {"tan", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t) { return Tan(s[0]); }},
        {"asin", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t) { return Asin(s[0]); }},
        {"acos", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t) { return Acos(s[0]); }},
        {"atan", 1, K::kFloat, S::Scalar, 0, [](const Word* s, uint32_t) { return Atan(s[0]); }},
        {"ftoi", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FToI(s[0]); }},
        {"ftou", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FToU(s[0]); }},
        {"mova", 1, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return FToIRoundEven(s[0]); }},
        {"itof", 1, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return IToF(s[0]); }},
        {"utof", 1, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UToF(s[0]); }},
        {"f2f16", 1, K::kFloat, S::Channel, 0,
         [](const Word* s, uint32_t) { return FloatToHalf(s[0], HalfMode::TruncateFlush); }},
        {"f162f", 1, K::kUInt, S::Channel, 0,
         [](const Word* s, uint32_t) { return HalfToFloat(s[0], HalfMode::TruncateFlush); }},
        {"unpack0", 1, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UToF(s[0] & 0xFFu); }},
        {"unpack1", 1, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UToF((s[0] >> 8) & 0xFFu); }},
        {"unpack2", 1, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UToF((s[0] >> 16) & 0xFFu); }},
        {"unpack3", 1, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UToF(s[0] >> 24); }},
        {"iadd", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return IAdd(s[0], s[1]); }},
        {"imul", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return IMul(s[0], s[1]); }},
        {"umul", 2, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return IMul(s[0], s[1]); }},
        {"imad", 3, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return IMad(s[0], s[1], s[2]); }},
        {"umad", 3, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return IMad(s[0], s[1], s[2]); }},
        {"inegate", 1, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return INeg(s[0]); }},
        {"imax", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return IMax(s[0], s[1]); }},
        {"imin", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return IMin(s[0], s[1]); }},
        {"umax", 2, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UMax(s[0], s[1]); }},
        {"umin", 2, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UMin(s[0], s[1]); }},
        {"imin3", 3, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return IMin(IMin(s[0], s[1]), s[2]); }},
        {"imax3", 3, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return IMax(IMax(s[0], s[1]), s[2]); }},
        {"imed3", 3, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return IMed3(s[0], s[1], s[2]); }},
        {"umin3", 3, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UMin(UMin(s[0], s[1]), s[2]); }},
        {"umax3", 3, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UMax(UMax(s[0], s[1]), s[2]); }},
        {"umed3", 3, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UMed3(s[0], s[1], s[2]); }},
        {"udiv", 2, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UDiv(s[0], s[1]); }},
        {"umod", 2, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UMod(s[0], s[1]); }},
        {"ixor", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return Xor(s[0], s[1]); }},
        {"iand", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return And(s[0], s[1]); }},
        {"ior", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return Or(s[0], s[1]); }},
        {"inot", 1, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return Not(s[0]); }},
        {"ishl", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return Shl(s[0], s[1]); }},
        {"ishr", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return ShrArith(s[0], s[1]); }},
        {"ushr", 2, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return ShrLogic(s[0], s[1]); }},
        {"ilt", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return B(ILt(s[0], s[1])); }},
        {"ige", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return B(IGe(s[0], s[1])); }},
        {"ieq", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return B(IEq(s[0], s[1])); }},
        {"ine", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return B(INe(s[0], s[1])); }},
        {"ult", 2, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return B(ULt(s[0], s[1])); }},
        {"uge", 2, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return B(UGe(s[0], s[1])); }},
        // Selects bit patterns, but its source modifiers are float ones.
        {"cmov_logical", 3, K::kFloat, S::Channel, 0, [](const Word* s, uint32_t) { return s[0] != 0 ? s[1] : s[2]; }},
        {"icarry", 2, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return ICarry(s[0], s[1]); }},
        {"iborrow", 2, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return IBorrow(s[0], s[1]); }},
        {"umul_high", 2, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return UMulHi(s[0], s[1]); }},
        {"imul_high", 2, K::kInt, S::Channel, 0, [](const Word* s, uint32_t) { return IMulHi(s[0], s[1]); }},
        // Width, offset, then the value (extract) or the insert and the base.
        {"ibit_extract", 3, K::kInt, S::Channel, 0,
         [](const Word* s, uint32_t) { return IBitExtract(s[0], s[1], s[2]); }},
        {"ubit_extract", 3, K::kUInt, S::Channel, 0,
         [](const Word* s, uint32_t) { return UBitExtract(s[0], s[1], s[2]); }},
        {"ubit_insert", 4, K::kUInt, S::Channel, 0,
         [](const Word* s, uint32_t) { return BitInsert(s[0], s[1], s[2], s[3]); }},
        // ffb: _lo the lowest set bit from bit 0; _hi the highest set bit and
        // _shi the highest bit unlike the sign, both counted from bit 31.
        {"ffb", 1, K::kUInt, S::Channel, 0,
         [](const Word* s, uint32_t c) {
           static constexpr Word (*kModes[])(Word) = {FindLsb, FirstBitHighFromTop, FirstBitHighSignedFromTop,
                                                       FirstBitHighFromTop};
           return kModes[c & 3u](s[0]);
         }},
        {"icbits", 1, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return PopCount(s[0]); }},
        {"ubit_reverse", 1, K::kUInt, S::Channel, 0, [](const Word* s, uint32_t) { return BitReverse(s[0]); }},
        {"dp2", 2, K::kFloat, S::Whole, 0x3, nullptr, nullptr, [](const Sources& s, uint32_t) { return Dot(s, 2); }},
        {"dp3", 2, K::kFloat, S::Whole, 0x7, nullptr, nullptr, [](const Sources& s, uint32_t) { return Dot(s, 3); }},
        {"dp4", 2, K::kFloat, S::Whole, 0xF, nullptr, nullptr, [](const Sources& s, uint32_t) { return Dot(s, 4); }},
        {"crs", 2, K::kFloat, S::Whole, 0x7, nullptr, nullptr, Cross},
        {"len", 1, K::kFloat, S::Whole, 0xF, nullptr, nullptr,
         [](const Sources& s, uint32_t) { return Length(s[0]); }},
        {"dist", 2, K::kFloat, S::Whole, 0xF, nullptr, nullptr,
         [](const Sources& s, uint32_t) {
           Value d{};
           for (size_t i = 0; i < 4; ++i) d[i] = FSub(s[0][i], s[1][i]);
           return Length(d);
         }},
        {"nrm", 1, K::kFloat, S::Whole, 0xF, nullptr, nullptr, Normalize},
        {"reflect", 2, K::kFloat, S::Whole, 0xF, nullptr, nullptr, Reflect},
        {"faceforward", 3, K::kFloat, S::Whole, 0xF, nullptr, nullptr, FaceForward},
        {"f2u4", 1, K::kFloat, S::Whole, 0xF, nullptr, nullptr, PackBytes},
        // Doubles: a pair of words per double (x, y and z, w), low word first.
        {"dadd", 2, K::kDouble, S::Pair, 0, nullptr, [](const double* s) { return s[0] + s[1]; }},
        {"dmul", 2, K::kDouble, S::Pair, 0, nullptr, [](const double* s) { return s[0] * s[1]; }},
        {"ddiv", 2, K::kDouble, S::Pair, 0, nullptr, [](const double* s) { return s[0] / s[1]; }},
        {"dmad", 3, K::kDouble, S::Pair, 0, nullptr, [](const double* s) { return s[0] * s[1] + s[2]; }},
        {"dmov", 1, K::kDouble, S::Pair, 0, nullptr, [](const double* s) { return s[0]; }},
        {"dsqrt", 1, K::kDouble, S::Pair, 0, nullptr, [](const double* s) { return std::sqrt(s[0]); }},
        {"drcp", 1, K::kDouble, S::Pair, 0, nullptr, [](const double* s) { return 1.0 / s[0]; }},
        {"drsq", 1, K::kDouble, S::Pair, 0, nullptr, [](const double* s) { return 1.0 / std::sqrt(s[0]); }},
        {"dfrac", 1, K::kDouble, S::Pair, 0, nullptr, [](const double* s) { return s[0] - std::floor(s[0]); }},
        // Picked by the one comparison a < b, as the double emulation does.
        {"dmin", 2, K::kDouble, S::Pair, 0, nullptr, [](const double* s) { return s[0] < s[1] ? s[0] : s[1]; }},
        {"dmax", 2, K::kDouble, S::Pair, 0, nullptr, [](const double* s) { return s[0] < s[1] ? s[1] : s[0]; }},
        {"dlt", 2, K::kDouble, S::Whole, 0xF, nullptr, nullptr, PairCompare<eval::Relation::Lt>},
        {"dge", 2, K::kDouble, S::Whole, 0xF, nullptr, nullptr, PairCompare<eval::Relation::Ge>},
        {"deq", 2, K::kDouble, S::Whole, 0xF, nullptr, nullptr, PairCompare<eval::Relation::Eq>},
        {"dne", 2, K::kDouble, S::Whole, 0xF, nullptr, nullptr, PairCompare<eval::Relation::Ne>},
        {"dmovc", 3, K::kDouble, S::Whole, 0xF, nullptr, nullptr, PairSelect},
        {"f2d", 1, K::kFloat, S::Whole, 0x5, nullptr, nullptr, FloatToDouble},
        {"d2f", 1, K::kDouble, S::Whole, 0xF, nullptr, nullptr, DoubleToFloat},
    };
    return RowOf(kOps, opcode);
  }

  // ---- the program ----
  struct Inst {
    uint32_t opcode = 0;
    uint32_t token = 0;
    Flow flow = Flow::Alu;
    const Op* alu = nullptr;
    size_t operands = 0;  // word index of the first operand
    size_t end = 0;
    uint32_t typeWord = 0, offsetWord = 0, extensionWord = 0;
    size_t match = 0;  // if: else or endif; else: endif; loops and switches: the other end
    size_t loop = 0;   // break and continue: the enclosing loop or switch
  };
  struct Resource {
    eval::TexDim dim = eval::TexDim::D2;
    eval::TexFormat format = eval::TexFormat::Float;
  };
  struct Program {
    std::vector<uint32_t> words;
    std::vector<Inst> insts;
    std::map<uint32_t, size_t> functions;
    std::vector<std::pair<Key, Value>> literals;
    std::map<uint32_t, Resource> resources;
  };

  static std::string OpcodeName(uint32_t opcode) {
    const auto& names = il::IlOpcodeNames();
    if (opcode < names.size() && names[opcode].name[0] != '\0') return names[opcode].name;
    return "opcode " + std::to_string(opcode);
  }

  // Decodes an operand group into a cleared record; false when it runs past the end.
  template <class Operand>
  static bool Take(const Program& p, size_t& pos, size_t end, Operand& operand) {
    operand = Operand{};
    const uint32_t* base = p.words.data();
    const uint32_t* next = operand.Decode(base + pos, base + end);
    if (next == nullptr) return false;
    pos = static_cast<size_t>(next - base);
    return true;
  }

  bool ParseImage(const std::vector<uint32_t>& image, Program& program) {
    program.words = image;
    size_t pos = 0;
    if (!image.empty() && image[0] == 0x20204C49u) pos = 2;  // "IL  " and the byte size
    if (pos < image.size() && il::IlOpcodeOf(image[pos]) == il::kIlOpMdef) return Fail("IL macros are not modelled");
    pos += 2;  // the header token and the version token
    if (pos > image.size()) return Fail("IL image shorter than its header");
    return Parse(program, pos);
  }

  // Reads the instructions from word `pos` on, matching the constructs.
  bool Parse(Program& p, size_t pos) {
    const size_t end = p.words.size();
    std::vector<size_t> open;  // if, else, whileloop and switch positions
    auto innermost = [&](bool switches, size_t& at) {
      for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (p.insts[*it].flow == Flow::Loop || (switches && p.insts[*it].flow == Flow::Switch)) {
          at = *it;
          return true;
        }
      return false;
    };
    while (pos < end) {
      Inst inst;
      inst.token = p.words[pos++];
      inst.opcode = il::IlOpcodeOf(inst.token);
      inst.flow = FlowOf(inst.opcode);
      const size_t here = p.insts.size();
      const std::string name = OpcodeName(inst.opcode);
      il::IlSrcOperand src;
      il::IlDstOperand dst;
      auto need = [&](size_t words) {
        if (end - pos < words) return false;
        pos += words;
        return true;
      };
      auto sources = [&](int n) {
        for (int k = 0; k < n; ++k)
          if (!Take(p, pos, end, src)) return false;
        return true;
      };
      bool ok = true;
      switch (inst.flow) {
        case Flow::If: case Flow::IfZ: case Flow::BreakZ: case Flow::BreakNZ: case Flow::ContinueZ:
        case Flow::ContinueNZ: case Flow::Switch: case Flow::DiscardZ: case Flow::DiscardNZ:
          inst.operands = pos;
          ok = sources(1);
          break;
        case Flow::Ifc:
          inst.operands = pos;
          ok = sources(2);
          break;
        case Flow::Case: case Flow::Call: case Flow::Func:
          inst.operands = pos;
          ok = need(1);
          if (ok && inst.flow == Flow::Func) p.functions[p.words[inst.operands]] = here;
          break;
        case Flow::Fcall:
          // The element's source, then a word of its own.
          inst.operands = pos;
          ok = sources(1) && need(1);
          break;
        case Flow::Declaration:
          ok = ParseDeclaration(p, inst, pos);
          if (!ok && error.empty()) error = "short " + name;
          if (!ok) return false;
          continue;  // declarations are not run
        case Flow::Sample: case Flow::Load: case Flow::ResInfo: {
          // Words after the token: extension (bit 31), type (bit 28, two more
          // sources), texel offsets (bit 29).
          const auto& row = il::IlOpcodeNames()[inst.opcode];
          int count = row.syntaxClass - 1001;
          if ((inst.token >> 31) & 1u) ok = ok && need(1) && ((inst.extensionWord = p.words[pos - 1]), true);
          if ((inst.token >> 28) & 1u) {
            ok = ok && need(1) && ((inst.typeWord = p.words[pos - 1]), true);
            count += 2;
          }
          if (((inst.token >> 29) & 1u) && inst.flow != Flow::ResInfo)
            ok = ok && need(1) && ((inst.offsetWord = p.words[pos - 1]), true);
          inst.operands = pos;
          ok = ok && count >= 0 && Take(p, pos, end, dst) && sources(count);
          break;
        }
        case Flow::Alu: case Flow::Derivative: case Flow::Cmov: {
          inst.alu = FindOp(inst.opcode);
          const int count = inst.flow == Flow::Alu ? (inst.alu ? inst.alu->sources : -1)
                            : inst.flow == Flow::Cmov || name == "eval_snapped" ? 2 : 1;
          if (count < 0) return Fail(name + " is not modelled");
          inst.operands = pos;
          ok = Take(p, pos, end, dst) && sources(count);
          break;
        }
        default:
          inst.operands = pos;
          break;
      }
      if (!ok) return Fail("operands of " + name + " run past the end");
      inst.end = pos;
      p.insts.push_back(inst);
      Inst& added = p.insts.back();
      switch (added.flow) {
        case Flow::If: case Flow::IfZ: case Flow::Ifc: case Flow::Loop: case Flow::Switch:
          open.push_back(here);
          break;
        case Flow::Else:
          if (open.empty() || p.insts[open.back()].flow == Flow::Loop || p.insts[open.back()].flow == Flow::Switch)
            return Fail("else outside if");
          p.insts[open.back()].match = here;
          open.back() = here;
          break;
        case Flow::EndIf:
          if (open.empty() || p.insts[open.back()].flow == Flow::Loop || p.insts[open.back()].flow == Flow::Switch)
            return Fail("endif outside if");
          p.insts[open.back()].match = here;
          open.pop_back();
          break;
        case Flow::EndLoop: case Flow::EndSwitch: {
          const Flow opener = added.flow == Flow::EndLoop ? Flow::Loop : Flow::Switch;
          if (open.empty() || p.insts[open.back()].flow != opener) return Fail("unmatched " + name);
          p.insts[open.back()].match = here;
          added.match = open.back();
          open.pop_back();
          break;
        }
        case Flow::Break:
          if (!innermost(true, added.loop)) return Fail("break outside a loop or switch");
          break;
        case Flow::BreakZ: case Flow::BreakNZ: case Flow::Continue: case Flow::ContinueZ: case Flow::ContinueNZ:
          if (!innermost(false, added.loop)) return Fail(name + " outside a loop");
          break;
        case Flow::Case: case Flow::Default:
          if (open.empty() || p.insts[open.back()].flow != Flow::Switch) return Fail(name + " outside switch");
          added.loop = open.back();
          break;
        default:
          break;
      }
      if (added.opcode == il::kIlOpEnd) break;
    }
    if (!open.empty()) return Fail("unclosed construct");
    return true;
  }

  bool ParseDeclaration(Program& p, const Inst& inst, size_t& pos) {
    const size_t end = p.words.size();
    const DeclarationRow* row = FindDeclaration(inst.opcode);
    il::IlSrcOperand src;
    il::IlDstOperand dst;
    switch (row->layout) {
      case Layout::TokenOnly:
        return true;
      case Layout::Dst:
        return Take(p, pos, end, dst);
      case Layout::Src:
        return Take(p, pos, end, src);
      case Layout::TwoSrc:
        return Take(p, pos, end, src) && Take(p, pos, end, src);
      case Layout::WordThenDst:
        if (((inst.token >> 31) & 1u) != 0 && pos++ >= end) return false;
        return Take(p, pos, end, dst);
      case Layout::OneWord: {
        if (pos >= end) return false;
        const uint32_t word = p.words[pos++];
        if (inst.opcode == il::IlOpcodeByName("dcl_resource")) {
          // Type (bits 24-27), unnormalised (bit 31); the x format (bits 20-22 of the word).
          static constexpr eval::TexDim kDims[] = {
              eval::TexDim::Buffer, eval::TexDim::D1, eval::TexDim::D2, eval::TexDim::D3, eval::TexDim::Cube,
              eval::TexDim::D2Ms, eval::TexDim::D2, eval::TexDim::Buffer, eval::TexDim::D1Array,
              eval::TexDim::D2Array, eval::TexDim::D2MsArray, eval::TexDim::D2, eval::TexDim::Cube,
              eval::TexDim::CubeArray};
          const uint32_t type = (inst.token >> 24) & 15u;
          // Type 0 ("unknown") is how the translation declares a buffer texture.
          if (type == 6 || type >= std::size(kDims)) return Fail("resource type " + std::to_string(type) + " is not modelled");
          Resource r;
          r.dim = (inst.token >> 31) != 0 && kDims[type] == eval::TexDim::D2 ? eval::TexDim::Rect : kDims[type];
          const uint32_t format = (word >> 20) & 7u;
          r.format = format == 3 ? eval::TexFormat::Int : format == 4 ? eval::TexFormat::UInt : eval::TexFormat::Float;
          p.resources[(inst.token >> 16) & 0xFFu] = r;
        }
        return true;
      }
      case Layout::Literal: {
        if (!Take(p, pos, end, src) || end - pos < 4) return false;
        p.literals.push_back({{il::IlRegType(src.token), il::IlRegNumber(src.token)},
                              {p.words[pos], p.words[pos + 1], p.words[pos + 2], p.words[pos + 3]}});
        pos += 4;
        return true;
      }
      case Layout::ConstantBuffer:
        if (((inst.token >> 31) & 1u) != 0) return Fail("immediate constant buffers are not modelled");
        return Take(p, pos, end, src);
      case Layout::CountedList:
        if (pos >= end) return false;
        pos += 1 + p.words[pos];
        return pos <= end;
      case Layout::InterfacePtr:
        if (end - pos < 3) return false;
        pos += 2;
        pos += 1 + p.words[pos];
        return pos <= end;
    }
    return false;
  }

  // ---- running ----
  struct Lane {
    size_t pc = 0;
    std::vector<size_t> returns;
    size_t steps = 0;
    bool done = false;
  };
  enum class Step : uint8_t { Next, Done, Derivative, Failed };

  void Begin(const Program& p) {
    for (const auto& [key, value] : p.literals) {
      registers_[key] = value;
      written_[key] = 0xF;
    }
  }

  bool RunAlone(const Program& p, size_t maxSteps) {
    Begin(p);
    Lane lane;
    for (;;) {
      const Step s = Execute(p, lane, maxSteps, false);
      if (s == Step::Done) return true;
      if (s == Step::Failed) return false;
      if (s == Step::Derivative) return Fail("derivatives need a quad (RunQuad)");
    }
  }

  // A source's value: the register through its swizzle and modifiers.
  // `needed` names the positions whose channel must have been written (strict).
  bool ReadSource(const il::IlSrcOperand& src, Kind kind, uint32_t needed, Value* out) {
    const Key key = SourceKey(src);
    if (!fault_.empty()) return false;
    const Value& r = registers_[key];
    const uint32_t written = WrittenMask(key.first, key.second);
    const uint32_t m = il::IlHasModifier(src.token) ? src.modifier : 0;
    const bool modified = il::IlHasModifier(src.token);
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t sel = modified ? (m >> (4 * i)) & 7u : i;
      const bool neg = modified && ((m >> (4 * i + 3)) & 1u) != 0;
      if (strictReads && sel < 4 && ((needed >> i) & 1u) != 0 && ((written >> sel) & 1u) == 0)
        return ReadFault(key, sel);
      Word v = sel < 4 ? r[sel] : (sel == 4 ? 0u : (kind == Kind::kFloat ? eval::kOne : 1u));
      if ((m >> 20) & 1u) v = kind == Kind::kFloat ? eval::FAbs(v) : eval::IAbs(v);
      if (neg && kind == Kind::kDouble)
        v = i % 2 == 1 ? v ^ 0x80000000u : v;
      else if (neg)
        v = kind == Kind::kFloat ? eval::FNeg(v) : eval::INeg(v);
      if ((m >> 16) & 1u) v = eval::FSub(eval::kOne, v);     // invert: 1 - x
      if ((m >> 17) & 1u) v = eval::FSub(v, F(0.5f));        // bias: x - 0.5
      if ((m >> 19) & 1u) v = eval::FSub(eval::FMul(v, F(2.0f)), eval::kOne);  // sign: 2x - 1
      if ((m >> 18) & 1u) v = eval::FMul(v, F(2.0f));        // times two
      (*out)[i] = v;
    }
    // divcomp: every component divided by the y, z or w one (projection).
    if (const uint32_t by = (m >> 21) & 7u; by >= 1 && by <= 3) {
      const Word d = (*out)[by];
      for (Word& v : *out) v = eval::FDiv(v, d);
    }
    if ((m >> 24) & 1u)
      for (Word& v : *out) v = eval::FSaturate(v);
    return true;
  }

  bool ReadFault(const Key& key, uint32_t channel) {
    static constexpr std::pair<uint32_t, const char*> kNames[] = {
        {4, "r"}, {kInputType, "v"}, {kOutputType, "o"}, {kLiteralType, "l"}, {kIndexedTempType, "x"},
        {kCbType, "cb"}, {kAddressType, "a"}, {kWinCoordType, "vWinCoord"}, {kFaceType, "vFace"}};
    std::string reg = "type" + std::to_string(key.first) + "_";
    for (const auto& [type, name] : kNames)
      if (type == key.first) reg = name;
    const bool indexed = key.first == kIndexedTempType || key.first == kCbType || key.first == kImmediateCbType;
    reg += indexed ? std::to_string(key.second >> 16) + "[" + std::to_string(key.second & 0xFFFFu) + "]"
                   : std::to_string(key.second);
    fault_ = "read of " + reg + "." + "xyzw"[channel] + ", never written";
    return false;
  }

  // A two-dimensional source (per-vertex input: vertex, then register) is
  // register (vertex << 16) + register of its file.
  Key SourceKey(const il::IlSrcOperand& src) {
    const Key outer = Where(src.token, src.immediate, src.addressToken, src.addressModifier, src.relativeWord);
    if ((src.presence & il::IlSrcOperand::kDimension) == 0) return outer;
    const Key inner =
        Where(src.dimension, src.dimImmediate, src.dimAddressToken, src.dimAddressModifier, src.dimRelativeWord);
    return {outer.first, (outer.second << 16) + inner.second};
  }

  // The register an operand names: indexed files (x#[k], cb#[k], icb[k],
  // also addressed) count from their number times 2^16.
  Key Where(uint32_t token, uint32_t immediate, uint32_t addressToken, uint32_t addressModifier,
            uint32_t relativeWord) {
    const uint32_t type = il::IlRegType(token), number = il::IlRegNumber(token);
    const bool indexedFile = type == kIndexedTempType || type == kCbType || type == kImmediateCbType;
    uint32_t index = il::IlHasImmediate(token) ? immediate : 0;
    if (il::IlRelativeMode(token) == il::kIlRelRegister) {
      // Relative to a component of the address register the mova loaded.
      index += registers_[{kAddressType, 0}][(relativeWord >> 17) & 3u];
      return {type, indexedFile ? (number << 16) + index : number + index};
    }
    if (il::IlRelativeMode(token) == il::kIlRelAddress) {
      il::IlSrcOperand address;
      address.token = addressToken & ~(3u << 23 | il::kIlDimensionFollows | il::kIlImmediateFollows);
      address.modifier = addressModifier;
      Value a{};
      ReadSource(address, Kind::kInt, 1, &a);
      index += a[0];
      // A relatively addressed register file other than the indexed ones
      // counts from the register's own number.
      if (!indexedFile) return {type, number + index};
    } else if (!indexedFile) {
      return {type, number};
    }
    return {type, (number << 16) + index};
  }

  Key DestinationKey(const il::IlDstOperand& dst) {
    return Where(dst.token, dst.immediate, dst.addressToken, dst.addressModifier, dst.relativeWord);
  }
  static uint32_t WriteModes(const il::IlDstOperand& dst, uint32_t i) {
    return il::IlHasModifier(dst.token) ? (dst.modifier >> (2 * i)) & 3u : 1u;
  }
  static uint32_t WrittenPositions(const il::IlDstOperand& dst) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 4; ++i)
      if (WriteModes(dst, i) == 1) mask |= 1u << i;
    return mask;
  }

  void Write(const il::IlDstOperand& dst, const Value& result) {
    const Key key = DestinationKey(dst);
    Value& target = registers_[key];
    uint32_t& written = written_[key];
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t mode = WriteModes(dst, i);
      Word v = result[i];
      // Saturate clamps a float result into [0, 1] (NaN to 0).
      if (il::IlHasModifier(dst.token) && ((dst.modifier >> 8) & 1u) != 0) v = eval::FSaturate(v);
      if (mode == 1) target[i] = v;
      if (mode == 2) target[i] = 0;
      if (mode == 3) target[i] = eval::kOne;
      if (mode != 0) written |= 1u << i;
    }
  }

  // The sources of an instruction, decoded and read.
  bool ReadSources(const Program& p, const Inst& inst, size_t at, int count, Kind kind, const uint32_t* needed,
                   Sources* out) {
    for (int k = 0; k < count; ++k) {
      il::IlSrcOperand src;
      if (!Take(p, at, inst.end, src)) return false;
      if (!ReadSource(src, kind, needed[k], &(*out)[static_cast<size_t>(k)])) return false;
    }
    return true;
  }

  Value Compute(const Op& op, const Sources& s, uint32_t control, uint32_t positions) {
    Value d{};
    switch (op.shape) {
      case Shape::Channel:
        for (size_t i = 0; i < 4; ++i) {
          const Word channel[4] = {s[0][i], s[1][i], s[2][i], s[3][i]};
          if ((positions >> i) & 1u) d[i] = op.channel(channel, control);
        }
        return d;
      case Shape::Scalar: {
        const Word w[4] = {s[0][3], s[1][3], s[2][3], s[3][3]};
        d.fill(op.channel(w, control));
        return d;
      }
      case Shape::Pair:
        for (size_t p = 0; p < 2; ++p) {
          const double in[3] = {AsDouble(s[0], p), AsDouble(s[1], p), AsDouble(s[2], p)};
          SetDouble(d, p, op.pair(in));
        }
        return d;
      case Shape::Whole:
        return op.whole(s, control);
    }
    return d;
  }

  // Runs this lane until it ends, fails, or (quad) reaches a derivative.
  Step Execute(const Program& p, Lane& lane, size_t maxSteps, bool quad) {
    while (lane.pc < p.insts.size()) {
      if (lane.steps++ >= maxSteps) return FailStep("too many steps");
      const Inst& inst = p.insts[lane.pc];
      token_ = inst.token;
      const Step s = ExecuteOne(p, inst, lane, quad);
      if (s != Step::Next) return s;
      if (!fault_.empty()) return FailStep(fault_ + " by " + OpcodeName(inst.opcode) + " (instruction " +
                                           std::to_string(lane.pc) + ")");
    }
    return Step::Done;
  }

  // Channel x of the instruction's first source, read as an integer.
  uint32_t FirstWord(const Program& p, const Inst& inst) {
    il::IlSrcOperand src;
    size_t at = inst.operands;
    Value v{};
    Take(p, at, inst.end, src);
    ReadSource(src, Kind::kInt, 1, &v);
    return v[0];
  }
  bool Condition(const Program& p, const Inst& inst) { return FirstWord(p, inst) != 0; }

  Step ExecuteOne(const Program& p, const Inst& inst, Lane& lane, bool quad) {
    auto jumpOut = [&](size_t opener) { lane.pc = p.insts[opener].match + 1; };
    switch (inst.flow) {
      case Flow::If: case Flow::IfZ: {
        const bool c = Condition(p, inst) == (inst.flow == Flow::If);
        lane.pc = c ? lane.pc + 1 : inst.match + 1;
        return Step::Next;
      }
      case Flow::Ifc: {
        size_t at = inst.operands;
        Sources s{};
        const uint32_t needed[2] = {1, 1};
        if (!ReadSources(p, inst, at, 2, Kind::kFloat, needed, &s)) break;
        lane.pc = Relation((inst.token >> 16) & 7u, s[0][0], s[1][0]) ? lane.pc + 1 : inst.match + 1;
        return Step::Next;
      }
      case Flow::Else: lane.pc = inst.match + 1; return Step::Next;
      case Flow::EndLoop: lane.pc = inst.match + 1; return Step::Next;
      case Flow::Break: jumpOut(inst.loop); return Step::Next;
      case Flow::BreakZ: case Flow::BreakNZ:
        if (Condition(p, inst) == (inst.flow == Flow::BreakNZ)) jumpOut(inst.loop);
        else ++lane.pc;
        return Step::Next;
      case Flow::Continue: lane.pc = inst.loop + 1; return Step::Next;
      case Flow::ContinueZ: case Flow::ContinueNZ:
        lane.pc = Condition(p, inst) == (inst.flow == Flow::ContinueNZ) ? inst.loop + 1 : lane.pc + 1;
        return Step::Next;
      case Flow::Switch: {
        const uint32_t selector = FirstWord(p, inst);
        // The matching case, else default, else past endswitch.
        size_t target = inst.match + 1, fallback = inst.match + 1;
        for (size_t k = lane.pc + 1; k < inst.match; ++k) {
          const Inst& c = p.insts[k];
          if (c.loop != lane.pc) continue;
          if (c.flow == Flow::Case && p.words[c.operands] == selector) {
            target = k + 1;
            break;
          }
          if (c.flow == Flow::Default) fallback = k + 1;
        }
        lane.pc = target != inst.match + 1 ? target : fallback;
        return Step::Next;
      }
      case Flow::DiscardZ: case Flow::DiscardNZ:
        if (Condition(p, inst) == (inst.flow == Flow::DiscardNZ)) {
          discarded = true;
          if (!quad) return Step::Done;  // alone: nothing after a discard matters
        }
        ++lane.pc;
        return Step::Next;
      case Flow::Call: {
        const auto callee = p.functions.find(p.words[inst.operands] & 0xFFFFu);
        if (callee == p.functions.end()) return FailStep("call of a missing function");
        lane.returns.push_back(lane.pc + 1);
        lane.pc = callee->second + 1;
        return Step::Next;
      }
      case Flow::Fcall: {
        const Key choice{(inst.token >> 16) & 0x3FFFu, FirstWord(p, inst)};
        const auto chosen = subroutineChoices.find(choice);
        if (chosen == subroutineChoices.end())
          return FailStep("no function chosen for subroutine uniform " + std::to_string(choice.first) + "[" +
                          std::to_string(choice.second) + "]");
        const auto callee = p.functions.find(chosen->second);
        if (callee == p.functions.end()) return FailStep("fcall of a missing function");
        lane.returns.push_back(lane.pc + 1);
        lane.pc = callee->second + 1;
        return Step::Next;
      }
      case Flow::Return:
        if (lane.returns.empty()) {
          lane.done = true;
          return Step::Done;
        }
        lane.pc = lane.returns.back();
        lane.returns.pop_back();
        return Step::Next;
      case Flow::Func: return FailStep("ran into a function");
      case Flow::Emit: case Flow::Cut: case Flow::EmitCut: {
        // The _stream forms carry the stream in the token; the plain ones use stream 0.
        const bool streamForm = il::IlOpcodeNames()[inst.opcode].syntaxClass == 1022;
        const uint32_t stream = streamForm ? (inst.token >> 16) & 0x3FFFu : 0;
        if (inst.flow != Flow::Cut) {
          Emitted vertex{stream, false, {}, {}};
          for (const auto& [key, mask] : written_)
            if (key.first == kOutputType && mask != 0) {
              vertex.outputs[key.second] = registers_[key];
              vertex.masks[key.second] = mask;
            }
          emits.push_back(std::move(vertex));
        }
        if (inst.flow != Flow::Emit) emits.push_back({stream, true, {}, {}});
        ++lane.pc;
        return Step::Next;
      }
      case Flow::Derivative:
        if (!quad) return FailStep("derivatives need a quad (RunQuad)");
        return Step::Derivative;
      case Flow::Sample: case Flow::Load: case Flow::ResInfo:
        if (!ExecuteResource(p, inst)) break;
        ++lane.pc;
        return Step::Next;
      case Flow::Cmov: {
        // cmov keeps the destination where its condition is clear.
        il::IlDstOperand dst;
        size_t at = inst.operands;
        Take(p, at, inst.end, dst);
        Sources s{};
        const uint32_t positions = WrittenPositions(dst);
        const uint32_t needed[2] = {positions, positions};
        if (!ReadSources(p, inst, at, 2, Kind::kFloat, needed, &s)) break;
        const Value old = registers_[DestinationKey(dst)];
        Value d{};
        for (size_t i = 0; i < 4; ++i) d[i] = s[0][i] != 0 ? s[1][i] : old[i];
        Write(dst, d);
        ++lane.pc;
        return Step::Next;
      }
      case Flow::Alu: {
        const Op& op = *inst.alu;
        il::IlDstOperand dst;
        size_t at = inst.operands;
        Take(p, at, inst.end, dst);
        const uint32_t positions = WrittenPositions(dst);
        uint32_t needed = op.shape == Shape::Channel ? positions : op.shape == Shape::Scalar ? 0x8u : op.reads;
        if (op.shape == Shape::Pair) needed = ((positions & 3u) ? 3u : 0u) | ((positions & 12u) ? 12u : 0u);
        const uint32_t perSource[4] = {needed, needed, needed, needed};
        Sources s{};
        if (!ReadSources(p, inst, at, op.sources, op.kind, perSource, &s)) break;
        // The control field: bits 16 on (relation, zero-operation, ffb
        // mode, nrm4), with cmp's compare value at bits 22-24 moved to 6-8.
        const uint32_t control = ((inst.token >> 16) & 0x3Fu) | (((inst.token >> 22) & 7u) << 6);
        Value result = Compute(op, s, control, positions);
        if (alterResult) alterResult(inst.opcode, s, result);
        Write(dst, result);
        if (lane.returns.empty()) lastMainWrite = {il::IlRegType(dst.token), il::IlRegNumber(dst.token)};
        ++lane.pc;
        return Step::Next;
      }
      default:
        ++lane.pc;
        return Step::Next;
    }
    return fault_.empty() ? FailStep("bad operands of " + OpcodeName(inst.opcode)) : Step::Next;
  }

  // The number of coordinates a dimension reads (layer included).
  static uint32_t CoordinateCount(eval::TexDim dim) {
    static constexpr uint32_t kCounts[] = {1, 1, 2, 2, 3, 3, 3, 4, 2, 2, 3};
    return kCounts[static_cast<size_t>(dim)];
  }
  static uint32_t Mask(uint32_t n) { return (1u << n) - 1u; }

  bool ExecuteResource(const Program& p, const Inst& inst) {
    const uint32_t id = (inst.token >> 16) & 0xFFu;
    const auto declared = p.resources.find(id);
    il::IlDstOperand dst;
    size_t at = inst.operands;
    Take(p, at, inst.end, dst);
    const std::string name = OpcodeName(inst.opcode);
    if (inst.flow == Flow::Load && buffers.count(id) != 0) {
      // Element .x of a buffer the test gave (zeros past it).
      Sources s{};
      const uint32_t needed[1] = {1};
      if (!ReadSources(p, inst, at, 1, Kind::kUInt, needed, &s)) return false;
      const std::vector<Value>& b = buffers[id];
      Write(dst, s[0][0] < b.size() ? b[s[0][0]] : Value{});
      return true;
    }
    if (declared == p.resources.end()) return Fail(name + " of undeclared resource " + std::to_string(id));
    const Resource& r = declared->second;
    const uint32_t coords = CoordinateCount(r.dim);
    if (inst.flow == Flow::ResInfo) {
      Sources s{};
      const uint32_t needed[1] = {1};
      if (!ReadSources(p, inst, at, 1, Kind::kUInt, needed, &s)) return false;
      const eval::TexSize base = eval::TextureSize(id, r.dim, 0);
      const eval::TexSize level = eval::TextureSize(id, r.dim, s[0][0]);
      // Width, then height or layers, then depth or layers, then levels.
      const bool oneD = r.dim == eval::TexDim::D1 || r.dim == eval::TexDim::D1Array || r.dim == eval::TexDim::Buffer;
      Value v{level.width, oneD ? (r.dim == eval::TexDim::D1Array ? level.depth : 0) : level.height,
              oneD || coords < 3 || r.dim == eval::TexDim::Cube ? 0 : level.depth, base.levels};
      const bool integers = ((inst.token >> 24) & 15u) != 0;
      if (!integers)
        for (Word& w : v) w = eval::UToF(w);
      Write(dst, v);
      return true;
    }
    if (inst.flow == Flow::Load) {
      Sources s{};
      const uint32_t needed[1] = {r.dim == eval::TexDim::Buffer ? 1u : Mask(coords) | 0x8u};
      if (!ReadSources(p, inst, at, 1, Kind::kInt, needed, &s)) return false;
      const int32_t c[4] = {static_cast<int32_t>(s[0][0]), static_cast<int32_t>(s[0][1]),
                            static_cast<int32_t>(s[0][2]), static_cast<int32_t>(s[0][3])};
      const bool multisample = r.dim == eval::TexDim::D2Ms || r.dim == eval::TexDim::D2MsArray;
      const float offsets[3] = {Offset(inst, 0), Offset(inst, 1), Offset(inst, 2)};
      Write(dst, eval::Texel(id, r.dim, c, multisample ? 0 : c[3], r.format, multisample ? c[3] : 0, offsets));
      return true;
    }
    // The sample family: coordinates, [reference], [lod or bias | two gradients].
    const bool compare = name.rfind("sample_c", 0) == 0;
    const char last = name.back();
    eval::SampleRequest request;
    request.format = r.format;
    int count = 1 + (compare ? 1 : 0);
    if (name != "sample" && name != "sample_c" && name != "sample_c_lz") count += last == 'g' ? 2 : 1;
    Sources s{};
    const uint32_t extents = Mask(r.dim == eval::TexDim::CubeArray || r.dim == eval::TexDim::Cube ? 3 : coords -
                                  (r.dim == eval::TexDim::D1Array || r.dim == eval::TexDim::D2Array ||
                                   r.dim == eval::TexDim::D2MsArray ? 1 : 0));
    uint32_t needed[4] = {Mask(coords), 1, 1, 1};
    for (int k = compare ? 2 : 1; k < count; ++k) needed[k] = last == 'g' ? extents : 1;
    if (!ReadSources(p, inst, at, count, Kind::kFloat, needed, &s)) return false;
    for (size_t i = 0; i < 4; ++i) request.coords[i] = AsFloat(s[0][i]);
    for (int i = 0; i < 3; ++i) request.offsets[i] = Offset(inst, i);
    const size_t extra = compare ? 2 : 1;
    if (last == 'l') {
      request.mode = eval::LodMode::Explicit;
      request.lod = AsFloat(s[extra][0]);
    } else if (last == 'b') {
      request.bias = AsFloat(s[extra][0]);
    } else if (last == 'g') {
      request.mode = eval::LodMode::Gradient;
      for (size_t i = 0; i < 3; ++i) {
        request.dx[i] = AsFloat(s[extra][i]);
        request.dy[i] = AsFloat(s[extra + 1][i]);
      }
    } else if (name == "sample_c_lz") {
      request.mode = eval::LodMode::Explicit;
    }
    Value sampled = compare && compareMode ? eval::SampleCompare(id, r.dim, request, s[1][0])
                                           : eval::Sample(id, r.dim, request);
    if (alterResult) alterResult(inst.opcode, s, sampled);
    Write(dst, sampled);
    return true;
  }
  // Texel offset `i` of the offset word: a signed byte of half texels.
  static float Offset(const Inst& inst, int i) {
    if (((inst.token >> 29) & 1u) == 0) return 0;
    return static_cast<float>(static_cast<int8_t>((inst.offsetWord >> (8 * i)) & 0xFFu)) / 2.0f;
  }

  // The derivative instruction of a quad, computed from the four lanes. The
  // evaluations read the input's value across the quad too: at the centroid
  // (the centre: every quad is covered whole) or at an offset from the
  // centre in pixels, along the quad's coarse gradients (inputs are affine
  // over a quad).
  static bool Derive(std::array<IlEvaluator, 4>& lanes, const Program& p, const Inst& inst) {
    std::array<Value, 4> v{}, offset{};
    std::array<il::IlDstOperand, 4> dst{};
    const std::string name = OpcodeName(inst.opcode);
    const bool snapped = name == "eval_snapped";
    for (size_t l = 0; l < 4; ++l) {
      size_t at = inst.operands;
      Take(p, at, inst.end, dst[l]);
      Sources s{};
      const uint32_t needed[2] = {WrittenPositions(dst[l]), 0x3u};
      if (!lanes[l].ReadSources(p, inst, at, snapped ? 2 : 1, Kind::kFloat, needed, &s)) return false;
      v[l] = s[0];
      offset[l] = s[1];
    }
    if (name == "eval_centroid" || snapped) {
      for (size_t l = 0; l < 4; ++l) {
        Value d = v[l];
        for (size_t i = 0; snapped && i < 4; ++i) {
          const Word dx = eval::FSub(v[1][i], v[0][i]), dy = eval::FSub(v[2][i], v[0][i]);
          d[i] = eval::FAdd(eval::FAdd(v[l][i], eval::FMul(dx, offset[l][0])), eval::FMul(dy, offset[l][1]));
        }
        lanes[l].Write(dst[l], d);
      }
      return true;
    }
    const bool fine = ((inst.token >> 23) & 1u) != 0 || lanes[0].coarseAsFine;
    for (size_t l = 0; l < 4; ++l) {
      // Row and column partners: coarse ones are the quad's first row and column.
      const size_t row = fine ? (l & 2u) : 0, column = fine ? (l & 1u) : 0;
      Value d{};
      for (size_t i = 0; i < 4; ++i) {
        const Word dx = eval::FSub(v[row + 1][i], v[row][i]);
        const Word dy = eval::FSub(v[column + 2][i], v[column][i]);
        d[i] = name == "dsx" ? dx : name == "dsy" ? dy : eval::FAdd(eval::FAbs(dx), eval::FAbs(dy));
      }
      lanes[l].Write(dst[l], d);
    }
    return true;
  }

  Step FailStep(const std::string& what) {
    error = what;
    return Step::Failed;
  }
  bool Fail(const std::string& what) {
    error = what;
    return false;
  }

  std::map<Key, Value> registers_;
  std::map<Key, uint32_t> written_;
  std::string fault_;     // a strict read failed
  uint32_t token_ = 0;    // the opcode token of the instruction running
};

}  // namespace orv::SCL::testing

// Copies one function's token list into the program instruction by
// instruction, writing each with its final numbers: literal registers
// renumbered in the order the literal pass meets them, uniform registers
// through the constant register map, resources and UAVs through their maps,
// interface registers through the stage's register maps, calls bound to
// the samplers the caller passes. Every read is checked; an instruction the
// walk cannot take is an internal error, never skipped as one word.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include "analysis/il/il_opcode_names.h"
#include "analysis/il/il_tokens.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/link/program_link.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/diagnostics.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

// Numbers handed to LinkServices::Report: the first when a sample with a run-time sampler index is
// met without shader model 5, the second, with the callee's name, when a called function has no
// instructions.
enum : int { kDiagIndexedSampler = 15, kDiagNotImplementedCall = 401 };

// Tells Operands which number in the instruction word's bits from 16 up must be remapped, and
// through which map.
enum class Field : uint8_t { kNone, kResource, kUav };

// The operand counts cover only full destination and source operands. Extra words, such as an
// index word or the one after bufinfo, are handled by opcode or flag bit in Operands.
struct Shape {
  bool known = false;
  uint8_t destinations = 0;
  uint8_t sources = 0;
  Field field = Field::kNone;
};

// One row gives the same shape to all opcodes from first to last, so {1, 2, N, 31, 32} describes
// opcodes 31 and 32.
struct ShapeRow {
  uint8_t destinations;
  uint8_t sources;
  Field field;
  uint16_t first;
  uint16_t last;
};

constexpr Field R = Field::kResource;
constexpr Field U = Field::kUav;
constexpr Field N = Field::kNone;

// Operand shapes of the opcodes with operands (ranges inclusive).
constexpr ShapeRow kShapeRows[] = {
    {1, 0, N, 118, 119}, {1, 0, N, 126, 126}, {1, 0, N, 256, 257}, {1, 0, N, 460, 460}, {1, 0, U, 318, 318},
    {0, 0, N, 105, 105}, {0, 0, N, 218, 218},
    // one destination, one source
    {1, 1, N, 1, 2}, {1, 1, N, 4, 5}, {1, 1, N, 11, 11}, {1, 1, N, 18, 18}, {1, 1, N, 37, 38},
    {1, 1, N, 44, 45}, {1, 1, N, 48, 49}, {1, 1, N, 51, 51}, {1, 1, N, 56, 56}, {1, 1, N, 58, 58},
    {1, 1, N, 60, 60}, {1, 1, N, 71, 72}, {1, 1, N, 74, 74}, {1, 1, N, 76, 77}, {1, 1, N, 81, 81},
    {1, 1, N, 84, 85}, {1, 1, N, 87, 88}, {1, 1, N, 90, 90}, {1, 1, N, 92, 92}, {1, 1, N, 98, 99},
    {1, 1, N, 142, 142}, {1, 1, N, 154, 154}, {1, 1, N, 168, 171}, {1, 1, N, 177, 177}, {1, 1, N, 180, 180},
    {1, 1, N, 189, 189}, {1, 1, N, 191, 191}, {1, 1, N, 194, 195}, {1, 1, N, 197, 197}, {1, 1, N, 295, 296},
    {1, 1, N, 301, 301}, {1, 1, N, 324, 329}, {1, 1, N, 336, 336}, {1, 1, N, 339, 340}, {1, 1, N, 342, 344},
    {1, 1, N, 356, 356}, {1, 1, R, 134, 134}, {1, 1, R, 136, 136}, {1, 1, R, 199, 199}, {1, 1, R, 201, 201},
    {1, 1, R, 351, 351}, {1, 1, R, 135, 135}, {1, 1, U, 224, 226},
    // no destination, one source
    {0, 1, N, 55, 55}, {0, 1, N, 62, 62}, {0, 1, N, 101, 102}, {0, 1, N, 111, 112}, {0, 1, N, 114, 114},
    {0, 1, N, 130, 131}, {0, 1, N, 316, 316},
    // one destination, two sources
    {1, 2, N, 3, 3}, {1, 2, N, 12, 12}, {1, 2, N, 19, 19}, {1, 2, N, 31, 32}, {1, 2, N, 34, 35},
    {1, 2, N, 65, 65}, {1, 2, N, 68, 68}, {1, 2, N, 70, 70}, {1, 2, N, 73, 73}, {1, 2, N, 78, 78},
    {1, 2, N, 82, 82}, {1, 2, N, 91, 91}, {1, 2, N, 143, 145}, {1, 2, N, 147, 153}, {1, 2, N, 155, 160},
    {1, 2, N, 162, 167}, {1, 2, N, 172, 172}, {1, 2, N, 174, 174}, {1, 2, N, 176, 176}, {1, 2, N, 178, 179},
    {1, 2, N, 188, 188}, {1, 2, N, 192, 193}, {1, 2, N, 196, 196}, {1, 2, N, 203, 206}, {1, 2, N, 208, 208},
    {1, 2, N, 297, 298}, {1, 2, N, 322, 323}, {1, 2, N, 337, 338}, {1, 2, N, 372, 373}, {1, 2, R, 137, 137},
    {1, 2, R, 139, 140}, {1, 2, R, 319, 320}, {1, 2, U, 228, 229}, {1, 2, U, 244, 254}, {1, 2, U, 394, 395},
    // no destination, two sources
    {0, 2, N, 52, 52}, {0, 2, U, 227, 227}, {0, 2, U, 233, 242}, {0, 2, U, 390, 391},
    // one destination, three sources
    {1, 3, N, 10, 10}, {1, 3, N, 13, 13}, {1, 3, N, 33, 33}, {1, 3, N, 47, 47}, {1, 3, N, 63, 64},
    {1, 3, N, 146, 146}, {1, 3, N, 161, 161}, {1, 3, N, 173, 173}, {1, 3, N, 198, 198}, {1, 3, N, 299, 300},
    {1, 3, N, 330, 335}, {1, 3, N, 341, 341}, {1, 3, N, 449, 457}, {1, 3, R, 138, 138}, {1, 3, R, 292, 292},
    {1, 3, R, 294, 294}, {1, 3, R, 321, 321}, {1, 3, U, 255, 255},
    {0, 3, U, 243, 243},
    {1, 4, N, 317, 317}, {1, 4, R, 293, 293},
};

constexpr size_t kShapeTableSize = 1024;

// Spreads the rows into a table indexed by opcode, at compile time. Opcodes no row covers keep
// known == false, which Instruction relies on to tell single-word instructions from those with
// operands. A row reaching 1024 or more would index past the array during constant evaluation and
// fail to compile, so kShapeTableSize has to grow with the rows.
constexpr std::array<Shape, kShapeTableSize> BuildShapes() {
  std::array<Shape, kShapeTableSize> shapes{};
  for (const ShapeRow& row : kShapeRows)
    for (uint32_t op = row.first; op <= row.last; ++op) shapes[op] = {true, row.destinations, row.sources, row.field};
  return shapes;
}
constexpr std::array<Shape, kShapeTableSize> kShapes = BuildShapes();

// Sample and fetch opcodes carry the sampler in bits 24-27 beside the resource.
constexpr bool HasSamplerField(uint32_t op) {
  // The opcodes listed here must also have a kResource row in kShapeRows, because the sampler bits
  // are written only on that path. The resource opcodes 134, 135, 201 and 351 are left out and
  // keep their bits 24-27 apart from the resource field itself.
  return (op >= 136 && op <= 140) || op == 199 || (op >= 292 && op <= 294) || (op >= 319 && op <= 321);
}
// These two hold a 12-bit resource number in bits 16-27. That covers the bits other opcodes use
// for the sampler, so no opcode may be in both this set and HasSamplerField. Bit 0x80 is then an
// ordinary part of the number and does not mark a sampler parameter.
constexpr bool WideResourceField(uint32_t op) { return op == 134 || op == 351; }

constexpr uint32_t kOpCall = IlOp("call");
constexpr uint32_t kOpFunc = IlOp("func");
constexpr uint32_t kOpEndmain = IlOp("endmain");
constexpr uint32_t kOpRetDyn = IlOp("ret_dyn");
constexpr uint32_t kOpDclResource = IlOp("dcl_resource");
constexpr uint32_t kOpDef = IlOp("def");
constexpr uint32_t kOpCut = IlOp("cut");
constexpr uint32_t kOpEmit = IlOp("emit");
constexpr uint32_t kOpEmitStream = IlOp("emit_stream");
constexpr uint32_t kOpCutStream = IlOp("cut_stream");
constexpr uint32_t kOpCase = IlOp("case");
constexpr uint32_t kOpFcall = IlOp("fcall");
constexpr uint32_t kOpBufinfo = IlOp("bufinfo");
constexpr uint32_t kOpResinfo = IlOp("resinfo");
constexpr uint32_t kOpGetlod = IlOp("getlod");
constexpr uint32_t kOpWithCount = 15;  // copies a counted run of words
// The shape rows and the range tests above use plain opcode numbers while the switch uses names;
// this ties the two together for some opcodes that need special handling.
static_assert(kOpResinfo == 135 && kOpGetlod == 201 && kOpBufinfo == 318 && kOpCall == 8);

constexpr uint32_t kRegConstant = 1;
constexpr uint32_t kRegOutput = 34;
constexpr uint32_t kRegInput = 33;
constexpr uint32_t kRegIndexed = 30;
constexpr uint32_t kRegConstantBuffer = 31;
constexpr uint32_t kRegGlobal = 38;
constexpr uint32_t kRegMemory = 47;
constexpr uint32_t kRegInputControlPoint = 48;
constexpr uint32_t kRegPatchConstant = 49;
constexpr uint32_t kRegOutputControlPoint = 51;
// Set in the declared register number of a uniform. A constant read without it is a literal and
// goes through literalMap instead of the uniform map.
constexpr uint32_t kUniformMarker = 0x8000;
// With the uniform marker: one of the internal uniforms the translation declares.
constexpr uint32_t kInternalUniformBit = 0x4000;
// The internal arrays holding one element per sampler resource, in lookup order.
constexpr const char* kPerSamplerArrays[] = {"__ZEV_TexBufferSwizzle", "__ZEV_TexCompareParam1DArray",
                                             "__ZEV_TexCompareParam2DArray", "__ZEV_DepthFailValue1DArray",
                                             "__ZEV_DepthFailValue2DArray"};
// Marks the register of a uniform-block member.
constexpr uint32_t kBlockMarker = 0x10000;
// IL source swizzle xyzw.
constexpr uint32_t kIdentitySwizzle = 0x3210;
// Double emulation's input-conversion subroutine (IEEE double to the
// emulated form).
constexpr int32_t kConvertInputSlot = 1;
// Sources that follow an instruction whose resource is chosen at run time.
constexpr int kIndexSources = 2;

// Lets Instruction copy a one-word instruction without a shape row while still rejecting numbers
// that are no opcode. A negative syntaxClass counts as unknown even though the index lies inside
// the name table.
bool KnownOpcode(uint32_t op) {
  const auto& names = il::IlOpcodeNames();
  return op < names.size() && names[op].syntaxClass >= 0;
}

// Replaces the low 16 bits and keeps the type and flag bits above them: token 0x00018005 with
// number 7 gives 0x00010007. A larger number is cut to 16 bits without notice.
uint32_t WithRegister(uint32_t token, uint32_t number) { return (token & ~0xFFFFu) | (number & 0xFFFFu); }

// A register without an entry keeps its own number, so an incomplete map acts as the identity for
// the rest. Code that must tell "unmapped" from "mapped to itself" has to search the map directly.
int32_t Lookup(const std::map<int32_t, int32_t>& map, int32_t key) {
  const auto found = map.find(key);
  return found == map.end() ? key : found->second;
}

// One walk over one token list. pos_ moves forward through in_ while the methods append the
// rewritten words to out_. A method that returns false ends the walk and leaves out_ partly
// written. Literal numbers, bindings, copies and argument cursors live in the caller's
// AssemblyState, so they carry over from one walk to the next, and the order in which functions
// are linked matters.
class Linker {
 public:
  Linker(GLCompiler& c, LinkServices& linker, AssemblyState& state, GLFunction* current, const std::vector<uint32_t>& in,
         std::vector<uint32_t>& out, bool isMain)
      : c_(c), linker_(linker), state_(state), current_(current), in_(in), out_(out), isMain_(isMain) {}

  // Instruction consumes at least one word per round, so the loop ends. It stops normally only
  // when the last instruction finishes exactly at the end of the input.
  bool Run() {
    while (pos_ < in_.size()) {
      if (!Instruction()) return false;
    }
    return true;
  }

  // Stays empty when the walk stopped at a limit it already reported through linker_;
  // LinkFunctionTokens then adds no second message.
  std::string failure;

 private:
  // The checked read for words after the first one. Instruction's first read and Literal's block
  // of reads index in_ directly, after their own length checks.
  bool Take(uint32_t& word) {
    if (pos_ >= in_.size()) return Fail("an instruction runs past the end of its function");
    word = in_[pos_++];
    return true;
  }
  bool Copy() {
    uint32_t w = 0;
    if (!Take(w)) return false;
    out_.push_back(w);
    return true;
  }
  // Keeps the first text, which is the one nearest the cause. Returns false so that callers can
  // return its result directly.
  bool Fail(const std::string& text) {
    if (failure.empty()) failure = text;
    return false;
  }

  bool Instruction() {
    // Run has just checked that this word exists.
    const uint32_t w = in_[pos_++];
    const uint32_t op = il::IlOpcodeOf(w);
    switch (op) {
      case kOpCall: return Call(w);
      case kOpWithCount: {
        out_.push_back(w);
        uint32_t n = 0;
        if (!Take(n)) return false;
        out_.push_back(n);
        // The run length is in the low 16 bits, while the count word itself is copied whole:
        // 0x00030002 is followed by two words.
        for (uint32_t k = 0; k < (n & 0xFFFF); ++k)
          if (!Copy()) return false;
        return true;
      }
      // Both forms carry a register token and its values, so both are renumbered and recorded by
      // Literal.
      case kOpDef:
      case kIlOpDclLiteral: out_.push_back(w); return Literal();
      case kOpFunc:
        // The main body is not written as a numbered function: its func word and id are consumed
        // and neither reaches the output.
        if (isMain_) {
          uint32_t id = 0;
          return Take(id);
        }
        out_.push_back(w);
        if (state_.linkingClone >= 0) {
          // A copy is its own function.
          uint32_t id = 0;
          if (!Take(id)) return false;
          // This is the id CloneFor returned to the calling instruction, so the call and the
          // copy's definition agree. The bits above the id are kept.
          out_.push_back((id & ~0xFFFFu) | static_cast<uint32_t>(Clone().id));
          return true;
        }
        return Copy();
      case kOpRetDyn:
        // The epilogue has to come before the return, since nothing after the return would run. It
        // is inserted at each ret_dyn of main, so a main with several returns gets it several
        // times.
        if (isMain_) out_.insert(out_.end(), c_.mainEpilogueTokens.begin(), c_.mainEpilogueTokens.end());
        out_.push_back(w);
        return true;
      case kOpDclResource: out_.push_back(w); return Copy();
      // A cut without a stream number counts as a cut of stream 0.
      case kOpCut:
        c_.streamCut[0] = 1;
        out_.push_back(w);
        return true;
      case kOpEmit:
      case kOpEmitStream: {
        const uint32_t s = il::IlBits(w, 16, 14);
        // The words supplied for this stream go in front of the emit, so they take effect before
        // the vertex is sent. Both the callback and its result may be null, and then nothing is
        // inserted.
        if (state_.streamEmitTokens) {
          if (const std::vector<uint32_t>* writes = state_.streamEmitTokens(s))
            out_.insert(out_.end(), writes->begin(), writes->end());
        }
        // A stream number past the flag array is not recorded, but its instruction is still
        // written.
        if (s < c_.streamEmitted.size()) c_.streamEmitted[s] = 1;
        out_.push_back(w);
        return true;
      }
      case kOpCutStream: {
        const uint32_t s = il::IlBits(w, 16, 14);
        if (s < c_.streamCut.size()) c_.streamCut[s] = 1;
        out_.push_back(w);
        return true;
      }
      // Dropped from the output; the word has no operands to consume.
      case kOpEndmain: return true;
      default: break;
    }
    const Shape shape = op < kShapes.size() ? kShapes[op] : Shape{};
    // Opcodes at or above the table size get the default shape and land here too. A known opcode
    // without a row is taken as a single word, so one that does have operands needs a row in
    // kShapeRows, or the walk would read its operands as instructions.
    if (!shape.known) {
      if (!KnownOpcode(op)) return Fail("an unknown IL opcode " + std::to_string(op));
      out_.push_back(w);
      return true;
    }
    return Operands(w, op, shape);
  }

  bool Literal() {
    // The five words are the register token and its values, checked together so the reads below
    // can index directly. pos_ never exceeds in_.size(), so the unsigned subtraction cannot wrap.
    if (in_.size() - pos_ < 5) return Fail("a literal declaration runs past the end of its function");
    uint32_t t = in_[pos_++];
    const uint32_t type = il::IlRegType(t);
    const uint32_t provisional = il::IlRegNumber(t);
    const bool numbered = type == kRegConstant || type == kIlRegLiteral;
    if (numbered) {
      // The size is read before the new entry goes in, so the first literal gets 0. With a base of
      // 10, provisional registers 40 and 7, met in that order, become registers 10 and 11.
      const uint32_t n = static_cast<uint32_t>(state_.literalMap.size());
      state_.literalMap[provisional] = n;
      // The map stores the number without literalRegisterBase. Source adds the base again when it
      // rewrites a read, so the two places must stay in step.
      t = WithRegister(t, n + static_cast<uint32_t>(c_.literalRegisterBase));
    }
    LiteralRecord record;
    record.registerType = type;
    record.registerNumber = il::IlRegNumber(t);
    // Instruction has already written the opcode word and the token is still to come, so this is
    // the index of the register token in out_.
    record.position = out_.size();
    for (uint32_t& v : record.values) v = in_[pos_++];
    const SubroutineRecord& subroutines = c_.symbolTables.subroutineRecord;
    // samplerLiterals is searched by the provisional number, which is why that was saved before
    // the token was rewritten. If sampler 3 ended up as resource 1, all values of the literal
    // become 1. A sampler without an entry, or one that kept its number, leaves the declared
    // values alone.
    if (numbered && !subroutines.Empty()) {
      // A sampler's number passed into a subroutine becomes its final one.
      const auto held = subroutines.samplerLiterals.find(static_cast<int32_t>(provisional));
      if (held != subroutines.samplerLiterals.end()) {
        const auto mapped = c_.symbolMaps.resourceMap.find(held->second);
        if (mapped != c_.symbolMaps.resourceMap.end() && mapped->second != held->second)
          record.values.fill(static_cast<uint32_t>(mapped->second));
      }
    }
    out_.push_back(t);
    out_.insert(out_.end(), record.values.begin(), record.values.end());
    state_.literals.push_back(record);
    return true;
  }

  // The subroutine type the function being linked implements; null for
  // other functions.
  const SubroutineType* ImplementedType() const {
    // The record is searched by the name up to its parameter list, so "shade(vf4;" is looked up as
    // "shade". Overloads share that name, hence the second test against the function's id.
    const FunctionView view = c_.ViewFunction(current_);
    if (view.id == nullptr || view.name == nullptr) return nullptr;
    const SubroutineRecord& r = c_.symbolTables.subroutineRecord;
    const auto named = r.subroutineFunctionIds.find(view.name->substr(0, view.name->find('(')));
    if (named == r.subroutineFunctionIds.end() || named->second != *view.id) return nullptr;
    return r.TypeOfFunction(*view.id);
  }

  // Valid only while linkingClone is not negative. Do not hold the reference across CloneFor,
  // which appends to the same container.
  FunctionClone& Clone() { return state_.clones[static_cast<size_t>(state_.linkingClone)]; }

  // The binding of the body being linked: the copy's own, or the function's.
  FunctionBinding* CurrentBinding() {
    if (state_.linkingClone >= 0) return &Clone().binding;
    const auto found = state_.bindings.find(current_);
    return found == state_.bindings.end() ? nullptr : &found->second;
  }

  // The bound sampler (image) parameter `n` of the current function.
  bool BoundParameter(uint32_t n, bool image, GLSymbol*& symbol, uint32_t& word) {
    // Hands back what the current body's caller passed for parameter n. Without a binding the
    // parameter stands for nothing, so a body that uses its sampler parameters has to be linked
    // after a call that binds it.
    const FunctionBinding* binding = CurrentBinding();
    if (binding == nullptr) return Fail("a sampler parameter of a function no call binds");
    const auto& symbols = image ? binding->images : binding->samplers;
    const auto& words = image ? binding->imageWords : binding->samplerWords;
    // Symbols and words are parallel lists filled together by BindArguments; both lengths are
    // checked before either is indexed.
    if (n >= symbols.size() || n >= words.size()) return Fail("a sampler parameter past the bound arguments");
    symbol = symbols[n];
    word = words[n];
    return true;
  }

  // Rewrites the callee's id when this call needs its own copy of the callee, and records the
  // samplers and images it passes. Without the record the callee's own walk could not replace its
  // parameter numbers.
  bool Call(uint32_t w) {
    out_.push_back(w);
    uint32_t idWord = 0;
    if (!Take(idWord)) return false;
    // The id takes the low 16 bits; the bits above are kept whichever id is written in the end.
    const int32_t id = static_cast<int32_t>(idWord & 0xFFFF);
    GLFunction* callee = nullptr;
    for (GLFunction* f : c_.callGraph.callOrder) {
      const FunctionView v = c_.ViewFunction(f);
      if (v.id != nullptr && *v.id == id) {
        callee = f;
        break;
      }
    }
    // An id that belongs to no function in callOrder is passed through unchanged and nothing is
    // bound for it.
    if (callee == nullptr) {
      out_.push_back(idWord);
      return true;
    }
    const FunctionView view = c_.ViewFunction(callee);
    const std::vector<uint32_t>* body = c_.FunctionTokens(callee, FunctionStream::kInstructions);
    if (body == nullptr || body->empty()) {
      // The walk goes on after the report, so further calls of this kind are reported in the same
      // link. The cleared assemblyOk is what marks the program as failed.
      c_.assemblyOk = 0;
      linker_.Report(kDiagNotImplementedCall, view.name != nullptr ? view.name->c_str() : "");
      out_.push_back(idWord);
      return true;
    }
    // Bind the callee's sampler and image parameters to what this call passes.
    int32_t samplers = 0, images = 0;
    // Parameters are counted by shape alone. The counts decide how many entries BindArguments
    // takes from the caller's argument lists, so a wrong count would shift the arguments of later
    // calls.
    if (view.parameters != nullptr) {
      for (const GLSymbol* p : *view.parameters) {
        if (p == nullptr) continue;
        if (IsSamplerShape(p->typeDesc.shape)) ++samplers;
        if (IsImageShape(p->typeDesc.shape)) ++images;
      }
    }
    // Without sampler or image parameters one body serves all callers, and the id stays as it is.
    if (samplers + images > 0) {
      if (static_cast<size_t>(samplers + images) > kMaxOpaqueParameters)
        return Fail("a function with more sampler and image parameters than can be bound");
      FunctionBinding fresh;
      if (!BindArguments(samplers, false, fresh) || !BindArguments(images, true, fresh)) return false;
      FunctionBinding& existing = state_.bindings[callee];
      // The first call gives the function its own binding. For calls f(a), f(a), f(b), the first
      // binds f to a, the second finds the same arguments and keeps the id, and the third is
      // redirected to a copy bound to b.
      if (!existing.bound) {
        fresh.bound = true;
        existing = std::move(fresh);
      } else if (!SameArguments(existing, fresh)) {
        // Each further binding calls a specialised copy of the callee.
        const int32_t copy = CloneFor(callee, std::move(fresh));
        if (copy < 0) {
          c_.assemblyOk = 0;
          // Reported here in full, so failure stays empty and no internal error is added to it.
          linker_.Fail("'" + (view.name != nullptr ? *view.name : std::string()) +
                       "' is called with more different sampler or image arguments than can be linked\n");
          return false;
        }
        idWord = (idWord & ~0xFFFFu) | static_cast<uint32_t>(copy);
      }
    }
    out_.push_back(idWord);
    return true;
  }

  // Compares only the arguments. The bound flag and the cursors are left out because they differ
  // between a fresh binding and one already in use.
  static bool SameArguments(const FunctionBinding& a, const FunctionBinding& b) {
    return a.samplers == b.samplers && a.samplerWords == b.samplerWords && a.images == b.images &&
           a.imageWords == b.imageWords;
  }

  // The id of the callee's copy for this binding, made on first use; -1
  // past the program's bound on copies or function ids.
  int32_t CloneFor(GLFunction* callee, FunctionBinding binding) {
    // Calls passing the same arguments share one copy, which keeps the number of copies down to
    // the number of distinct bindings.
    for (const FunctionClone& k : state_.clones)
      if (k.function == callee && SameArguments(k.binding, binding)) return k.id;
    // Call and func words hold the id in 16 bits, so an id above 0xFFFF could not be written. The
    // caller reports the -1.
    if (state_.clones.size() >= kMaxFunctionClones || c_.nextCloneId < 0 || c_.nextCloneId > 0xFFFF) return -1;
    binding.bound = true;
    // A copy repeats the calls of the original body, so it has to read the argument lists from
    // their start.
    binding.samplerCursor = 0;
    binding.imageCursor = 0;
    state_.clones.push_back({callee, c_.nextCloneId++, std::move(binding)});
    return state_.clones.back().id;
  }

  // Takes the next count arguments of the current body. The caller's lists run on over all its
  // calls, and only the cursor separates one call from the next, so calls must be walked in the
  // order in which their arguments were listed.
  bool BindArguments(int32_t count, bool image, FunctionBinding& into) {
    const FunctionView caller = c_.ViewFunction(current_);
    if (count > 0 && caller.links == nullptr) return Fail("a call without the caller's argument lists");
    // The cursor belongs to the body being linked, not to the function. A copy reads the same
    // lists as the original, and with a shared cursor it would start where the original stopped
    // and run out.
    FunctionBinding& cursorOwner = state_.linkingClone >= 0 ? Clone().binding : state_.bindings[current_];
    size_t& cursor = image ? cursorOwner.imageCursor : cursorOwner.samplerCursor;
    for (int32_t k = 0; k < count; ++k) {
      const auto& args = image ? caller.links->imageArgs : caller.links->samplerArgs;
      const auto& words = image ? caller.links->imageArgWords : caller.links->samplerArgWords;
      if (cursor >= args.size() || cursor >= words.size()) return Fail("a call passes fewer samplers than bound");
      GLSymbol* symbol = args[cursor];
      uint32_t word = words[cursor];
      ++cursor;
      const uint32_t placeholderBit = image ? 0x100u : 0x80u;
      const uint32_t numberMask = image ? 0xFFu : 0x7Fu;
      // The caller may pass on one of its own parameters. Sampler register 0x82 on a temporary
      // means the caller's parameter 2, and image register 0x103 its parameter 3. It is replaced
      // by what the caller was itself bound to, so a chain of calls leads back to the real
      // sampler. The test for a temporary tells a placeholder from a sampler whose own number has
      // that bit.
      if (symbol != nullptr && symbol->registerNumber >= 0 &&
          (static_cast<uint32_t>(symbol->registerNumber) & placeholderBit) != 0 && IsParameterPlaceholder(*symbol)) {
        if (!BoundParameter(static_cast<uint32_t>(symbol->registerNumber) & numberMask, image, symbol, word))
          return false;
      }
      (image ? into.images : into.samplers).push_back(symbol);
      (image ? into.imageWords : into.samplerWords).push_back(word);
    }
    return true;
  }

  static bool IsSamplerShape(int32_t shape) { return shape >= 13 && shape <= 61 && !IsImageShape(shape); }
  // The image range starts right after the sampler range, so a parameter is counted as one or the
  // other and never twice.
  static bool IsImageShape(int32_t shape) { return shape >= 62 && shape <= 94; }
  // A caller's own sampler parameter passed on: a temporary naming its number.
  static bool IsParameterPlaceholder(const GLSymbol& s) { return s.kind == kSymTemporary; }

  // Writes an instruction in its fixed order: the instruction word, the optional words its flags
  // call for, destinations, sources, and last the index operands. The flags are tested on the
  // incoming word w, since the outgoing word may have bit 28 added.
  bool Operands(uint32_t w, uint32_t op, const Shape& shape) {
    uint32_t argumentWord = 0;
    bool ownIndex = false;
    if (shape.field == Field::kResource) {
      const uint32_t wide = WideResourceField(op) ? 0xFFFu : 0xFFu;
      const uint32_t k = (w >> 16) & wide;
      int32_t v = 0;
      // In an 8-bit field, bit 0x80 marks a sampler parameter and the low seven bits are its
      // index: 0x83 is parameter 3. In the 12-bit field the bit belongs to the number.
      const SubroutineType* subroutine = (k & 0x80u) != 0 && wide == 0xFFu ? ImplementedType() : nullptr;
      if (subroutine != nullptr) {
        // An implementation is reached through a table, not bound per call:
        // its sampler parameters sample what the calls of its type pass.
        const size_t n = k & 0x7F;
        // An index past the type's bindings, or one bound to no sampler, leaves the resource at 0.
        const GLSymbol* symbol = n < subroutine->samplerBindings.size() ? subroutine->samplerBindings[n].sampler : nullptr;
        if (symbol != nullptr) {
          int32_t reg = symbol->registerNumber;
          // The map is searched by the element's register: an array at 4 with elementBase 2 is
          // looked up as 6.
          if (symbol->IsArray()) reg += symbol->elementBase;
          // A negative mapped number becomes 0 here, while on the two paths below it fails the
          // range check.
          v = std::max(Lookup(c_.symbolMaps.resourceMap, reg), 0);
        }
      } else if ((k & 0x80u) != 0 && wide == 0xFFu) {
        GLSymbol* symbol = nullptr;
        // This also sets argumentWord. A nonzero word means the argument's element is chosen at
        // run time, and the index operands are then added here because the callee's own tokens
        // have none.
        if (!BoundParameter(k & 0x7F, false, symbol, argumentWord)) return false;
        if (symbol != nullptr) {
          int32_t reg = symbol->registerNumber;
          if (symbol->IsArray()) reg += symbol->elementBase;
          v = Lookup(c_.symbolMaps.resourceMap, reg);
        }
      } else {
        v = Lookup(c_.symbolMaps.resourceMap, static_cast<int32_t>(k));
      }
      // A number that does not fit would spill into the flag bits next to the field, so it stops
      // the link.
      if (v < 0 || static_cast<uint32_t>(v) > wide) return Fail("a resource number outside its field");
      // Set before the operands are read, because a source of this or a later instruction may read
      // a per-sampler internal array, and MapUniformRegister picks its element by this number.
      state_.lastResource = v;
      // Bit 28 says the instruction already carries an index of its own: one word here and two
      // sources after the regular ones.
      ownIndex = (w & (1u << 28)) != 0;
      // The old number is cleared before the new one goes in. Resource 18 puts 18 in bits 16-23,
      // and its low four bits, 2, become the sampler in bits 24-27.
      uint32_t word = (w & ~(wide << 16)) | (static_cast<uint32_t>(v) << 16);
      if (HasSamplerField(op)) word = (word & ~(0xFu << 24)) | ((static_cast<uint32_t>(v) & 0xF) << 24);
      // The output now has an index the input did not have, so the flag must be set for the extra
      // words to be read as part of this instruction.
      if (argumentWord != 0) word |= 1u << 28;
      out_.push_back(word);
      // Walking on after the report keeps the tokens in step and lets later errors appear as well;
      // assemblyOk already marks the failure.
      if ((ownIndex || argumentWord != 0) && c_.Request().shaderModel5 == 0) {
        linker_.Report(kDiagIndexedSampler);
        c_.assemblyOk = 0;
      }
      if (op == kOpGetlod) {
        if (ownIndex) {
          if (!Copy()) return false;
        } else if (argumentWord != 0) {
          out_.push_back(static_cast<uint32_t>(SamplerDimension()));
        }
      } else {
        // The optional words come in this order: the one for bit 31, the index word, the one for
        // bit 29. A word added for a bound argument takes the same place as an index word from the
        // input. Swapping two of them would make the rest of the instruction be misread.
        if ((w & (1u << 31)) != 0 && !Copy()) return false;
        if (ownIndex) {
          if (!Copy()) return false;
        } else if (argumentWord != 0) {
          out_.push_back(static_cast<uint32_t>(SamplerDimension()));
        }
        if (op != kOpResinfo && (w & (1u << 29)) != 0 && !Copy()) return false;
      }
    } else if (shape.field == Field::kUav) {
      const uint32_t number = (w >> 16) & 0xFF;
      // Unlike Lookup, an image number without an entry becomes 0, and that choice is stored in
      // uavMap for later instructions.
      auto [entry, added] = c_.symbolMaps.uavMap.try_emplace(static_cast<int32_t>(number), 0);
      (void)added;
      if (entry->second < 0 || entry->second > 0xFF) return Fail("an image number outside its field");
      out_.push_back((w & ~(0xFFu << 16)) | (static_cast<uint32_t>(entry->second) << 16));
      // bufinfo has one more word between the instruction word and its destination.
      if (op == kOpBufinfo && !Copy()) return false;
    } else {
      out_.push_back(w);
    }
    for (uint8_t d = 0; d < shape.destinations; ++d)
      if (!Destination()) return false;
    for (uint8_t s = 0; s < shape.sources; ++s)
      if (!Source()) return false;
    // An instruction selecting its resource at run time carries the index
    // as two more sources.
    for (int s = 0; ownIndex && s < kIndexSources; ++s)
      if (!Source()) return false;
    if ((op == kOpCase || op == kOpFcall) && !Copy()) return false;
    // Supplies the two index sources for an argument chosen at run time. The argument word is
    // added into the register number, and the swizzle 0x1111 selects the y component four times.
    // An instruction with an index of its own has already had both sources copied above.
    if (argumentWord != 0 && !ownIndex) {
      for (int k = 0; k < 2; ++k) {
        out_.push_back(0x00440000u + argumentWord);
        out_.push_back(0x00001111u);
      }
    }
    return true;
  }

  int32_t SamplerDimension() const { return 2; }

  bool Destination() {
    il::IlDstOperand d;
    // Decode works out how many words the operand takes, and pos_ moves on by that length, so
    // modifier, dimension and immediate words are never taken for instructions.
    const uint32_t* begin = in_.data() + pos_;
    const uint32_t* next = d.Decode(begin, in_.data() + in_.size());
    if (next == nullptr) return Fail("a destination operand runs past the end of its function");
    pos_ += static_cast<size_t>(next - begin);
    uint32_t type = il::IlRegType(d.token);
    // Read before the token is changed; the control point case rewrites the type and still needs
    // this number when it falls through.
    const int32_t reg = static_cast<int32_t>(il::IlRegNumber(d.token));
    switch (type) {
      // The presence bit has to be tested because the immediate means something only when the
      // operand carries one.
      case kRegIndexed: IndexedArray(d.token, d.immediate, (d.presence & il::IlDstOperand::kImmediate) != 0); break;
      case kRegConstantBuffer:
        if ((d.presence & il::IlDstOperand::kImmediate) != 0)
          d.immediate = static_cast<uint32_t>(Lookup(c_.symbolMaps.patchRegisterMap, static_cast<int32_t>(d.immediate)));
        break;
      case kRegGlobal:
      // Global and shared memory are addressed as register 0, whatever number was declared.
      case kRegMemory: d.token = WithRegister(d.token, 0); break;
      case kRegPatchConstant:
        // With an immediate, that word names the patch constant and the token's number is cleared.
        // If the immediate has no entry, both words stay as they are. Without an immediate, the
        // token's own number is mapped.
        if ((d.presence & il::IlDstOperand::kImmediate) != 0) {
          const auto found = c_.symbolMaps.outputRegisterMap.find(static_cast<int32_t>(d.immediate));
          if (found != c_.symbolMaps.outputRegisterMap.end()) {
            d.immediate = static_cast<uint32_t>(found->second);
            d.token = WithRegister(d.token, 0);
          }
        } else {
          d.token = WithRegister(d.token, static_cast<uint32_t>(Lookup(c_.symbolMaps.outputRegisterMap, reg)));
        }
        break;
      case kRegOutputControlPoint:
        // Swaps the six type bits at bit 16, so an output control point is written as a plain
        // output, then goes through the same output map.
        d.token = (d.token & ~(0x3Fu << 16)) | (kRegOutput << 16);
        type = kRegOutput;
        [[fallthrough]];
      case kRegOutput:
        d.token = WithRegister(d.token, static_cast<uint32_t>(Lookup(c_.symbolMaps.outputRegisterMap, reg)));
        break;
      default: break;
    }
    d.AppendToVector(out_);
    return true;
  }

  void IndexedArray(uint32_t& token, uint32_t& immediate, bool hasImmediate) {
    if (c_.translatorFlags.oneArrayPerVariable == 0) token = WithRegister(token, 0);
    // Treats the immediate as a 13-bit signed offset whose sign was lost: 8191 becomes -1 and 4096
    // becomes -4096, stored as wrapped unsigned words. Values outside 4096-8191 are left alone.
    if (hasImmediate && immediate >= 4096 && immediate <= 8191) immediate -= 8192;
  }

  // Decodes one source, gives it its final register and appends it. Literal reads are also noted
  // in operandPositions so they can be found again in the output.
  bool Source() {
    il::IlSrcOperand s;
    const uint32_t* begin = in_.data() + pos_;
    const uint32_t* next = s.Decode(begin, in_.data() + in_.size());
    if (next == nullptr) return Fail("a source operand runs past the end of its function");
    pos_ += static_cast<size_t>(next - begin);
    const uint32_t type = il::IlRegType(s.token);
    const uint32_t reg = il::IlRegNumber(s.token);
    const bool relative = il::IlRelativeMode(s.token) != 0;
    bool literal = false;
    switch (type) {
      case kRegConstant:
      case kIlRegLiteral:
        // Tried before the uniform is mapped, because convertedConstants is keyed by the declared
        // register. Relative reads are left out: one temporary cannot stand for a run of
        // registers.
        if ((reg & kUniformMarker) != 0 && (reg & kInternalUniformBit) == 0 && Emulating() && !relative) {
          bool converted = false;
          if (!ConvertDoubleOperand(type, static_cast<int32_t>(reg), static_cast<int32_t>(reg), s, converted))
            return false;
          // The operand is now a temporary, so neither the uniform map nor the highest constant
          // register applies to it.
          if (converted) break;
        }
        if ((reg & kUniformMarker) != 0) {
          int32_t mapped = 0;
          if (!MapUniformRegister(static_cast<int32_t>(reg), mapped)) return false;
          s.token = WithRegister(s.token, static_cast<uint32_t>(mapped));
        } else {
          // A read of a literal not yet in the map keeps its provisional number, and its position
          // is recorded all the same.
          const auto found = state_.literalMap.find(reg);
          if (found != state_.literalMap.end())
            s.token = WithRegister(s.token, found->second + static_cast<uint32_t>(c_.literalRegisterBase));
          literal = true;
        }
        // A relative read counts up to the last register of its uniform, a direct read only its
        // own. Here reg is still the declared number, while the token already holds the final one.
        if (type == kRegConstant)
          c_.highestConstantRegister =
              std::max<int32_t>(c_.highestConstantRegister, relative ? RelativeExtentEnd(reg, il::IlRegNumber(s.token))
                                                                     : static_cast<int32_t>(il::IlRegNumber(s.token)));
        break;
      case kRegIndexed: IndexedArray(s.token, s.immediate, (s.presence & il::IlSrcOperand::kImmediate) != 0); break;
      case kRegConstantBuffer:
        // Only a fixed register of buffer 0 can be converted: either a block member or a uniform
        // that is not internal. The block marker lies above the 16-bit register number, so it can
        // appear only in an immediate word.
        if (reg == 0 && (s.presence & il::IlSrcOperand::kImmediate) != 0 && Emulating() && !relative &&
            ((s.immediate & kBlockMarker) != 0 ||
             ((s.immediate & kUniformMarker) != 0 && (s.immediate & kInternalUniformBit) == 0))) {
          bool converted = false;
          const int32_t declared = static_cast<int32_t>(s.immediate);
          if (!ConvertDoubleOperand(type, declared, declared, s, converted)) return false;
          if (converted) break;
        }
        // The order of these tests matters. Block arrays picked at run time come first, since the
        // last test would otherwise reject those that carry a dimension immediate. The uniform
        // test then requires the block marker to be clear, because a member's position comes from
        // uniformPositions and not from the register map.
        if (relative && (s.presence & il::IlSrcOperand::kDimension) != 0 &&
            (s.presence & il::IlSrcOperand::kImmediate) != 0 && (s.immediate & kBlockMarker) != 0) {
          if (!BlockArrayMemberSource(s)) return false;
        } else if ((s.presence & il::IlSrcOperand::kImmediate) != 0 && reg == 0 && (s.immediate & kUniformMarker) != 0 &&
            (s.immediate & 0x10000u) == 0) {
          int32_t mapped = 0;
          if (!MapUniformRegister(static_cast<int32_t>(s.immediate), mapped)) return false;
          s.immediate = static_cast<uint32_t>(mapped);
        } else if (reg == 0 && (s.presence & il::IlSrcOperand::kImmediate) != 0 && (s.immediate & kBlockMarker) != 0 &&
                 !BlockMemberSource(s))
          return false;
        else if ((s.presence & il::IlSrcOperand::kDimImmediate) != 0 && (s.dimImmediate & kBlockMarker) != 0)
          return Fail("a uniform block member read at run-time indexes is not linked yet");
        break;
      case kRegInput:
      case kRegInputControlPoint:
        // In a vertex shader, input numbers stay as declared.
        if (c_.Stage() != kStageVertex) RemapInterface(s, c_.symbolMaps.inputRegisterMap, true);
        // Only a plain register form names one input register.
        if (type == kRegInput && !relative && c_.ConvertsDoubleInputs() &&
            (s.presence & (il::IlSrcOperand::kDimension | il::IlSrcOperand::kImmediate)) == 0) {
          bool converted = false;
          // After the remap above, the token holds the final input number, which is the key, while
          // reg still holds the declared one that the prologue needs.
          if (!ConvertDoubleOperand(type, static_cast<int32_t>(il::IlRegNumber(s.token)), static_cast<int32_t>(reg), s,
                                    converted))
            return false;
        }
        break;
      case kRegGlobal: s.token = WithRegister(s.token, 0); break;
      case kRegPatchConstant:
      case kRegOutputControlPoint:
        // A tessellation control shader reads back its own outputs here, so the numbers must match
        // those its writes received. In other stages the same registers are inputs.
        RemapInterface(s,
                       c_.Stage() == kStageTessControl ? c_.symbolMaps.outputRegisterMap
                                                       : c_.symbolMaps.inputRegisterMap,
                       false);
        break;
      default: break;
    }
    // Taken before the operand is appended, so it points at the token. The modifier is the word
    // right after it; 0 stands for "no modifier" and cannot be a real modifier position, since a
    // token always comes first.
    const size_t tokenPosition = out_.size();
    s.AppendToVector(out_);
    if (literal)
      state_.operandPositions.push_back(
          {tokenPosition, (s.presence & il::IlSrcOperand::kModifier) != 0 ? tokenPosition + 1 : 0});
    return true;
  }

  bool Emulating() const { return c_.emulateDoubles != 0; }

  // A read of a double constant or input under double emulation reads the
  // temporary the prologue converts it into. `key` names the register in its
  // map (constants by their declared register, inputs by their final one);
  // the prologue reads `declared`, which its own link then maps.
  bool ConvertDoubleOperand(uint32_t type, int32_t key, int32_t declared, il::IlSrcOperand& s, bool& converted) {
    converted = false;
    std::map<int32_t, GLSymbol*>& map = type == kRegInput ? c_.convertedInputs : c_.convertedConstants;
    const auto found = map.find(key);
    // Not a register to be converted: the caller goes on and maps it as usual. A key with a null
    // symbol is one that needs conversion but has not been read so far.
    if (found == map.end()) return true;
    const bool hasModifier = (s.presence & il::IlSrcOperand::kModifier) != 0;
    // An operand without a modifier reads xyzw, so it counts as reading both doubles.
    const uint32_t modifier = hasModifier ? s.modifier : kIdentitySwizzle;
    // A selector of z or w reads the second double.
    bool two = false;
    for (uint32_t k = 0; k < 4; ++k) {
      // A double takes two components. Swizzle 0x1010 touches only x and y and needs one double;
      // 0x3210 also touches z and w and needs two. Selectors of 4 and up name no component and do
      // not count.
      const uint32_t sel = (modifier >> (4 * k)) & 7u;
      two = two || sel == 2 || sel == 3;
    }
    GLSymbol*& temp = found->second;
    // The conversion is made at the first read and reused later. If a read of one double is
    // followed by a read of the pair, the same temporary is widened and converted again, so
    // operands already written stay valid.
    if (temp == nullptr || (two && temp->typeDesc.shape == kShapeScalar)) {
      const int32_t shape = two ? kShapeVec2 : kShapeScalar;
      // Stands for the unconverted register. Its kind follows the operand's type, so the prologue
      // reads the same register file as the original operand did.
      GLSymbol* source = c_.NewTempAtRegister(shape, declared);
      source->kind = type == kRegInput ? kSymInputAlt3 : type == kRegConstantBuffer ? kSymConstantBuffer
                                                                                      : kSymFloatConstant;
      source->typeDesc.basicKind = glsl::kTypeDouble;
      if (temp == nullptr) {
        // A negative value means the mark is not set yet; it is taken once, at the first
        // conversion.
        if (state_.tempsBeforeConversions < 0) {
          // The conversion subroutine's own temporaries come first: a link
          // after Reset restarts the counter here and must not reuse them.
          const uint8_t wasOk = c_.compileOk;
          const GLOperand probe = c_.WholeOperand(source);
          const bool made = c_.GetEmulationSubroutine(kConvertInputSlot, probe, &probe, 1) != nullptr;
          // The probe must not change the compile status; if it fails, FailConversion reports that
          // instead.
          c_.compileOk = wasOk;
          if (!made) return FailConversion();
          state_.tempsBeforeConversions = c_.nextTempRegister;
        }
        temp = c_.NewTempOfKind(shape, glsl::kTypeDouble);
      } else {
        temp->typeDesc.shape = shape;  // a double pair still fits its one register
      }
      if (temp == nullptr || !EmitInputConversion(c_, c_.WholeOperand(source), c_.WholeOperand(temp))) {
        return FailConversion();
      }
    }
    // Built afresh so that no dimension, immediate or addressing bits of the old register remain.
    // Only the modifier is carried over, and it still fits because the temporary keeps the doubles
    // in the same components.
    il::IlSrcOperand rebuilt;
    rebuilt.token = il::IlOperandToken(kRegTemporary, static_cast<uint32_t>(temp->registerNumber)) |
                    (hasModifier ? il::kIlModifierFollows : 0u);
    rebuilt.modifier = s.modifier;
    rebuilt.presence = il::IlSrcOperand::kToken | (hasModifier ? il::IlSrcOperand::kModifier : 0u);
    s = rebuilt;
    converted = true;
    return true;
  }

  // Reports directly and leaves failure empty; LinkFunctionTokens then clears assemblyOk without
  // adding an internal error.
  bool FailConversion() {
    linker_.Fail("a double the program reads cannot be converted into the emulated form (" + LastMessage() + ")\n");
    return false;
  }

  // The last line the compiler reported (why the prologue failed).
  std::string LastMessage() const {
    std::string log = c_.messages.InfoLog();
    while (!log.empty() && log.back() == '\n') log.pop_back();
    // With the trailing newlines gone, the text after the last remaining newline is the final
    // message: a log of "a\nb\n" gives "b".
    const size_t line = log.rfind('\n');
    if (line != std::string::npos) log.erase(0, line + 1);
    return log.empty() ? std::string("no input-conversion subroutine") : log;
  }

  // A uniform register's final register. A read of a per-sampler internal
  // array takes the element of the last resource this input named, by its
  // final number: the translation could only name the sampler's number
  // before the link renumbered it.
  bool MapUniformRegister(int32_t reg, int32_t& mapped) {
    mapped = Lookup(c_.symbolMaps.patchRegisterMap, reg);
    // Other uniforms need nothing beyond the map.
    if ((static_cast<uint32_t>(reg) & kInternalUniformBit) == 0) return true;
    for (const char* name : kPerSamplerArrays) {
      const auto found = c_.symbolTables.uniformSymbols.find(name);
      if (found == c_.symbolTables.uniformSymbols.end() || found->second == nullptr) continue;
      const GLSymbol& array = *found->second;
      const int64_t first = array.registerNumber;
      const int64_t perElement = array.typeDesc.RegisterCount();
      // A uniform that is no array has a size below 1 and counts as one element.
      const int64_t elements = std::max(array.typeDesc.arraySize, 1);
      if (reg < first || reg >= first + perElement * elements) continue;
      const int32_t v = state_.lastResource;
      // Failing here keeps the read from landing in whatever uniform follows the array.
      if (v < 0 || v >= elements)
        return Fail("sampler resource " + std::to_string(v) + " has no element in '" + std::string(name) + "'");
      // The element named by the read is dropped and only the offset inside it is kept. With the
      // array mapped to 20, two registers per element, a read at first + 1 and resource 3, the
      // result is 20 + 6 + 1 = 27. 64-bit arithmetic keeps the product from overflowing.
      const int64_t result = int64_t{Lookup(c_.symbolMaps.patchRegisterMap, static_cast<int32_t>(first))} +
                             perElement * v + (reg - first) % perElement;
      mapped = static_cast<int32_t>(std::min<int64_t>(result, INT32_MAX));
      return true;
    }
    // An internal uniform outside these arrays keeps the plain mapping from the top.
    return true;
  }

  // A block member's register becomes its buffer and the register of its
  // byte offset; an offset inside a register moves every component
  // selector by the offset's components.
  bool BlockMemberSource(il::IlSrcOperand& s) {
    // The immediate, marker included, is the key. A missing entry or a negative position stops the
    // link, since no valid buffer address could be formed.
    const auto found = c_.symbolMaps.uniformPositions.find(static_cast<int32_t>(s.immediate));
    if (found == c_.symbolMaps.uniformPositions.end() || found->second.buffer < 0 || found->second.byteOffset < 0)
      return Fail("a uniform block member read has no place in its block");
    const UniformPosition& p = found->second;
    s.token = WithRegister(s.token, static_cast<uint32_t>(p.buffer));
    s.immediate = static_cast<uint32_t>(p.byteOffset / 16);
    // Counted in four-byte components. Offset 24 lies in register 1, two components in, so the
    // swizzle 0x3210 becomes 0x1032 and x reads what is stored in z.
    const uint32_t shift = static_cast<uint32_t>(p.byteOffset / 4) % 4;
    if (shift == 0) return true;
    // An absent modifier means xyzw, which must be written out before it can be shifted. The
    // presence bit and the token's flag have to be set together, so that the word is both written
    // and expected by a reader.
    if ((s.presence & il::IlSrcOperand::kModifier) == 0) {
      s.modifier = 0x3210u;
      s.presence |= il::IlSrcOperand::kModifier;
      s.token |= il::kIlModifierFollows;
    }
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t sel = (s.modifier >> (4 * k)) & 7u;
      // Selectors of 4 and up name no component and stay, as does the top bit of each four-bit
      // group. The sum wraps within the register.
      if (sel < 4) s.modifier = (s.modifier & ~(7u << (4 * k))) | (((sel + shift) & 3u) << (4 * k));
    }
    return true;
  }

  // A member of an array of blocks whose element is picked at run time: the
  // relative buffer starts at element 0's, the dimension names the row.
  // Elements lie in consecutive buffers.
  bool BlockArrayMemberSource(il::IlSrcOperand& s) {
    const uint32_t member = s.immediate;
    s.immediate = 0;
    s.token = WithRegister(s.token, 0);
    // The member is resolved on a copy as if it were read directly, and its buffer and row are
    // then moved to the words this form uses. A member in buffer 5 at byte 32 gives immediate 5
    // and row 2.
    il::IlSrcOperand plain = s;
    plain.immediate = member;
    if (!BlockMemberSource(plain)) return false;
    s.immediate = il::IlRegNumber(plain.token);
    // A row picked at run time too keeps its first row in the dimension's
    // immediate word.
    if ((s.presence & il::IlSrcOperand::kDimImmediate) != 0) {
      s.dimImmediate = plain.immediate;
    } else {
      s.dimension = WithRegister(s.dimension, plain.immediate);
    }
    // The swizzle may have been shifted or newly added, so the modifier, the presence bits and the
    // token's flag are taken over together.
    s.modifier = plain.modifier;
    s.presence = plain.presence;
    s.token = (s.token & ~il::kIlModifierFollows) | (plain.token & il::kIlModifierFollows);
    return true;
  }

  // A read at run-time indexes may reach every register of its uniform:
  // the last one counts.
  int32_t RelativeExtentEnd(uint32_t declared, uint32_t mapped) const {
    // Finds the uniform holding the declared register and adds the distance to its last one. For a
    // uniform of eight registers from 0x8004, a read declared at 0x8006 and mapped to 12 gives 12
    // + 5 = 17. This counts on the uniform's registers staying consecutive after mapping.
    for (const auto& [name, u] : c_.symbolTables.uniformSymbols) {
      if (u == nullptr || u->registerNumber < 0) continue;
      const int64_t first = u->registerNumber;
      const int64_t count = int64_t{u->typeDesc.RegisterCount()} * std::max(u->typeDesc.arraySize, 1);
      if (declared >= first && declared < first + count)
        return static_cast<int32_t>(std::min<int64_t>(mapped + (first + count - 1 - declared), INT32_MAX));
    }
    // A register inside no listed uniform counts as itself alone.
    return static_cast<int32_t>(mapped);
  }

  // The word naming the interface register, by preference: the dimension's
  // immediate, the dimension's register, the operand's immediate, the token.
  static void RemapInterface(il::IlSrcOperand& s, const std::map<int32_t, int32_t>& map, bool registerFormsOnly) {
    (void)registerFormsOnly;
    // Exactly one word is remapped. When there is a dimension, the token's number and the
    // operand's immediate stay as they are.
    if ((s.presence & il::IlSrcOperand::kDimension) != 0) {
      if ((s.presence & il::IlSrcOperand::kDimImmediate) != 0) {
        s.dimImmediate = static_cast<uint32_t>(Lookup(map, static_cast<int32_t>(s.dimImmediate)));
      } else {
        s.dimension = WithRegister(s.dimension, static_cast<uint32_t>(Lookup(map, il::IlRegNumber(s.dimension))));
      }
    } else if ((s.presence & il::IlSrcOperand::kImmediate) != 0) {
      s.immediate = static_cast<uint32_t>(Lookup(map, static_cast<int32_t>(s.immediate)));
    } else {
      s.token = WithRegister(s.token, static_cast<uint32_t>(Lookup(map, il::IlRegNumber(s.token))));
    }
  }

  GLCompiler& c_;
  LinkServices& linker_;
  // Borrowed from the caller, like the other references here, so it must outlive the walk.
  AssemblyState& state_;
  GLFunction* current_;
  const std::vector<uint32_t>& in_;
  std::vector<uint32_t>& out_;
  bool isMain_;
  // Index of the next unread word; it never passes in_.size().
  size_t pos_ = 0;
};

}  // namespace

// Appends the linked form of one function to out. When a copy is linked, state.linkingClone must
// already be its index in state.clones, and negative otherwise. A true result means only that the
// walk reached the end: assemblyOk may still have been cleared by an error reported on the way. On
// false, out holds an incomplete instruction stream.
bool LinkFunctionTokens(GLCompiler& c, LinkServices& linker, AssemblyState& state, GLFunction* current,
                        const std::vector<uint32_t>& input, std::vector<uint32_t>& out, bool isMain) {
  // The resource the internal arrays are read for is this input's own.
  state.lastResource = 0;
  Linker walk(c, linker, state, current, input, out, isMain);
  if (walk.Run()) return true;
  // A limit the walk reported itself leaves no failure text.
  if (!walk.failure.empty()) linker.Fail("internal error: function linking stopped: " + walk.failure + "\n");
  c.assemblyOk = 0;
  return false;
}

}  // namespace orv::SCL

// Test support: a register file with a small layout, an operand decoder over
// the IL token records, and a walk that runs an assembled program one group
// of four vertices at a time, as the code generator's run loop does.
#pragma once

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "analysis/il/il_opcode_table.h"
#include "analysis/il/il_tokens.h"
#include "driver/runtime/svp_interp.h"
#include "ilasm/tamsel.h"

namespace orv::svp::test {

// ---- Register file ----------------------------------------------------------

struct TestMachine {
  // The state points at this member and at the words of the file, so a machine has to be used
  // where it was built, and the file must not be resized afterwards.
  SvpRegisterLayout layout;
  std::vector<uint32_t> file;  // words; displacements are bytes
  SvpInterpState state;

  // Sets the register counts, then hands out the areas one after another and sizes the file to
  // fit. Tests vary just the number of float constants; 0 gives a pipeline without any.
  explicit TestMachine(int32_t floatConstants = 17) {
    layout.inputsPerVertex = 16;
    layout.temporaries = 16;
    layout.addressRegisters = 1;
    layout.floatConstantsPerBank = floatConstants;
    layout.outputs = 16;
    layout.integerConstants = 16;
    layout.booleanConstants = 16;
    layout.loopRegisters = 4;
    layout.inputArraySwitch = 2;
    // A per-vertex register takes 64 bytes: four components of 16 bytes, each holding one word for
    // each of the four lanes. The shift of 4 turns a component number into its 16-byte step.
    layout.typeBase[kSvpBaseStride] = 64;
    layout.typeBase[kSvpBaseShift] = 4;
    uint64_t at = 64;  // displacement 0 stays unused: a base of 0 means no area
    // Gives a type the next free displacement and moves on by its size. Temporaries start at 64
    // and take 1024 bytes, so inputs start at 1088 and outputs at 2112.
    auto area = [&](uint32_t type, uint64_t bytes) {
      layout.typeBase[type] = at;
      at += bytes;
    };
    area(kSvpTypeTemp, 16 * 64);
    area(kSvpTypeInput, 16 * 64);
    area(kSvpTypeOutput, 16 * 64);
    area(kSvpTypeAddress, 64);
    // A negative count is treated as 0, and one spare constant keeps the area from being empty: 17
    // constants reserve 288 bytes, none reserve 16.
    area(kSvpTypeFloatConst, uint64_t(floatConstants > 0 ? floatConstants : 0) * 16 + 16);
    area(kSvpTypeIntConst, 16 * 16);
    area(kSvpTypeBool, 16 * 4);
    area(kSvpTypeLoop, 4 * 32);
    area(kSvpTypeInternal, kSvpInternalRegisters * 16);
    area(kSvpTypeLiteral, 64 * 16);
    // The total is known only after the last area, and the state takes its pointer and byte size
    // from the file, so this has to come between the two.
    file.assign(at / 4, 0);
    state.handlers = kSvpInterpHandlers;
    state.registers = reinterpret_cast<uint8_t*>(file.data());
    state.registerBytes = file.size() * 4;
    state.layout = &layout;
  }

  // Takes a byte displacement inside the file. There is no bounds check, so the caller must
  // already know that the register has storage.
  uint32_t& Word(uint64_t byteAt) { return file[byteAt / 4]; }
  // Lane L of a per-vertex register component.
  uint32_t& Lane(uint32_t type, uint32_t index, uint32_t c, uint32_t L) {
    return Word(svpRegisterAddress(layout, SvpMakeWord(type, index, c)) + 4 * L);
  }
  float LaneF(uint32_t type, uint32_t index, uint32_t c, uint32_t L) { return SvpFloat(Lane(type, index, c, L)); }
  // Writes one component for all four lanes as raw float bits. SvpBits and SvpFloat carry values
  // between the float view and the word file without a numeric conversion.
  void SetVec(uint32_t type, uint32_t index, uint32_t c, float l0, float l1, float l2, float l3) {
    const float v[4] = {l0, l1, l2, l3};
    for (uint32_t L = 0; L < 4; ++L) Lane(type, index, c, L) = SvpBits(v[L]);
  }
  void SetAll(uint32_t type, uint32_t index, uint32_t c, float v) { SetVec(type, index, c, v, v, v, v); }
  // A shared (constant-like) component.
  uint32_t& Shared(uint32_t type, uint32_t index, uint32_t c) {
    // No lane offset is added, as all four lanes read the same word.
    return Word(svpRegisterAddress(layout, SvpMakeWord(type, index, c)));
  }
};

// ---- Decoder ----------------------------------------------------------------

inline int32_t SyntaxClass(uint32_t opcode) {
  // Built once, on the first call, with a slot for each 16-bit opcode so that the masked index is
  // always in range. The first row with a nonzero class wins, extended forms are skipped, and an
  // opcode without a class reads as 0.
  static const std::vector<int32_t> classes = [] {
    std::vector<int32_t> byOpcode(0x10000, 0);
    for (const il::IlOpcodeRow& row : il::kIlOpcodeTable)
      if (!(row.opcode & il::kIlExtFormBit) && !byOpcode[row.opcode & 0xFFFF])
        byOpcode[row.opcode & 0xFFFF] = row.syntaxClass;
    return byOpcode;
  }();
  return classes[opcode & 0xFFFF];
}

inline constexpr uint32_t kOpDclLiteral = il::IlOpcodeByName("dcl_literal");
inline constexpr uint32_t kOpCase = il::IlOpcodeByName("case");
inline constexpr uint32_t kOpReflect = il::IlOpcodeByName("reflect");

// Destination and source counts by syntax class.
struct Shape {
  // Immediates are raw words that follow the operands and are not decoded as registers.
  uint32_t dsts = 0, srcs = 0, immediates = 0;
};
inline Shape ShapeOf(uint32_t opcode) {
  if (opcode == kOpDclLiteral) return {1, 0, 4};
  if (opcode == kSvpOpTexldb) return {1, 1, 0};
  if (opcode == kOpReflect) return {1, 2, 0};  // printed by its own printer, so no syntax class
  const int32_t c = SyntaxClass(opcode);
  // The class number encodes the source count: 1012 means one destination and two sources.
  if (c >= 1010 && c <= 1014) return {1, uint32_t(c - 1010), 0};
  if (c == 1016) return {0, 0, 1};
  if (c == 1017) return {0, 1, 0};
  if (c == 1018) return {0, 1, 1};
  // The same scheme without a destination: 1019 has two sources and 1021 has four.
  if (c >= 1019 && c <= 1021) return {0, uint32_t(c - 1017), 0};
  return {};
}

// Type 33 is folded into 5, the input area, and 34 into 11; other types pass through.
inline uint32_t MapType(uint32_t type) { return type == 33 ? 5 : type == 34 ? 11 : type; }

inline void FillSource(const il::IlSrcOperand& op, SvpSourceRecord& rec) {
  uint32_t index = il::IlRegNumber(op.token) + ((op.presence & il::IlSrcOperand::kImmediate) ? op.immediate : 0);
  rec.reg = SvpMakeWord(MapType(il::IlRegType(op.token)), index);
  // Without a modifier word each component selects itself: digit k of 0x3210 is k.
  uint32_t m = (op.presence & il::IlSrcOperand::kModifier) ? op.modifier : 0x3210;
  uint32_t r = 0;
  // Each four-bit group holds a selector in its low three bits and a negate flag on top. The
  // record keeps the same groups two bits higher: the digit 0xB for component 1 becomes selector 3
  // from bit 6 and negate at bit 9.
  for (uint32_t k = 0; k < 4; ++k) r |= ((m >> (4 * k)) & 7) << (4 * k + 2) | ((m >> (4 * k + 3)) & 1) << (4 * k + 5);
  r |= (m >> 16) & 1;                  // invert
  r |= ((m >> 17) & 1) << 1;           // bias
  // These flags sit at the same bits in the token and in the record, so they are copied without a
  // shift.
  r |= m & (kSvpModTimesTwo | kSvpModSign | kSvpModAbs | kSvpModClamp);
  rec.modifiers = r;
  const uint32_t rel = il::IlRelativeMode(op.token);
  if (rel == il::kIlRelRegister) {
    // The relative word: bit 16 the loop counter, bits 17-18 the component of a0.
    rec.relative = 1;
    rec.relativeRegister = ((op.relativeWord >> 16) & 1) ? kSvpRelLoopBit : ((op.relativeWord >> 17) & 3) << 7;
  } else if (rel == il::kIlRelAddress) {
    // A temporary's lane 0 plus the immediate offset.
    const uint32_t comp = (op.presence & il::IlSrcOperand::kAddressModifier) ? op.addressModifier & 3 : 0;
    const uint32_t offset = (op.presence & il::IlSrcOperand::kImmediate) ? op.immediate : 0;
    // The immediate travels in the relative word here, so the register is rebuilt without it;
    // otherwise the offset would count twice.
    rec.reg = SvpMakeWord(MapType(il::IlRegType(op.token)), il::IlRegNumber(op.token));
    // The low two bits hold the mode and the offset follows in twelve bits: an offset of 5 gives 2
    // | 5 << 2 = 22.
    rec.relative = 2 | (offset & 0xFFF) << 2;
    rec.relativeRegister = il::IlRegNumber(op.addressToken) | comp << 16 | 0xFFFu << 19;
  }
}

// The operand decoder the state's hook runs.
inline bool DecodeOperands(const SvpInterpState&, const uint32_t* tokens, uint32_t count, SvpDecodedInst* f) {
  const uint32_t opcode = tokens[0] & 0xFFFF;
  const uint32_t* pos = tokens + 1;
  const uint32_t* end = tokens + count;
  Shape shape = ShapeOf(opcode);
  // A case in the stream carries a raw value. One of four words has the opcode plus three operand
  // words, the size of the switch table's caseTokens, and is read as a source operand.
  if (opcode == kOpCase && count == 4) shape = {0, 1, 0};
  if (shape.dsts) {
    il::IlDstOperand d;
    pos = d.Decode(pos, end);
    if (!pos) return false;
    f->destination = SvpMakeWord(MapType(il::IlRegType(d.token)), il::IlRegNumber(d.token));
    if (d.presence & il::IlDstOperand::kModifier) {
      // Replaces just the low nine mode bits. Without a modifier word the modes the caller set
      // stay as they are.
      f->modes = (f->modes & ~0x1FFu) | (d.modifier & 0x1FF);
      f->control |= ((d.modifier >> 9) & 0xF) << 14;  // shift scale
    }
    const uint32_t rel = il::IlRelativeMode(d.token);
    if (rel == il::kIlRelRegister) f->destRelative = 1;
    if (rel == il::kIlRelAddress) {
      f->destRelative = 2;
      f->destRelativeRegister = il::IlRegNumber(d.addressToken) |
                                ((d.presence & il::IlDstOperand::kAddressModifier) ? d.addressModifier & 3 : 0) << 16;
      // With an address register, the immediate replaces the destination's index outright instead
      // of being added to it.
      if (d.presence & il::IlDstOperand::kImmediate) f->destination = SvpWithIndex(f->destination, d.immediate);
    }
  }
  // Some shapes have four sources, but at most three records are filled.
  for (uint32_t i = 0; i < shape.srcs && i < 3; ++i) {
    il::IlSrcOperand s;
    pos = s.Decode(pos, end);
    if (!pos) return false;
    FillSource(s, f->src[i]);
  }
  return true;
}

// ---- Program ----------------------------------------------------------------

struct TestProgram {
  std::vector<uint32_t> tokens;
  // Parallel arrays with one entry per instruction. Lengths and offsets count words, while targets
  // are instruction numbers.
  std::vector<uint32_t> lengths, offsets, targets;
  std::vector<SvpSwitchEntry> switches;
  struct Literal {
    uint32_t index;
    uint32_t values[4];
  };
  std::vector<Literal> literals;
  std::string error;

  // The view borrows the vectors' storage, so the program must stay alive and unchanged while a
  // view of it is in use.
  SvpProgramView View() const {
    SvpProgramView v;
    v.tokens = tokens.data();
    v.tokenLengths = lengths.data();
    v.jumpTargets = targets.data();
    v.instructionCount = uint32_t(lengths.size());
    v.switchTable = switches.data();
    v.switchCount = uint32_t(switches.size());
    return v;
  }
};

// Words of one instruction, or 0 when it runs past the end.
inline uint32_t InstructionLength(const uint32_t* pos, const uint32_t* end) {
  const uint32_t opcode = pos[0] & 0xFFFF;
  const Shape shape = ShapeOf(opcode);
  const uint32_t* p = pos + 1;
  for (uint32_t i = 0; i < shape.dsts && p; ++i) {
    il::IlDstOperand d;
    p = d.Decode(p, end);
  }
  for (uint32_t i = 0; i < shape.srcs && p; ++i) {
    il::IlSrcOperand s;
    p = s.Decode(p, end);
  }
  // A failed operand decode leaves p null, and immediates cut off by the end of the stream are
  // caught here, so the caller needs to test just for 0.
  if (!p || uint32_t(end - p) < shape.immediates) return 0;
  return uint32_t(p - pos) + shape.immediates;
}

// Splits a token stream (header removed) into instructions and builds the
// jump targets and switch table with a stack of open constructs.
inline TestProgram BuildProgram(const std::vector<uint32_t>& words) {
  TestProgram p;
  // Copied before any pointer is taken: begin and end point into this vector, which must not be
  // resized later.
  p.tokens = words;
  const uint32_t* begin = p.tokens.data();
  const uint32_t* end = begin + p.tokens.size();
  for (const uint32_t* pos = begin; pos < end;) {
    const uint32_t n = InstructionLength(pos, end);
    if (!n) {
      // The instructions split so far are kept, but the error text tells callers not to run them.
      p.error = "instruction runs past the stream";
      break;
    }
    p.offsets.push_back(uint32_t(pos - begin));
    p.lengths.push_back(n);
    pos += n;
  }
  const uint32_t count = uint32_t(p.lengths.size());
  // A target that is never filled in is the instruction count, one past the end, so jumping there
  // ends the walk.
  p.targets.assign(count, count);
  auto op = [&](const char* name) { return il::IlOpcodeByName(name); };
  struct Open {
    uint32_t index;
    bool loop, sw;
    std::vector<uint32_t> breaks, continues;
  };
  std::vector<Open> open;
  std::vector<uint32_t> ifs;
  std::unordered_map<uint32_t, uint32_t> funcs;
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  // One list per open switch, so the entries of a nested switch stay in one piece in the final
  // table instead of mixing with those of the outer one.
  std::vector<std::vector<SvpSwitchEntry>> pendingSwitch;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t* t = begin + p.offsets[i];
    const uint32_t o = t[0] & 0xFFFF;
    if (o == op("ifnz") || o == op("ifc") || o == op("if_logicalz") || o == op("if_logicalnz")) {
      ifs.push_back(i);
    } else if (o == op("else") && !ifs.empty()) {
      // The else takes over the stack slot, so endif patches the else and not the if. With if at
      // 2, else at 4 and endif at 6, the targets are 4 for the if and 6 for the else. The jump
      // lands on the else itself, so its handler still runs.
      p.targets[ifs.back()] = i;
      ifs.back() = i;
    } else if (o == op("endif") && !ifs.empty()) {
      p.targets[ifs.back()] = i;
      ifs.pop_back();
    } else if (o == op("loop") || o == op("whileloop")) {
      open.push_back({i, true, false, {}, {}});
    } else if (o == op("switch")) {
      open.push_back({i, false, true, {}, {}});
      pendingSwitch.emplace_back();
    } else if (o == op("endloop") && !open.empty() && open.back().loop) {
      p.targets[open.back().index] = i;
      // With loop at 3 and endloop at 8, the loop targets 8 and endloop targets 4, the first
      // instruction of the body. Breaks and continues both go to 8, where the endloop handler
      // picks between jumping back and going on.
      p.targets[i] = open.back().index + 1;
      for (uint32_t b : open.back().breaks) p.targets[b] = i;
      for (uint32_t c : open.back().continues) p.targets[c] = i;
      open.pop_back();
    } else if (o == op("endswitch") && !open.empty() && open.back().sw) {
      for (uint32_t b : open.back().breaks) p.targets[b] = i;
      std::vector<SvpSwitchEntry> entries = std::move(pendingSwitch.back());
      pendingSwitch.pop_back();
      // The end entry closes the run of entries that belong to this switch and gives the position
      // of its endswitch.
      entries.push_back({kSvpSwitchEnd, open.back().index, i, {0, 0, 0}});
      p.switches.insert(p.switches.end(), entries.begin(), entries.end());
      open.pop_back();
    } else if ((o == op("case") || o == op("default")) && !pendingSwitch.empty()) {
      // A case value becomes a literal the case operand names.
      SvpSwitchEntry e{o == op("case") ? kSvpSwitchCase : kSvpSwitchDefault, open.back().index, i, {0, 0, 0}};
      if (o == op("case")) {
        // Case literals are numbered from 48 plus the literals seen so far: after two declared
        // literals the first case gets 50. Declared literals should stay below 48 to keep clear of
        // them, and the test machine has 64 in all.
        const uint32_t lit = 48 + uint32_t(p.literals.size());
        // The label is a signed integer, so 0xFFFFFFFF becomes -1.0. It fills all four components,
        // whichever one a selector picks.
        const float v = float(int32_t(t[1]));
        TestProgram::Literal l{lit, {}};
        for (uint32_t& w : l.values) w = SvpBits(v);
        p.literals.push_back(l);
        e.caseTokens[0] = il::IlOperandToken(kSvpTypeLiteral, lit);
      }
      pendingSwitch.back().push_back(e);
    } else if (o == op("break") || o == op("breakc") || o == op("break_logicalz") || o == op("break_logicalnz")) {
      // A break belongs to the innermost construct, loop or switch. A continue looks past open
      // switches for the nearest loop.
      if (!open.empty()) open.back().breaks.push_back(i);
    } else if (o == op("continue") || o == op("continuec") || o == op("continue_logicalz") ||
               o == op("continue_logicalnz")) {
      for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (it->loop) {
          it->continues.push_back(i);
          break;
        }
    } else if (o == op("func")) {
      funcs[t[1]] = i;
    } else if (o == op("call")) {
      calls.push_back({i, t[1]});
    } else if (o == op("callnz")) {
      // The label is the last word, because the source operand before it can vary in length.
      calls.push_back({i, t[p.lengths[i] - 1]});
    } else if (o == op("dcl_literal")) {
      TestProgram::Literal l{il::IlRegNumber(t[1]), {t[2], t[3], t[4], t[5]}};
      p.literals.push_back(l);
    }
  }
  // Resolved after the scan so that a call may come before its func. A label without a func keeps
  // the target past the end.
  for (auto [at, label] : calls)
    if (funcs.count(label)) p.targets[at] = funcs[label];
  return p;
}

inline TestProgram AssembleProgram(const std::string& text) {
  ILDataBlob binary, error;
  std::vector<uint32_t> words;
  if (ILAssembleShader(text.c_str(), &binary, &error) != 1) {
    TestProgram p;
    // The fallback text marks the failure even when the assembler gives no message.
    p.error = error.GetBufferPointer() ? static_cast<const char*>(error.GetBufferPointer()) : "assembler";
    return p;
  }
  const auto* image = static_cast<const uint8_t*>(binary.GetBufferPointer());
  // The code starts after an eight-byte header, and a partial word at the end is dropped. The
  // words are copied out with memcpy, which makes no demand on the blob's alignment.
  for (unsigned long i = 8; i + 4 <= binary.GetBufferSize(); i += 4) {
    uint32_t w;
    std::memcpy(&w, image + i, 4);
    words.push_back(w);
  }
  // The language and version tokens precede the instructions.
  if (words.size() >= 2) words.erase(words.begin(), words.begin() + 2);
  return BuildProgram(words);
}

// The walk itself reports the first three; kNotAssembled comes from ExecLines, before anything
// runs.
enum class WalkEnd { kEnd, kFailure, kStepLimit, kNotAssembled };

// One group of four vertices: the program from instruction 0, then the
// closing return that reactivates lanes returned from the main program.
inline WalkEnd RunGroup(SvpInterpState& s, const TestProgram& p, uint32_t maxSteps = 100000,
                        uint64_t* handlerCalls = nullptr) {
  const SvpProgramView view = p.View();
  s.program = view;
  s.decode = DecodeOperands;
  uint32_t pc = 0;
  WalkEnd how = WalkEnd::kEnd;
  for (uint32_t steps = 0; pc < view.instructionCount; ++steps) {
    // Tested before the handler runs, so at most maxSteps instructions execute and a loop that
    // never ends still returns.
    if (steps == maxSteps) {
      how = WalkEnd::kStepLimit;
      break;
    }
    s.currentInstruction = pc;
    if (handlerCalls) ++*handlerCalls;
    const uint32_t* tokens = view.tokens + p.offsets[pc];
    const uint32_t code = SvpInterpHandlerFor(s, tokens[0] & 0xFFFF)(s, tokens);
    // Failure is looked at before the code, so whatever a failing handler returned is not acted
    // on.
    if (s.failure) {
      how = WalkEnd::kFailure;
      break;
    }
    if (code == kSvpEnd) break;
    if (code == kSvpJump) {
      pc = view.jumpTargets[pc];
    } else if (code == kSvpCall) {
      // The return address is the instruction after the call: a call at 4 comes back to 5.
      s.returnStack[s.callDepth++] = pc + 1;
      pc = view.jumpTargets[pc];
    } else if (code == kSvpReturn) {
      // A return with no call open leaves the main program and ends the group.
      if (s.callDepth == 0) break;
      pc = s.returnStack[--s.callDepth];
    } else if (code == kSvpSwitch) {
      pc = s.switchTarget;
    } else {
      ++pc;
    }
  }
  SvpInterpRet(s, nullptr);
  return how;
}

// Loads the program's literals, then runs one group.
inline WalkEnd Run(TestMachine& m, const TestProgram& p, uint32_t maxSteps = 100000,
                   uint64_t* handlerCalls = nullptr) {
  for (const TestProgram::Literal& l : p.literals)
    for (uint32_t c = 0; c < 4; ++c) {
      const uint64_t at = svpRegisterAddress(m.layout, SvpMakeWord(kSvpTypeLiteral, l.index, c));
      // Literals without storage in the register file are skipped.
      if (at != kSvpNoRegister && at + 4 <= m.file.size() * 4) m.Word(at) = l.values[c];
    }
  // Clears the flow state left by an earlier group. Apart from the literals, the registers keep
  // their contents, so a test can set inputs beforehand and chain several runs on one machine.
  SvpInterpResetFlow(m.state);
  return RunGroup(m.state, p, maxSteps, handlerCalls);
}

// The lines as a vertex program ending in endmain.
inline TestProgram VertexProgram(const std::string& lines) {
  // The closing endmain is added here, so callers pass just the body.
  return AssembleProgram("il_vs_2_0\n" + lines + "\nendmain\n");
}

inline WalkEnd ExecLines(TestMachine& m, const std::string& lines) {
  const TestProgram p = VertexProgram(lines);
  return p.error.empty() ? Run(m, p) : WalkEnd::kNotAssembled;
}

}  // namespace orv::svp::test

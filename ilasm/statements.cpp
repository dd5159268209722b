// Parser actions: instruction state, opcode tokens, declarations, macros and
// the range checks of control arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ilasm/assembler.h"
#include "ilasm/opcode_table.h"
#include "ilasm/scan_words.h"

namespace tamsel {

namespace {

constexpr uint32_t kPreciseOpcode = 353;
// The message in AddDefItem spells this limit out, so change both together.
constexpr size_t kMaxDefItems = 256;

bool InRange(uint32_t op, uint32_t lo, uint32_t hi) { return op >= lo && op <= hi; }

// Opcodes whose cache and alignment controls live in bits 26-27 and 30.
bool IsCachedLoad(uint32_t op) { return InRange(op, 224, 226) || InRange(op, 402, 405); }
constexpr uint32_t kArenaLoad = 231;
bool TakesArena(uint32_t op) { return InRange(op, 233, 255) || op == 390 || op == 391 || op == 394 || op == 395; }

// Pairs a comparison constant with its code in bits 22-24: 0.5, 1.0, -0.5 and -1.0 are codes 1 to
// 4, which is why -0.5 sets two bits.
struct CompareValue {
  float value;
  uint32_t bits;
};
constexpr CompareValue kCompareValues[] = {
    {0.5f, 1u << 22}, {1.0f, 1u << 23}, {-0.5f, (1u << 22) | (1u << 23)}, {-1.0f, 1u << 24}};

}  // namespace

// Takes a float's bit pattern, so 0x3F000000 (0.5) gives 1 << 22. Exact comparison works because
// the four constants are exact in binary. Any other value gives 0, whether it is 0.0 or a constant
// with no code.
uint32_t CompareValueBits(uint32_t floatBits) {
  float f;
  std::memcpy(&f, &floatBits, 4);
  for (const CompareValue& c : kCompareValues)
    if (f == c.value) return c.bits;
  return 0;
}

void Assembler::ReportParseError(const char* message) {
  // Counted before the early return, so a scanner failure also registers as a syntax error.
  ++syntaxErrors;
  if (scanFailed) return;  // the scanner's own message is reported at the end
  ctx.SyntaxError(std::strcmp(message, "memory exhausted") == 0 ? "parser stack overflow" : "parse error");
}

void Assembler::EndStatement() {
  // A destination's float reading ends with its statement.
  scan.floatFlag = false;
}

// Resets everything kept per instruction, including control bits already gathered; the macro list
// and scanner state stay.
void Assembler::ClearInstruction() {
  ins = InstrState();
  op = OperandState();
  defList.clear();
  mcallDests = mcallSources = 0;
}

void Assembler::MakeRowCurrent(uint32_t row) {
  ClearInstruction();
  const OpcodeRow& r = kOpcodeTable[row];
  ins.currentRow = static_cast<int>(row);
  ins.opcodeWord = r.opcodeWord;
  ins.requiredControls = r.requiredControls;
}

// Merges the row's opcode word with the collected controls and writes the token, then its extra
// words in a fixed order. A modifier the opcode does not take is reported, but the tokens are
// still written.
void Assembler::FinishOpcode() {
  if (ins.requiredControls & kRequiresZeroop) ctx.SyntaxError("Opcode requires zeroop");
  uint32_t token = ins.opcodeWord | ins.controlBits;
  uint32_t op = ins.opcodeWord & 0xFFFF;
  if (ins.cached) {
    if (IsCachedLoad(op)) token = (token & ~(1u << 27)) | (1u << 26);
    else if (op == kArenaLoad) token = (token & ~(1u << 29)) | (1u << 28);
    else ctx.SyntaxError("_cached modifier not allowed on this opcode");
  }
  // Runs after the _cached step and clears its bit, so if both modifiers are set, _uncached wins.
  if (ins.uncached) {
    if (IsCachedLoad(op)) token = (token & ~(1u << 26)) | (1u << 27);
    else if (op == kArenaLoad) token = (token & ~(1u << 28)) | (1u << 29);
    else ctx.SyntaxError("_uncached modifier not allowed on this opcode");
  }
  if (ins.aligned) {
    if (IsCachedLoad(op)) token |= 1u << 30;
    else ctx.SyntaxError("_aligned modifier not allowed on this opcode");
  }
  if (ins.arena) {
    if (TakesArena(op)) token |= 1u << 31;
    else ctx.SyntaxError("_arena modifier not allowed on this opcode");
  }
  if (ins.addrMode64) token |= 1u << 29;
  if (ins.hasIoControls) token |= 1u << 31;
  if (ins.hasSecondary) token |= 1u << 30;
  if (ins.hasOffset) token |= 1u << 29;
  // This separate token precedes the instruction and carries 14 bits of `precise`: 0xF gives
  // 0xF0161.
  if (ins.precise != 0) ctx.EmitToken(((ins.precise & 0x3FFF) << 16) + kPreciseOpcode);
  ctx.EmitToken(token);
  if (ins.hasIoControls) ctx.EmitToken(ins.ioControls);
  if (ins.hasSecondary) ctx.EmitToken(ins.secondaryWord);
  if (ins.hasResourceType) ctx.EmitToken(ins.resourceTypeWord);
  if (ins.hasOffset) ctx.EmitToken(ins.offsetWord);
  ins.readingOperands = true;
}

void Assembler::EmitKeywordOpcode(uint32_t value) {
  uint32_t token = value | ins.controlBits;
  if (ins.hasIoControls) token |= 1u << 31;
  if (ins.hasSecondary) token |= 1u << 30;
  if (ins.hasOffset) token |= 1u << 29;
  ctx.EmitToken(token);
  // Here the resource type word comes before the I/O controls; FinishOpcode writes it after the
  // secondary word.
  if (ins.hasResourceType) ctx.EmitToken(ins.resourceTypeWord);
  if (ins.hasIoControls) ctx.EmitToken(ins.ioControls);
  if (ins.hasSecondary) ctx.EmitToken(ins.secondaryWord);
  if (ins.hasOffset) ctx.EmitToken(ins.offsetWord);
}

bool Assembler::EmitNoOps(uint32_t value, bool withFormat, uint32_t format) {
  constexpr uint32_t kTypedUav = 423, kTypelessUav = 424;
  uint32_t keyword = value & 0xFFFF;
  if ((keyword == kTypelessUav && !withFormat) || (keyword == kTypedUav && withFormat)) {
    // The id takes bits 16-25 and the access type bits 26-27: keyword 424 with id 3 and access 1
    // gives 0x40301A8.
    uint32_t head = keyword | ((ins.uavId & 0x3FF) << 16) | ((ins.accessType & 3) << 26);
    ctx.EmitToken(head);
    if (keyword == kTypelessUav) {
      ctx.EmitToken(ins.strideGiven ? ins.stride : 4);
      ctx.EmitToken(ins.length);
    } else {
      if (!FieldFits(ins.resourceType, 6, "resource type")) return false;
      ctx.EmitToken((ins.elemFormat & 0xF) | ((ins.resourceType & 0x3F) << 4));
    }
    return true;
  }
  uint32_t bits = ins.controlBits | (withFormat ? format : 0);
  // Clearing the low half lets the controls and format add only bits above the opcode.
  ctx.EmitToken((bits & ~0xFFFFu) | keyword);
  return true;
}

bool Assembler::AddDefItem(uint32_t item) {
  if (defList.size() >= kMaxDefItems) {
    ctx.SyntaxError("more than 256 items in one list");
    return false;
  }
  defList.push_back(item);
  return true;
}

// Writes the count first, so an empty list is a single 0 word.
void Assembler::EmitDefList() {
  ctx.EmitToken(static_cast<uint32_t>(defList.size()));
  for (uint32_t item : defList) ctx.EmitToken(item);
  defList.clear();
}

void Assembler::EmitSwizzleLiteral(const char* text, size_t length) {
  // A number such as .01 scans as a swizzle; it is the literal 0.01.
  char number[8] = "0.";
  // Four characters after "0." fit the buffer, so longer text is cut.
  size_t n = length < 4 ? length : 4;
  std::memcpy(number + 2, text, n);
  ctx.EmitToken(FloatBits(number, 2 + n));
}

bool Assembler::SpecifierId(uint32_t id) {
  constexpr uint32_t kArenaUav = 230, kTypedUav = 423, kTypelessUav = 424;
  if (ins.keyword == kArenaUav && id > 1023) {
    std::snprintf(parseBuffer, sizeof(parseBuffer), "dcl_arena_uav_id %d not in range [0 - 1023]\n",
                  static_cast<int>(id));
    ctx.SyntaxError(parseBuffer);
    return false;
  }
  unsigned bits = (ins.keyword == kTypedUav || ins.keyword == kTypelessUav) ? 10 : 16;
  if (!FieldFits(id, bits, "id")) return false;
  // Kept apart from the control bits because EmitNoOps builds the UAV token from this field.
  ins.uavId = id;
  ins.controlBits |= id << 16;
  return true;
}

bool Assembler::Unroll(uint32_t n) {
  // The signed casts make values from 2^31 up negative, so they are rejected too.
  if (static_cast<int32_t>(n) > 4095 || static_cast<int32_t>(n) < 0) {
    std::snprintf(parseBuffer, sizeof(parseBuffer), "unroll factor %d not in range [0 - 4095]\n",
                  static_cast<int>(n));
    ctx.SyntaxError(parseBuffer);
    return false;
  }
  // A factor of 0 is written as 8191, which no accepted factor can equal.
  ins.controlBits |= (n == 0 ? 8191u : n) << 16;
  return true;
}

bool Assembler::DefineMacro(uint32_t row, uint32_t id, uint32_t outputs, uint32_t inputs, bool outline) {
  if (!FieldFits(id, 16, "macro id") || !FieldFits(outputs, 8, "macro output count") ||
      !FieldFits(inputs, 8, "macro input count"))
    return false;
  // Saved first because MakeRowCurrent resets the instruction state, control bits included.
  uint32_t controls = ins.controlBits;
  MakeRowCurrent(row);
  scan.declRegister = true;
  macros.push_back({id, outputs, inputs, outline});
  ctx.EmitToken(ins.opcodeWord | (id << 16) | controls);
  // With 2 outputs, 3 inputs and outline set, this word is 0x10203.
  ctx.EmitToken(((outputs & 0xFF) << 8) | (inputs & 0xFF) | (outline ? 0x10000u : 0u));
  return true;
}

bool Assembler::StartMacroCall(uint32_t row, uint32_t id) {
  if (!FieldFits(id, 16, "macro id")) return false;
  MakeRowCurrent(row);
  ctx.EmitToken(ins.opcodeWord | (id << 16));
  mcallDests = mcallSources = 0;
  // Read before the zero word is written, so that it marks that word's place.
  mcallPlaceholder = ctx.Position();
  ctx.EmitToken(0);
  ins.readingOperands = true;
  return true;
}

}  // namespace tamsel

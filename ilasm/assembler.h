// The state of one assembly: the scanner and the parser feed each other
// (current opcode row, float and declaration flags, pending arguments), so both
// live in this one object, created per call and never shared.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ilasm/context.h"
#include "ilasm/operands.h"

namespace tamsel {

// Semantic value of a token or grammar symbol.
struct Value {
  uint32_t u;
  uint32_t len;      // length of `text`
  const char* text;  // points into the scanner's private copy of the source
};

// Argument contexts a keyword can leave pending for the next "(".
enum Pending : uint32_t {
  kPendAoff = 1u << 0, kPendType = 1u << 1, kPendComp = 1u << 2, kPendCoord = 1u << 3,
  kPendFmt = 1u << 4, kPendSize = 1u << 5, kPendAccess = 1u << 6, kPendAddr = 1u << 7,
  kPendRelop = 1u << 8, kPendZeroop = 1u << 9, kPendDivcomp = 1u << 10, kPendCmpval = 1u << 11,
  kPendMatrix = 1u << 12, kPendUnroll = 1u << 13,
};

struct ScanFlags {
  bool floatFlag = false;
  bool declRegister = false;
  bool dclDef = false;
  uint32_t componentShift = 0;
  uint32_t resTypeShift = 0;
  uint32_t pending = 0;
  // The word the opcode-name rule last looked at, and which of its prefixes
  // name a row (bit j-1 for the first j characters).
  const char* wordStart = nullptr;
  size_t wordLength = 0;
  uint64_t wordRows = 0;
};

// Instruction being built by the parser.
struct InstrState {
  uint32_t opcodeWord = 0;
  uint32_t controlBits = 0;
  int currentRow = 0;
  uint32_t requiredControls = 0;
  bool sysValueGiven = false;
  uint32_t ioControls = 0;
  bool hasIoControls = false;
  uint32_t secondaryWord = 0;
  bool hasSecondary = false;
  uint32_t resourceTypeWord = 0;
  bool hasResourceType = false;
  uint32_t offsetWord = 0;
  bool hasOffset = false;
  bool cached = false, uncached = false, aligned = false, arena = false;
  bool addrMode64 = false;
  bool inst64 = false;
  uint32_t precise = 0;
  uint32_t keyword = 0;
  uint32_t uavId = 0;
  uint32_t accessType = 0;
  uint32_t stride = 4;
  bool strideGiven = false;
  uint32_t length = 0;
  uint32_t elemFormat = 0;
  uint32_t resourceType = 0;
  bool firstSpecifier = true;
  // Set once the opcode token is out: words from here on belong to operands.
  bool readingOperands = false;
};

struct MacroNode {
  uint32_t id, outputs, inputs;
  bool outline;
};

// Bits of the opcode token for a compare value (0.5, 1.0, -0.5, -1.0).
uint32_t CompareValueBits(uint32_t floatBits);

// A scanner failure (exhausted memory); it ends the run with its message.
struct ScanFatal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Assembler {
 public:
  Assembler(Context& context, const char* text, size_t length);
  ~Assembler();
  Assembler(const Assembler&) = delete;
  Assembler& operator=(const Assembler&) = delete;

  // Runs the parser; 0 when the program reduced without any syntax error.
  int Parse();

  // Next token for the parser (scanner failures end the input).
  int Lex(Value* value);

  // Scanner side.
  bool CheckModifier(const char* word, size_t length);
  // Reports a value that does not fit its field of `bits` bits.
  bool FieldFits(uint64_t value, unsigned bits, const char* what);
  int IndexedRegister(Value* v, const char* text, size_t length);
  int NumberedToken(Value* v, int token, const char* digits, size_t length, unsigned shift);
  int ComponentMode(Value* v, const char* text, unsigned baseShift, int token);
  uint32_t DeclType(uint32_t type) const;
  void* ScanAlloc(size_t size);
  void* ScanRealloc(void* block, size_t size);
  void ScanFree(void* block);
  size_t scanBufferSize = 16384;

  // Parser side (statements and checks).
  void ReportParseError(const char* message);
  void EndStatement();
  void ClearInstruction();
  void MakeRowCurrent(uint32_t row);
  void FinishOpcode();
  void EmitKeywordOpcode(uint32_t value);
  bool EmitNoOps(uint32_t value, bool withFormat, uint32_t format);
  bool AddDefItem(uint32_t item);
  void EmitDefList();
  void EmitSwizzleLiteral(const char* text, size_t length);
  bool SpecifierId(uint32_t id);
  bool Unroll(uint32_t n);
  bool DefineMacro(uint32_t row, uint32_t id, uint32_t outputs, uint32_t inputs, bool outline);
  bool StartMacroCall(uint32_t row, uint32_t id);

  // Operand state (operands.cpp).
  void BufferRegister(uint32_t type, uint32_t number);
  void BareBufferIndex(uint32_t index);
  void IndexOffset(uint32_t offset, bool afterAddress);
  void IndexDone();
  void LoopAddress();
  void BaseAddress(uint32_t mods);
  void RegisterAddress(uint32_t regToken, const char* swizzle, size_t length);
  void SetMaskText(const char* text, size_t length);
  void SetMaskTail(const char* text, size_t length);

  Context& ctx;
  ScanFlags scan;
  InstrState ins;
  OperandState op;
  std::vector<MacroNode> macros;
  std::vector<uint32_t> defList;
  uint32_t mcallDests = 0, mcallSources = 0, mcallPlaceholder = 0;
  uint32_t shaderMajor = 2, shaderMinor = 0;
  int syntaxErrors = 0;
  bool scanFailed = false;
  std::string scanFailure;
  char parseBuffer[256];

 private:
  void* scanner_ = nullptr;
  struct Block {
    void* p;
    size_t size;
  };
  std::vector<Block> scanBlocks_;
};

// Scanner entry points (scanner.l).
bool ScannerBegin(Assembler& as, void** scanner, const char* text, size_t length);
int ScannerNext(void* scanner, Value* value);
int ScannerLine(void* scanner);
const char* ScannerText(void* scanner);
void ScannerEnd(void* scanner);
void OpenArguments(Assembler& as, void* scanner);

}  // namespace tamsel

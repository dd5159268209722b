// IL disassembler: walks a binary IL token stream and prints it as IL text,
// handing each line to a sink. Damaged streams never make it read past their
// end: the fault is printed in the text and the walk stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "analysis/il/il_opcode_names.h"
#include "analysis/il/il_tokens.h"

namespace orv::il {

// The line callback gets (user value, "", line text ending in "\n", 0).
struct IlDisasmSink {
  void (*line)(void* user, const char* prefix, const char* text, int reserved);
};

// How a walk ended; the export ignores it, the tools report it.
struct IlDisasmOutcome {
  uint32_t errorCount = 0;
  bool reachedEnd = false;       // stopped at `end`
  bool truncated = false;        // an instruction ran past the end of the stream
  size_t stopWord = 0;           // words consumed when the walk stopped
  size_t instructionWord = 0;    // start of the instruction that ran past the end
  uint32_t instructionToken = 0;
  uint32_t lastOpcode = 0;        // opcode of the last whole instruction printed
};

// Does nothing for a null sink or tokens or a zero size. The stream holds
// (byteSize + 3) / 4 words; a partial last word reads as zero-padded.
IlDisasmOutcome DisassembleIlTokens(void* user, const uint32_t* tokens, uint32_t byteSize,
                                    const IlDisasmSink* sink);
void DisassembleIl(void* user, const uint32_t* tokens, uint32_t byteSize, const IlDisasmSink* sink);

// The whole text of a token stream, for tests and tools.
std::string DisassembleIlText(std::span<const uint32_t> tokens, IlDisasmOutcome* outcome = nullptr);

class IlDisassembler {
 public:
  static constexpr size_t kLineSize = 512;

  IlDisassembler(const uint32_t* words, size_t wordCount, const IlDisasmSink* sink, void* user);
  IlDisassembler(const IlDisassembler&) = delete;
  IlDisassembler& operator=(const IlDisassembler&) = delete;

  void Run();
  const IlDisasmOutcome& Outcome() const { return outcome_; }

  // A printer of one special opcode or of one syntax class; the token is already read.
  using SpecialPrinter = void (IlDisassembler::*)(uint32_t token);
  using ClassPrinter = void (IlDisassembler::*)(uint32_t token, const IlOpcodeNameRow& row);

 private:
  // The special printer of an opcode, or null when it prints by its syntax class.
  static SpecialPrinter SpecialPrinterFor(uint32_t opcode);

  struct StreamOverrun {};

  // --- line buffer ---
  void Append(const char* text);
  void Append(const char* text, size_t length);
  void AppendChar(char c) { Append(&c, 1); }
  void AppendUnsigned(uint32_t value);
  // "name(value)", the form of a numeric control.
  void AppendControl(const char* name, uint32_t value);
  void AppendSigned(int32_t value);
  void AppendHex(uint32_t value, int minDigits, bool upper);
  void AppendFloat(float value);
  void AppendIndented(uint32_t depth, const char* text);
  void FlushLine();
  void Error(const char* text) {
    Append(text);
    ++outcome_.errorCount;
  }

  // --- stream ---
  uint32_t Next() {
    if (pos_ == end_) throw StreamOverrun{};
    return *pos_++;
  }
  // Reads one operand group; a group running past the end is an overrun.
  template <class Operand>
  void TakeOperand(Operand& operand) {
    const uint32_t* next = operand.Decode(pos_, end_);
    if (!next) {
      pos_ = end_;
      throw StreamOverrun{};
    }
    pos_ = next;
  }
  size_t WordIndex(const uint32_t* p) const { return static_cast<size_t>(p - start_); }

  // --- walk and generic printing ---
  bool PrintInstruction(bool macroMode);
  void PrintVersion();
  void PrintOpcodeName(uint32_t opcode);
  void PrintGeneric(uint32_t token, const IlOpcodeNameRow& row);
  void PrintOneDestClass(uint32_t token, const IlOpcodeNameRow& row);
  void PrintNoDestClass(uint32_t token, const IlOpcodeNameRow& row);
  void PrintImmediateClass(uint32_t token, const IlOpcodeNameRow& row);
  void PrintSourceImmediateClass(uint32_t token, const IlOpcodeNameRow& row);
  void PrintNumberClass(uint32_t token, const IlOpcodeNameRow& row);
  void PrintDclResourceClass(uint32_t token, const IlOpcodeNameRow& row);
  void PrintUnknownClass(uint32_t token, const IlOpcodeNameRow& row);
  void PrintOperands(int destinations, int sources);
  void PrintDstSrc();
  uint32_t PrintDestination();  // returns the operand token
  void PrintSource();
  void PrintSourceRecord(const IlSrcOperand& src);
  void PrintSourceIndex(uint32_t type, bool immediateIndexed, bool dimensioned, uint32_t token,
                        uint32_t relativeWord, uint32_t addressToken, uint32_t addressModifier,
                        uint32_t immediate);
  void PrintAddressOperand(uint32_t token, uint32_t modifier);
  void PrintRelativeRegister(uint32_t relativeWord);
  void PrintRelativeIndex(uint32_t relativeWord, bool immediateIndexed, uint32_t immediate,
                          uint32_t number);
  void PrintRegisterType(uint32_t type);
  void PrintSwizzle(uint32_t modifier);
  void PrintSourceModifier(uint32_t modifier);
  void PrintWriteMask(uint32_t modifier);
  // prefix, then names[value] or the invalid text, then ')'.
  void PrintNamedControl(const char* prefix, std::span<const char* const> names, uint32_t value,
                         const char* invalid);
  void PrintZeroOp(uint32_t token);
  void PrintRelop(uint32_t token);
  void PrintMatrix(uint32_t token);
  void PrintCompareValue(uint32_t token);
  void PrintAccessSize(uint32_t token);

  // --- controls of declarations and resource operations ---
  void PrintStage(uint32_t token);
  void PrintTypeControl(uint32_t index, bool unnormalized);
  void PrintElementFormat(uint32_t format);
  void PrintElementFormats(uint32_t word);
  void PrintExtensionWord(uint32_t token);
  void PrintTexelOffsets(uint32_t token);
  void PrintResourceAndSampler(uint32_t token, uint32_t mask);
  void PrintSamplerState(uint32_t word);
  void PrintOffsetWord(uint32_t word, int components);
  void PrintShadowMode(uint32_t token);
  void PrintComponentDefaults(uint32_t bits);
  void PrintDefinitionDefaults(uint32_t token);
  void PrintFixedPoint(uint32_t field, int intBits, int fracBits);
  void PrintResourceOperation(uint32_t token, const IlOpcodeNameRow& row);
  void PrintHalfStep(uint8_t byte);

  // --- opcodes with printers of their own (il_disasm_special.cpp) ---
  void PrintComment(uint32_t token);
  void PrintDcldef(uint32_t token);
  void PrintDclpi(uint32_t token);
  void PrintDclpin(uint32_t token);
  void PrintDclpp(uint32_t token);
  void PrintDclpt(uint32_t token);
  void PrintDclv(uint32_t token);
  void PrintDef(uint32_t token);
  void PrintDefb(uint32_t token);
  void PrintKill(uint32_t token);
  void PrintLod(uint32_t token);
  void PrintMemexport(uint32_t token);
  void PrintMemimport(uint32_t token);
  void PrintReflect(uint32_t token);
  void PrintTexld(uint32_t token);
  void PrintTexldms(uint32_t token);
  void PrintTexweight(uint32_t token);
  void PrintDclCb(uint32_t token);
  void PrintNameAndSource(uint32_t token);
  void PrintNamedChoice(uint32_t token);
  void PrintMaxOutputVertexCount(uint32_t token);
  void PrintNameOnly(uint32_t token);
  void PrintDclLiteral(uint32_t token);
  void PrintDclOutput(uint32_t token);
  void PrintDclInput(uint32_t token);
  void PrintScatter(uint32_t token);
  void PrintThreadCounts(uint32_t token);
  void PrintLdsReadVec(uint32_t token);
  void PrintLdsWriteVec(uint32_t token);
  void PrintFence(uint32_t token);
  void PrintDclUav(uint32_t token);
  void PrintIdOnly(uint32_t token);
  void PrintIdAndWord(uint32_t token);
  void PrintIdAndTwoWords(uint32_t token);
  void PrintDclArenaUav(uint32_t token);
  void PrintSrvLoad(uint32_t token);
  void PrintWordAfterName(uint32_t token);
  void PrintMaxTessfactor(uint32_t token);
  void PrintFunctionBody(uint32_t token);
  void PrintFunctionTable(uint32_t token);
  void PrintInterfacePtr(uint32_t token);
  void PrintFcall(uint32_t token);
  void PrintMdef(uint32_t token);
  void PrintMend(uint32_t token);
  void PrintMcall(uint32_t token);
  void PrintSignedWord(uint32_t token);
  void PrintPrecision(uint32_t token);
  void PrintDclTypedUav(uint32_t token);
  void PrintDclTypelessUav(uint32_t token);
  void PrintInitSemaphore(uint32_t token);
  void PrintSemaphoreId(uint32_t token);
  void PrintValueList();

  const std::array<IlOpcodeNameRow, kIlOpcodeNameRows>& names_;
  const uint32_t* start_;
  const uint32_t* pos_;
  const uint32_t* end_;
  const uint32_t* instruction_ = nullptr;
  const IlDisasmSink* sink_;
  void* user_;
  char line_[kLineSize];
  size_t length_ = 0;
  uint32_t precisionMask_ = 0;
  bool pixel_ = false;
  int32_t depth_ = 0;
  IlDisasmOutcome outcome_;
};

}  // namespace orv::il

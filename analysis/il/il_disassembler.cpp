// Stream walk, line buffer, generic printing by syntax class and the operand printers.
#include "analysis/il/il_disassembler.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orv::il {
namespace {

// Walks a stream of 32-bit IL words and prints each instruction as text, one buffered line at a
// time, to the caller's sink. Run takes leading macro definitions first, then the header and
// version words, then instructions until an end opcode or the end of the words. Each instruction
// goes either to a special printer or, through the name table, to a class printer chosen by its
// syntax class, and these read their operands from the same stream position. Operand words must
// therefore be consumed in stream order, since one operand too many or too few shifts everything
// after it.
constexpr uint32_t kOpPrecision = 353;
constexpr uint32_t kOpMova = 72, kOpLoop = 62, kOpWhileLoop = 113, kOpGlobalFlags = 349;
constexpr uint32_t kOpUavArenaLoad = 231, kOpUavArenaStore = 232;

// Indexed by the type field of the version word, so the order is fixed; index 1, "ps", is also the
// value PrintVersion tests to set pixel_.
constexpr const char* kShaderTypeNames[] = {"vs", "ps", "gs", "cs", "hs", "ds"};
constexpr const char* kGlobalFlagNames[] = {"refactoringAllowed", "forceEarlyDepthStencil",
                                            "enableRawStructuredBuffers", "enableDoubleOps"};

// Register-type names; a few read differently inside a pixel shader.
struct RegisterTypeName {
  // A null name marks a register type that does not exist; PrintRegisterType reports it as
  // invalid.
  const char* name;
  const char* pixelName;  // null: same as name
};
constexpr const char* kInvalidRegType = "!!!invalidRegType!!!";
// The position in this table is the register-type number from the token, so rows can't be moved or
// dropped. Type 17, for example, prints as "vT" in a pixel shader and "oT" elsewhere.
constexpr RegisterTypeName kRegisterTypes[63] = {
    {"b", nullptr},            {"c", nullptr},
    {"i", nullptr},            {"a", nullptr},
    {"r", nullptr},            {"v", nullptr},
    {"vIndex", nullptr},       {"vObjIndex", nullptr},
    {"vBaryCoord", nullptr},   {"vPrimIndex", nullptr},
    {"vQuadIndex", nullptr},   {"o", "!!!invalidRegUsage(oVtxOut)!!!"},
    {"!!!invalidRegUsage(oVtxOut)!!!", "vPixIn"},
    {"oSprite", nullptr},      {"oPos", "!!!invalidRegUsage(oPos)!!!"},
    {"oInterp", "vInterp"},    {"oFog", "vFog"},
    {"oT", "vT"},              {"oPriColor", "vPriColor"},
    {"oSecColor", "vSecColor"}, {"!!!invalidRegUsage(oSpritCoord)!!!", "vSpriteCoord"},
    {"vFace", nullptr},        {"vWinCoord", nullptr},
    {"vPrimCoord", nullptr},   {"vPrimType", nullptr},
    {"oC", nullptr},           {"oDepth", nullptr},
    {"oStencil", nullptr},     {"oClip", nullptr},
    {nullptr, nullptr},        {"x", nullptr},
    {"cb", nullptr},           {"l", nullptr},
    {"v", nullptr},            {"o", nullptr},
    {"icb", nullptr},          {"oMask", nullptr},
    {"p", nullptr},            {"g", nullptr},
    {"oPsFog", nullptr},       {"sr", nullptr},
    {"vTidInGrp", nullptr},    {"vTidInGrpFlat", nullptr},
    {"vAbsTid", nullptr},      {"vAbsTidFlat", nullptr},
    {"vThreadGrpId", nullptr}, {"vThreadGrpIdFlat", nullptr},
    {"mem", nullptr},          {"vicp", nullptr},
    {"vpc", nullptr},          {"vDomain", nullptr},
    {"vocp", nullptr},         {"vOutputControlPointID", nullptr},
    {"vInstanceID", nullptr},  {"this", nullptr},
    {"oEdgeFlag", nullptr},    {"oDepthLE", nullptr},
    {"oDepthGE", nullptr},     {"vCoverageMask", nullptr},
    {"Tmr", nullptr},          {"vLineStipple", nullptr},
    {"in", nullptr},           {"out", nullptr},
};

// Positions in kRegisterTypes whose index syntax differs from the plain name-and-number form; they
// must change together with that table.
constexpr uint32_t kTypeX = 30, kTypeCb = 31, kTypeV2 = 33, kTypeO2 = 34, kTypeIcb = 35,
                   kTypeP = 37, kTypeG = 38, kTypeVicp = 48, kTypeVpc = 49, kTypeVocp = 51,
                   kTypeThis = 54;

// In this and the next two tables the index is the modifier field's value, and the empty first
// entry means the field's zero prints no suffix.
constexpr const char* kShiftNames[] = {"", "_x2", "_x4", "_x8", "_d2", "_d4", "_d8"};
constexpr const char* kRoundingNames[] = {"", "_rte", "_rtp", "_rtn", "_rtz"};
constexpr const char* kFloatModeNames[] = {"", "_fall", "_fout", "_fin", "_fnone"};
constexpr const char* kRelopNames[] = {"ne", "eq", "ge", "gt", "le", "lt"};
constexpr const char* kMatrixNames[] = {"4x4", "4x3", "3x4", "3x3", "3x2"};
constexpr const char* kZeroOpNames[] = {"fltmax", "zero", "infinity", "inf_else_max"};
constexpr const char* kCompareValueNames[] = {"0.0", "0.5", "1.0", "-0.5", "-1.0"};
constexpr const char* kAccessSizeNames[] = {"dword", "short", "byte"};
constexpr const char* kDivCompNames[] = {"", "y", "z", "w", "unknown"};
constexpr char kComponentLetters[] = "xyzw";


// Taking the set by array reference lets the compiler supply its size, so no count has to be kept
// in step.
template <size_t N>
constexpr bool In(const uint32_t (&set)[N], uint32_t v) {
  for (uint32_t x : set)
    if (x == v) return true;
  return false;
}

}  // namespace

// ---- class table -------------------------------------------------------

namespace {
constexpr int kFirstClass = 1001;
// Sources of each syntax class 1001-1023 before any "_ext" form adds its own.
constexpr int kClassSources[] = {0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 1, 2,
                                 3, 4, 0, 0, 1, 1, 2, 3, 4, 0, 0};
// Classes outside the table count as having no sources. Class 1013 gives index 12 and so three
// sources.
int ClassSources(int syntaxClass) {
  const int index = syntaxClass - kFirstClass;
  return index >= 0 && index < static_cast<int>(std::size(kClassSources)) ? kClassSources[index]
                                                                          : 0;
}
}  // namespace

// Prints the opcode name, then hands over to the printer for the row's syntax class. The class
// printer continues on the same line, so its control suffixes join directly onto the name.
void IlDisassembler::PrintGeneric(uint32_t token, const IlOpcodeNameRow& row) {
  // Runs parallel to kClassSources: entry 0 is class 1001 in both, so a new class needs an entry
  // in each.
  static constexpr ClassPrinter kShapes[] = {
      &IlDisassembler::PrintResourceOperation,     // 1001
      &IlDisassembler::PrintResourceOperation,     // 1002
      &IlDisassembler::PrintResourceOperation,     // 1003
      &IlDisassembler::PrintResourceOperation,     // 1004
      &IlDisassembler::PrintResourceOperation,     // 1005
      &IlDisassembler::PrintUnknownClass,          // 1006: "_ext" rows only
      &IlDisassembler::PrintUnknownClass,          // 1007: "_ext" rows only
      &IlDisassembler::PrintUnknownClass,          // 1008: mdef prints itself
      &IlDisassembler::PrintUnknownClass,          // 1009: mcall prints itself
      &IlDisassembler::PrintOneDestClass,          // 1010
      &IlDisassembler::PrintOneDestClass,          // 1011
      &IlDisassembler::PrintOneDestClass,          // 1012
      &IlDisassembler::PrintOneDestClass,          // 1013
      &IlDisassembler::PrintOneDestClass,          // 1014
      &IlDisassembler::PrintNoDestClass,           // 1015
      &IlDisassembler::PrintImmediateClass,        // 1016
      &IlDisassembler::PrintNoDestClass,           // 1017
      &IlDisassembler::PrintSourceImmediateClass,  // 1018
      &IlDisassembler::PrintNoDestClass,           // 1019
      &IlDisassembler::PrintNoDestClass,           // 1020
      &IlDisassembler::PrintNoDestClass,           // 1021
      &IlDisassembler::PrintNumberClass,           // 1022
      &IlDisassembler::PrintDclResourceClass,      // 1023
  };
  const uint32_t opcode = IlOpcodeOf(token);
  // This change applies to the opcode's own line, while depthAfter below affects only later lines.
  // Clamping at zero matters because PrintOpcodeName casts the depth to unsigned, where a negative
  // depth from unbalanced blocks would become a huge number.
  depth_ = std::max(0, depth_ + row.depthBefore);
  PrintOpcodeName(opcode);
  depth_ = std::max(0, depth_ + row.depthAfter);
  const int index = row.syntaxClass - kFirstClass;
  if (index < 0 || index >= static_cast<int>(std::size(kShapes))) {
    PrintUnknownClass(token, row);
    return;
  }
  (this->*kShapes[index])(token, row);
}


// ---- construction and walk ---------------------------------------------

IlDisassembler::IlDisassembler(const uint32_t* words, size_t wordCount, const IlDisasmSink* sink,
                               void* user)
    : names_(IlOpcodeNames()),
      start_(words),
      pos_(words),
      end_(words + wordCount),
      sink_(sink),
      user_(user) {
  // The words and the sink are held by pointer, not copied, so both must outlive Run.
  line_[0] = '\0';
}

void IlDisassembler::Run() {
  pos_ = start_;
  try {
    // Macro definitions stand ahead of the header. The inner loop prints one of them up to its
    // closing opcode, and the outer loop looks for another directly behind it.
    while (pos_ != end_ && IlOpcodeOf(*pos_) == kIlOpMdef) {
      while (pos_ != end_ && PrintInstruction(true)) {
      }
    }
    // Set before the header is read, so an overrun in the header or version word is reported at
    // the header and not at the last macro instruction.
    instruction_ = pos_;
    Next();  // header token: its content belongs to the writers
    PrintVersion();
    while (pos_ != end_ && PrintInstruction(false)) {
    }
  } catch (const StreamOverrun&) {
    // An overrun can strike in the middle of an operand. The text gathered so far stays in the
    // buffer, the error is added and the line is flushed, so the partial instruction still reaches
    // the sink.
    outcome_.truncated = true;
    outcome_.instructionWord = WordIndex(instruction_);
    // A stream with no header leaves instruction_ at the end, where there is no word to read, so
    // zero is reported.
    outcome_.instructionToken = instruction_ != end_ ? *instruction_ : 0;
    Error("!!!unexpectedEndOfStream!!!");
    FlushLine();
  }
  // Reached on both the normal and the truncated path, so stopWord is always set.
  outcome_.stopWord = WordIndex(pos_);
}

// Splits the version word into type, major and minor fields: 0x00010200 has type 1, then 2 and 0,
// and prints "il_ps_2_0".
void IlDisassembler::PrintVersion() {
  const uint32_t version = Next();
  const uint32_t type = IlBits(version, 16, 8);
  Append("il_");
  if (type < std::size(kShaderTypeNames)) {
    Append(kShaderTypeNames[type]);
  } else {
    Error("!!!invalidShaderType!!!");
  }
  AppendChar('_');
  AppendUnsigned(IlBits(version, 8, 8));
  AppendChar('_');
  AppendUnsigned(IlBits(version, 0, 8));
  // From here on PrintRegisterType may pick the pixel-shader names. Macros ahead of the header
  // have already been printed by then.
  pixel_ = type == 1;
  FlushLine();
}

// Prints one instruction and returns whether the walk should go on. It stops at the end opcode in
// either mode, and at the macro's closing opcode only in macro mode.
bool IlDisassembler::PrintInstruction(bool macroMode) {
  instruction_ = pos_;
  const uint32_t token = Next();
  const uint32_t opcode = IlOpcodeOf(token);
  // Special printers win over the name table, so a row's syntax class has no effect for an opcode
  // that has one.
  if (SpecialPrinter special = SpecialPrinterFor(opcode)) {
    (this->*special)(token);
  } else if (opcode < kIlOpcodeNameRows && names_[opcode].syntaxClass != -1) {
    PrintGeneric(token, names_[opcode]);
  } else {
    // A number within the table's range but without a usable row is also named in a "missed" line;
    // zero and out-of-range opcodes get just the error.
    if (opcode < kIlOpcodeNameRows && opcode != 0) {
      Append("missed: ");
      AppendUnsigned(opcode);
      AppendChar('\n');
    }
    Error("!!!unknownOpcode!!!");
    FlushLine();
  }
  // A precision mask lasts for the one instruction after the precision opcode: that opcode leaves
  // it standing, and any other clears it once printed.
  if (opcode != kOpPrecision) precisionMask_ = 0;
  outcome_.lastOpcode = opcode;
  if (opcode == kIlOpEnd) {
    outcome_.reachedEnd = true;
    return false;
  }
  return !(macroMode && opcode == kIlOpMend);
}

// Writes the indented name and any pending precision suffix. Mask 15 covers all four components
// and prints plain "_prec", while mask 5 has bits 0 and 2 set and prints "_prec(xz)".
void IlDisassembler::PrintOpcodeName(uint32_t opcode) {
  const char* name = opcode < kIlOpcodeNameRows ? names_[opcode].name : "";
  if (*name) {
    AppendIndented(static_cast<uint32_t>(depth_), name);
  } else {
    Append("!!!unknownOpName!!!");
  }
  if (precisionMask_ != 0) {
    Append("_prec");
    if (precisionMask_ != 15) {
      AppendChar('(');
      for (int c = 0; c < 4; ++c)
        if (precisionMask_ & (1u << c)) AppendChar(kComponentLetters[c]);
      AppendChar(')');
    }
  }
}

// ---- line buffer -------------------------------------------------------

void IlDisassembler::Append(const char* text) { Append(text, std::strlen(text)); }

// Adds text to the line buffer and keeps it null-terminated; the strict comparison reserves the
// last byte for the terminator.
void IlDisassembler::Append(const char* text, size_t length) {
  if (length_ + length < kLineSize) {
    std::memcpy(line_ + length_, text, length);
    length_ += length;
    line_[length_] = '\0';
    return;
  }
  // Too long: deliver the first 507 characters marked as cut; the rest of this text is lost.
  constexpr size_t kKept = kLineSize - 5;
  // When the buffer already holds more than kKept characters nothing is copied, and the marker
  // overwrites its tail.
  if (length_ < kKept) std::memcpy(line_ + length_, text, kKept - length_);
  // Five bytes are the three dots, the newline and the terminator, which fill the buffer exactly.
  std::memcpy(line_ + kKept, "...\n", 5);
  if (sink_ && sink_->line) sink_->line(user_, "", line_, 0);
  // The buffer restarts empty, so whatever the same instruction appends next begins a new line.
  length_ = 0;
  line_[0] = '\0';
}

// Digits are filled from the right end of the array; ten are enough for 4294967295. The loop runs
// at least once, so zero prints as "0".
void IlDisassembler::AppendUnsigned(uint32_t value) {
  char digits[10];
  size_t n = 0;
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Append(digits + sizeof digits - n, n);
}

void IlDisassembler::AppendControl(const char* name, uint32_t value) {
  Append(name);
  AppendChar('(');
  AppendUnsigned(value);
  AppendChar(')');
}

void IlDisassembler::AppendSigned(int32_t value) {
  if (value < 0) {
    AppendChar('-');
    // Negating in unsigned arithmetic avoids signed overflow for the smallest value, which prints
    // as -2147483648.
    AppendUnsigned(0u - static_cast<uint32_t>(value));
  } else {
    AppendUnsigned(static_cast<uint32_t>(value));
  }
}

// Pads with zeros to minDigits, which must not exceed 8, the size of the digit array. The value
// 0x1A with four digits in upper case gives "001A".
void IlDisassembler::AppendHex(uint32_t value, int minDigits, bool upper) {
  const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[7 - n++] = digitSet[value & 0xF];
    value >>= 4;
  } while (value != 0 || n < minDigits);
  Append(digits + 8 - n, static_cast<size_t>(n));
}

void IlDisassembler::AppendIndented(uint32_t depth, const char* text) {
  static constexpr char kSpaces[] = "                                ";  // 32
  // Four spaces per level, with the depth wrapping at 96 so that indentation stays at 380
  // characters or fewer and fits the buffer. Depth 10 needs 40 spaces, written as 32 and then 8.
  for (uint32_t spaces = 4 * (depth % 96); spaces != 0;) {
    const uint32_t n = std::min<uint32_t>(spaces, sizeof kSpaces - 1);
    Append(kSpaces, n);
    spaces -= n;
  }
  Append(text);
}

// Ends the current line, sends it to the sink and empties the buffer.
void IlDisassembler::FlushLine() {
  AppendChar('\n');
  // With 511 characters buffered, the newline itself triggers the cut in Append, which has already
  // delivered the line; returning here avoids sending an empty one.
  if (length_ == 0) return;  // the newline went with a cut line
  if (sink_ && sink_->line) sink_->line(user_, "", line_, 0);
  length_ = 0;
  line_[0] = '\0';
}

// ---- generic classes ---------------------------------------------------

void IlDisassembler::PrintUnknownClass(uint32_t, const IlOpcodeNameRow&) {
  Error("!!!unknownOpType!!!");
  FlushLine();
}

// Prints classes with one destination. The row's allowedMask says which controls the opcode has,
// and it must be tested first because the same token bits carry different controls in different
// opcodes.
void IlDisassembler::PrintOneDestClass(uint32_t token, const IlOpcodeNameRow& row) {
  const uint32_t opcode = IlOpcodeOf(token), mask = row.allowedMask;
  int sources = ClassSources(row.syntaxClass);
  if ((mask & 0x200000) && (token >> 31)) Append("_arena");
  if (mask & 0x10) {
    // The arena load keeps its caching field in bits 28 and 29, so bit 28 can't be read as "_ext"
    // for it.
    if (opcode == kOpUavArenaLoad) {
      AppendControl("_id", IlBits(token, 16, 10));
      const uint32_t caching = IlBits(token, 28, 2);
      if (caching == 1) Append("_cached");
      if (caching == 2) Append("_uncached");
    } else {
      if (IlBits(token, 28, 1)) {
        Append("_ext");
        // The extended form carries one more source operand in the stream. A class 1011
        // instruction with bit 28 set therefore reads two sources instead of one.
        ++sources;
      }
      AppendControl("_id", IlBits(token, 16, 10));
      const uint32_t caching = IlBits(token, 26, 2);
      if (caching == 1) Append("_cached");
      if (caching == 2) Append("_uncached");
      if (IlBits(token, 30, 1)) Append("_aligned");
    }
  }
  if ((mask & 0x4) && IlBits(token, 23, 1)) Append("_fine");
  if ((mask & 0x8) && IlBits(token, 18, 1)) Append("_nrm4");
  if (mask & 0x2) PrintZeroOp(token);
  if ((mask & 0x1) && IlBits(token, 16, 14) != 0) Append("_ieee");
  if (mask & 0x80) PrintRelop(token);
  if (mask & 0x100) PrintCompareValue(token);
  if (mask & 0x8000) PrintMatrix(token);
  if (mask & 0x40000) PrintAccessSize(token);
  if (opcode == kOpMova && IlBits(token, 16, 1)) Append("_round");
  PrintOperands(1, sources);
}

// Counterpart of PrintOneDestClass for instructions that only read operands, or have none at all.
void IlDisassembler::PrintNoDestClass(uint32_t token, const IlOpcodeNameRow& row) {
  const uint32_t opcode = IlOpcodeOf(token), mask = row.allowedMask;
  int sources = ClassSources(row.syntaxClass);
  if ((mask & 0x200000) && (token >> 31)) Append("_arena");
  if (opcode == kOpLoop && IlBits(token, 16, 1)) Append("_rep");
  if (opcode == kOpGlobalFlags) {
    // Tracks whether a separator is due. Bits 16 and 18 set give " refactoringAllowed |
    // enableRawStructuredBuffers".
    bool first = true;
    for (uint32_t bit = 0; bit < 4; ++bit) {
      if (!IlBits(token, 16 + bit, 1)) continue;
      if (!first) Append(" |");
      AppendChar(' ');
      Append(kGlobalFlagNames[bit]);
      first = false;
    }
  }
  if (mask & 0x10) {
    // For the arena store bit 28 is not taken as "_ext", so no extra source is read.
    if (opcode != kOpUavArenaStore && IlBits(token, 28, 1)) {
      Append("_ext");
      ++sources;
    }
    AppendControl("_id", IlBits(token, 16, 10));
  }
  if (mask & 0x80) PrintRelop(token);
  if (mask & 0x40000) PrintAccessSize(token);
  if (opcode == kOpWhileLoop && (mask & 0x2000000) && IlBits(token, 16, 12) != 0) {
    uint32_t unroll = IlBits(token, 16, 12);
    // A zero field prints no suffix at all, so an explicit zero is encoded as 4095 with 1 in the
    // top four bits and prints "_unroll(0)".
    if (unroll == 4095 && IlBits(token, 28, 4) == 1) unroll = 0;
    AppendControl("_unroll", unroll);
  }
  PrintOperands(0, sources);
}

// The value is a whole word following the instruction token, unlike PrintNumberClass, which takes
// it from the token itself.
void IlDisassembler::PrintImmediateClass(uint32_t, const IlOpcodeNameRow&) {
  AppendChar(' ');
  AppendUnsigned(Next());
  FlushLine();
}

void IlDisassembler::PrintSourceImmediateClass(uint32_t, const IlOpcodeNameRow&) {
  AppendChar(' ');
  // The source operand's words come before the immediate word, so it has to be taken first.
  PrintSource();
  Append(", ");
  AppendUnsigned(Next());
  FlushLine();
}

void IlDisassembler::PrintNumberClass(uint32_t token, const IlOpcodeNameRow&) {
  AppendChar(' ');
  AppendUnsigned(IlBits(token, 16, 14));
  FlushLine();
}

void IlDisassembler::PrintDclResourceClass(uint32_t token, const IlOpcodeNameRow&) {
  AppendControl("_id", IlBits(token, 16, 8));
  PrintTypeControl(IlBits(token, 24, 4), token >> 31);
  // The element formats sit in the word after the token.
  PrintElementFormats(Next());
  FlushLine();
}

// ---- controls of the generic classes -----------------------------------

void IlDisassembler::PrintZeroOp(uint32_t token) {
  Append("_zeroop(");
  // A two-bit field can't exceed the four names, so no range check is needed.
  Append(kZeroOpNames[IlBits(token, 16, 2)]);
  AppendChar(')');
}

// The prefix includes the opening parenthesis, and the closing one is written even for an invalid
// value. A relop field of 2 gives "_relop(ge)", while 6 and 7 lie past the table and print the
// error text.
void IlDisassembler::PrintNamedControl(const char* prefix, std::span<const char* const> names, uint32_t value,
                                      const char* invalid) {
  Append(prefix);
  if (value < names.size()) Append(names[value]);
  else Error(invalid);
  AppendChar(')');
}

void IlDisassembler::PrintRelop(uint32_t token) {
  PrintNamedControl("_relop(", kRelopNames, IlBits(token, 16, 3), "!!!invalid!!!");
}

void IlDisassembler::PrintMatrix(uint32_t token) {
  PrintNamedControl("_matrix(", kMatrixNames, IlBits(token, 16, 3), "!!!invalid!!!");
}

void IlDisassembler::PrintCompareValue(uint32_t token) {
  PrintNamedControl("_cmpval(", kCompareValueNames, IlBits(token, 22, 3), "!!!invalidCmpVal!!!");
}

void IlDisassembler::PrintAccessSize(uint32_t token) {
  PrintNamedControl("_size(", kAccessSizeNames, IlBits(token, 26, 2), "!!invalid!!");
  // Caching values 0 and 3 add no suffix.
  const uint32_t caching = IlBits(token, 28, 2);
  if (caching == 1) Append("_cached");
  if (caching == 2) Append("_uncached");
}

// ---- operands ----------------------------------------------------------

void IlDisassembler::PrintOperands(int destinations, int sources) {
  for (int i = 0; i < destinations; ++i) {
    if (i > 0) Append(", ");
    PrintDestination();
  }
  if (sources > 0) {
    if (destinations > 0) AppendChar(',');
    for (int i = 0; i < sources; ++i) {
      Append(i == 0 ? " " : ", ");
      PrintSource();
    }
  }
  FlushLine();
}

// Gives the same text as PrintOperands with one destination and one source.
void IlDisassembler::PrintDstSrc() {
  PrintDestination();
  Append(", ");
  PrintSource();
  FlushLine();
}

void IlDisassembler::PrintRegisterType(uint32_t type) {
  if (type >= std::size(kRegisterTypes) || kRegisterTypes[type].name == nullptr) {
    Error(kInvalidRegType);
    return;
  }
  const RegisterTypeName& entry = kRegisterTypes[type];
  Append(pixel_ && entry.pixelName ? entry.pixelName : entry.name);
}

// Bit 16 selects the loop register "al"; otherwise the low 16 bits are the address register and
// bits 17 to 19 its component. The word 0x00020003 prints "a3.y".
void IlDisassembler::PrintRelativeRegister(uint32_t relativeWord) {
  static constexpr const char* kComponents[] = {"", ".y", ".z", ".w", ".0", ".1", "", ""};
  if (IlBits(relativeWord, 16, 1)) {
    Append("al");
  } else {
    AppendChar('a');
    AppendUnsigned(IlBits(relativeWord, 0, 16));
    // The table has eight entries, so every value of the three-bit field has one; those without a
    // component are empty.
    Append(kComponents[IlBits(relativeWord, 17, 3)]);
  }
}

// Takes one destination operand from the stream and prints it. Result modifiers come before the
// space, so they attach to the opcode name, as in "_sat r0", and the write mask follows the
// register.
uint32_t IlDisassembler::PrintDestination() {
  IlDstOperand dst;
  TakeOperand(dst);
  const uint32_t token = dst.token, type = IlRegType(token), number = IlRegNumber(token);
  const uint32_t mode = IlRelativeMode(token);
  const bool hasModifier = IlHasModifier(token);
  if (hasModifier) {
    const uint32_t m = dst.modifier;
    if (IlBits(m, 8, 1)) Append("_sat");
    const uint32_t shift = IlBits(m, 9, 4);
    // The shift field has four bits, so values 7 to 15 are reported as invalid. Rounding and
    // float-mode values past their tables print nothing.
    if (shift < std::size(kShiftNames)) Append(kShiftNames[shift]);
    else Error("!!!invalidShift!!!");
    const uint32_t rounding = IlBits(m, 13, 3);
    if (rounding < std::size(kRoundingNames)) Append(kRoundingNames[rounding]);
    const uint32_t floatMode = IlBits(m, 16, 3);
    if (floatMode < std::size(kFloatModeNames)) Append(kFloatModeNames[floatMode]);
  }
  AppendChar(' ');
  PrintRegisterType(type);
  // Two-dimensional registers show both numbers in brackets, such as "v[2][5]", and return before
  // the relative-index handling below.
  if ((type == kTypeV2 || type == kTypeVicp || type == kTypeVocp) && IlHasDimension(token)) {
    AppendChar('[');
    AppendUnsigned(number);
    Append("][");
    AppendUnsigned(IlRegNumber(dst.dimension));
    AppendChar(']');
    if (hasModifier) PrintWriteMask(dst.modifier);
    return token;
  }
  // These registers are indexed by the immediate that follows the token, not by the register
  // number. For type 34 this holds only with relative addressing; without it the number is printed
  // directly, as in "o3".
  const bool immediateIndexed =
      type == kTypeX || type == kTypeCb || type == kTypeP || type == kTypeG ||
      (type == kTypeO2 && (mode == kIlRelRegister || mode == kIlRelAddress)) ||
      (type == kTypeVpc && mode == kIlRelAddress);
  // For these two the register number picks the array and the immediate the element, as in
  // "x1[4]".
  if (type == kTypeX || type == kTypeCb) AppendUnsigned(number);
  const uint32_t immediate = IlHasImmediate(token) ? dst.immediate : 0;
  switch (mode) {
    case kIlRelNone:
      if (immediateIndexed) {
        AppendChar('[');
        AppendUnsigned(immediate);
        AppendChar(']');
      } else {
        AppendUnsigned(number);
      }
      break;
    case kIlRelRegister:
      PrintRelativeIndex(dst.relativeWord, immediateIndexed, immediate, number);
      break;
    case kIlRelAddress:
      if (immediateIndexed) {
        AppendChar('[');
        PrintAddressOperand(dst.addressToken, dst.addressModifier);
        if (IlHasImmediate(token)) {
          AppendChar('+');
          // Type 34 folds its register number into the offset: immediate 2 and number 3 print
          // "+5".
          AppendUnsigned(immediate + (type == kTypeO2 ? number : 0));
        }
        AppendChar(']');
      } else {
        Error("Error! Field relative_address == IL_ADDR_REG_RELATIVE not supported for this reg type.");
      }
      break;
    default:
      break;
  }
  if (hasModifier) PrintWriteMask(dst.modifier);
  return token;
}

// Each component has a two-bit write mode: 0 leaves it out, 1 writes it, 2 and 3 force it to 0 or
// 1. The byte 0x55 writes all four and prints nothing, while 0x05 prints ".xy__".
void IlDisassembler::PrintWriteMask(uint32_t modifier) {
  if ((modifier & 0xFF) == 0x55) return;
  char mask[5] = {'.'};
  for (int c = 0; c < 4; ++c) {
    // Entry 1 is only a placeholder, because mode 1 takes the component's letter instead.
    static constexpr char kModes[4] = {'_', 0, '0', '1'};
    const uint32_t writeMode = IlBits(modifier, 2 * c, 2);
    mask[1 + c] = writeMode == 1 ? kComponentLetters[c] : kModes[writeMode];
  }
  // The explicit length is required, as the array has no room for a terminator.
  Append(mask, 5);
}

void IlDisassembler::PrintSource() {
  IlSrcOperand src;
  TakeOperand(src);
  PrintSourceRecord(src);
}

// Prints a source that has already been read, so that address operands built by
// PrintAddressOperand can share the code.
void IlDisassembler::PrintSourceRecord(const IlSrcOperand& src) {
  const uint32_t token = src.token, type = IlRegType(token);
  const bool dimensioned = IlHasDimension(token);
  PrintRegisterType(type);
  // A constant buffer has two forms: without a dimension it prints as "cb2[7]", number then
  // immediate, and with one as "cb[2][7]", both numbers bracketed.
  const bool immediateIndexed = type == kTypeX || type == kTypeIcb || type == kTypeP ||
                                type == kTypeG || (type == kTypeCb && !dimensioned);
  if (type == kTypeX || (type == kTypeCb && !dimensioned)) AppendUnsigned(IlRegNumber(token));
  PrintSourceIndex(type, immediateIndexed, dimensioned, token, src.relativeWord, src.addressToken,
                   src.addressModifier, src.immediate);
  uint32_t modifier = src.modifier;
  if (dimensioned) {
    // The second index is printed from the dimension token and its own follow-up words, but by the
    // rules of the first token's register type.
    PrintSourceIndex(type, immediateIndexed, true, src.dimension, src.dimRelativeWord,
                     src.dimAddressToken, src.dimAddressModifier, src.dimImmediate);
    // The dimension token's modifier replaces that of the first token; at most one is printed,
    // after both indices.
    if (IlHasModifier(src.dimension)) modifier = src.dimModifier;
  }
  if (IlHasModifier(token)) PrintSourceModifier(modifier);
}

// "[reg+offset]": an immediate-indexed register adds its immediate, any other
// its own register number when that is not zero.
void IlDisassembler::PrintRelativeIndex(uint32_t relativeWord, bool immediateIndexed,
                                        uint32_t immediate, uint32_t number) {
  AppendChar('[');
  PrintRelativeRegister(relativeWord);
  // The offset is written here even when it is zero, as in "x0[a1+0]".
  if (immediateIndexed) {
    AppendChar('+');
    AppendUnsigned(immediate);
  } else if (number != 0) {
    AppendChar('+');
    AppendUnsigned(number);
  }
  AppendChar(']');
}

// Prints one index of a source. PrintSourceRecord calls it once for the register token and again
// for the dimension token when there is one.
void IlDisassembler::PrintSourceIndex(uint32_t type, bool immediateIndexed, bool dimensioned,
                                      uint32_t token, uint32_t relativeWord, uint32_t addressToken,
                                      uint32_t addressModifier, uint32_t immediate) {
  const uint32_t number = IlRegNumber(token);
  // The immediate counts only when the token's flag says one follows.
  if (!IlHasImmediate(token)) immediate = 0;
  switch (IlRelativeMode(token)) {
    case kIlRelNone:
      if (immediateIndexed) {
        AppendChar('[');
        AppendUnsigned(immediate);
        AppendChar(']');
      } else if (dimensioned || type == kTypeThis) {
        AppendChar('[');
        AppendUnsigned(number);
        AppendChar(']');
      } else {
        AppendUnsigned(number);
      }
      break;
    case kIlRelRegister:
      PrintRelativeIndex(relativeWord, immediateIndexed, immediate, number);
      break;
    case kIlRelAddress:
      AppendChar('[');
      PrintAddressOperand(addressToken, addressModifier);
      if (IlHasImmediate(token)) {
        AppendChar('+');
        AppendUnsigned(immediate);
      }
      AppendChar(']');
      break;
    default:
      break;
  }
}

// An address operand is one token and its modifier in the stream: its own
// indexing bits have no words behind them, so they are not printed.
void IlDisassembler::PrintAddressOperand(uint32_t token, uint32_t modifier) {
  IlSrcOperand address;
  // Clearing these bits also keeps PrintSourceRecord away from the dimension, relative and
  // immediate fields, which are not filled in here, and stops an address operand from nesting
  // another inside itself.
  address.token = token & ~(3u << 23 | kIlDimensionFollows | kIlImmediateFollows);
  address.modifier = modifier;
  PrintSourceRecord(address);
}

// Each component takes a four-bit group whose low three bits select x, y, z, w, 0 or 1; the top
// bit is the negation that PrintSourceModifier reads. The identity order 0x3210 prints nothing.
void IlDisassembler::PrintSwizzle(uint32_t modifier) {
  static constexpr char kSelectors[] = "xyzw01";
  char text[4];
  int n = 0;
  for (; n < 4; ++n) {
    const uint32_t selector = IlBits(modifier, 4 * n, 3);
    if (selector > 5) break;
    text[n] = kSelectors[selector];
  }
  // Selectors 6 and 7 are invalid; the components decoded before the bad one are still shown ahead
  // of the error.
  if (n < 4) {
    AppendChar('.');
    Append(text, static_cast<size_t>(n));
    Error("!!!invalidCompSel!!!");
    return;
  }
  if (std::memcmp(text, "xyzw", 4) == 0) return;
  AppendChar('.');
  // In ASCII the letters w to z all sort at or above 'w' and the digits below it. A repeated
  // letter therefore shrinks, 0x1111 to ".y", while a repeated constant stays in full, 0x4444 as
  // ".0000".
  const bool sameLetter = text[0] >= 'w' && text[0] == text[1] && text[0] == text[2] &&
                          text[0] == text[3];
  Append(text, sameLetter ? 1 : 4);
}

void IlDisassembler::PrintSourceModifier(uint32_t m) {
  PrintSwizzle(m);
  // Bit 3 of each four-bit group negates the component at that position. The value 0xB210 keeps
  // the identity swizzle, as w is 3 plus the negate bit, and prints just "_neg(w)".
  if (m & 0x8888) {
    Append("_neg(");
    for (int c = 0; c < 4; ++c)
      if (IlBits(m, 4 * c + 3, 1)) AppendChar(kComponentLetters[c]);
    AppendChar(')');
  }
  if (IlBits(m, 16, 1)) Append("_invert");
  // The suffixes are written in a fixed text order that differs from the bit order, so sorting
  // these tests by bit would change the output.
  if (IlBits(m, 19, 1)) Append("_sign");
  if (IlBits(m, 20, 1)) Append("_abs");
  if (IlBits(m, 17, 1)) Append("_bias");
  if (IlBits(m, 18, 1)) Append("_x2");
  if (const uint32_t divComp = IlBits(m, 21, 3); divComp != 0) {
    Append("_divcomp(");
    // Values 5 to 7 lie past the table and are reported as invalid inside the parentheses.
    if (divComp < std::size(kDivCompNames)) Append(kDivCompNames[divComp]);
    else Error("!!!invalid!!!");
    AppendChar(')');
  }
  if (IlBits(m, 24, 1)) Append("_clamp");
}

// ---- entry points ------------------------------------------------------

IlDisasmOutcome DisassembleIlTokens(void* user, const uint32_t* tokens, uint32_t byteSize,
                                    const IlDisasmSink* sink) {
  // With no sink, no tokens or no bytes nothing is printed and a default outcome is returned.
  if (!sink || !tokens || byteSize == 0) return {};
  // Rounds up to whole words, so 6 bytes make 2 words. Widening before the addition keeps a size
  // near the 32-bit limit from wrapping where size_t is 64 bits.
  const size_t words = (static_cast<size_t>(byteSize) + 3) / 4;
  // Declared at function level because the disassembler reads from this storage throughout Run.
  std::vector<uint32_t> padded;
  const uint32_t* stream = tokens;
  // A partial last word or an unaligned buffer is copied, so no read leaves the caller's bytes.
  if (byteSize % 4 != 0 || reinterpret_cast<uintptr_t>(tokens) % alignof(uint32_t) != 0) {
    // The zero fill supplies the missing bytes of a partial last word.
    padded.assign(words, 0);
    std::memcpy(padded.data(), tokens, byteSize);
    stream = padded.data();
  }
  IlDisassembler disassembler(stream, words, sink, user);
  disassembler.Run();
  return disassembler.Outcome();
}

// Same walk as DisassembleIlTokens for callers that do not need the outcome.
void DisassembleIl(void* user, const uint32_t* tokens, uint32_t byteSize, const IlDisasmSink* sink) {
  if (!sink || !tokens || byteSize == 0) return;
  DisassembleIlTokens(user, tokens, byteSize, sink);
}

// Collects the whole listing in one string; an empty span gives empty text and a default outcome.
std::string DisassembleIlText(std::span<const uint32_t> tokens, IlDisasmOutcome* outcome) {
  std::string text;
  // The lambda captures nothing and gets its target string through the user pointer. Lines arrive
  // with their newline, so appending them is enough.
  const IlDisasmSink sink{[](void* user, const char*, const char* line, int) {
    static_cast<std::string*>(user)->append(line);
  }};
  IlDisasmOutcome result;
  if (!tokens.empty()) {
    IlDisassembler disassembler(tokens.data(), tokens.size(), &sink, &text);
    disassembler.Run();
    result = disassembler.Outcome();
  }
  // The outcome is optional, and is written for empty input as well.
  if (outcome) *outcome = result;
  return text;
}

}  // namespace orv::il

// Opcodes that print their own way: declarations, comments, macros, the older
// texture instructions, memory-export, LDS, fence and semaphore instructions.
#include <array>
#include <bit>
#include <iterator>
#include <span>
#include <string>

#include "analysis/il/il_disasm_names.h"
#include "analysis/il/il_disassembler.h"

namespace orv::il {
namespace {

constexpr uint32_t kRegTypeConstant = 1;  // "c": def prints its values as floats
// Opcodes that share a printer with others but need a small difference inside it.
constexpr uint32_t kOpDclpin = 23, kOpTexldb = 94, kOpDclInputPrimitive = 120,
                   kOpDclNumThreadPerGroup = 212, kOpDclGwsThreadCount = 468,
                   kOpDclSemaphore = 469;

// Flags printed from consecutive bits, first name at the lowest bit.
constexpr const char* kInterpolationFlags[] = {"_center", "_bias", "_invert", "_centered"};
// Read from bit 8 of dclpin's second word, above the four two-bit component defaults.
constexpr const char* kLegacyInputFlags[] = {"_centroid", "_constant", "_noperspective"};
constexpr const char* kCoordModes[] = {"_coordmode(unknown)", "_coordmode(normalized)",
                                       "_coordmode(unnormalized)"};

struct FenceFlag {
  uint32_t bit;
  const char* name;
};
// The order here is the printing order, not the bit order: bits 18 and 22 together give
// "_gds_memory".
constexpr FenceFlag kFenceFlags[] = {
    {16, "_threads"}, {17, "_lds"}, {22, "_gds"}, {18, "_memory"}, {19, "_sr"}};

// Declarations that print one name chosen by bits 16-29.
struct NamedChoice {
  uint32_t opcode;
  std::span<const char* const> names;
  const char* otherText;  // printed for values past the names
  bool operands;          // then one destination and one source, else the line ends
};
// Values 0-4; the patch values start right after, at kFirstPatch, so a sixth name here would hide
// "_patch1".
constexpr const char* kInputPrimitives[] = {"_point", "_line", "_triangle", "_line_adj",
                                            "_triangle_adj"};
constexpr const char* kOutputTopologies[] = {"_point_list", "_line_strip", "_triangle_strip"};
constexpr const char* kFfbModes[] = {"_lo", "_hi", "_shi"};
constexpr const char* kTsDomains[] = {"_isoline", "_tri", "_quad"};
constexpr const char* kTsPartitions[] = {"_integer", "_pow2", "_fractional_odd",
                                         "_fractional_even"};
constexpr const char* kTsOutputPrimitives[] = {"_point", "_line", "_triangle_cw",
                                               "_triangle_ccw"};
constexpr const char* kLdsSharingModes[] = {" _wavefrontRel", " _wavefrontAbs"};
// An opcode listed here prints its choice only if SpecialPrinterFor also sends it to
// PrintNamedChoice.
constexpr NamedChoice kNamedChoices[] = {
    {120, kInputPrimitives, "", false},   {124, kOutputTopologies, "", false},
    {296, kFfbModes, "", true},           {309, kTsDomains, "", false},
    {310, kTsPartitions, "", false},      {311, kTsOutputPrimitives, "", false},
    {215, kLdsSharingModes, " Error!", false},
};
// dcl_input_primitive continues with "_patch1" to "_patch32" for the values 5-36.
constexpr uint32_t kFirstPatch = 5, kLastPatch = 36;

// Source counts of the older texture instructions.
constexpr int TexldSources(uint32_t opcode) { return static_cast<int>(opcode) - 92; }

}  // namespace

// Finds the printer by direct index. The readable list of pairs is spread into an array at compile
// time, with null for opcodes not listed; null is also the answer for opcodes past the table. An
// entry whose opcode is too large for the array fails to compile rather than writing outside it.
IlDisassembler::SpecialPrinter IlDisassembler::SpecialPrinterFor(uint32_t opcode) {
  struct Entry {
    uint32_t opcode;
    SpecialPrinter print;
  };
  using D = IlDisassembler;
  static constexpr Entry kEntries[] = {
      {15, &D::PrintComment},          {21, &D::PrintDcldef},
      {22, &D::PrintDclpi},            {23, &D::PrintDclpin},
      {24, &D::PrintDclpp},            {25, &D::PrintDclpt},
      {26, &D::PrintDclv},             {27, &D::PrintDclpin},
      {28, &D::PrintDef},              {29, &D::PrintDefb},
      {55, &D::PrintKill},             {59, &D::PrintLod},
      {66, &D::PrintMemexport},        {67, &D::PrintMemimport},
      {82, &D::PrintReflect},          {93, &D::PrintTexld},
      {94, &D::PrintTexld},            {95, &D::PrintTexld},
      {96, &D::PrintTexldms},          {97, &D::PrintTexweight},
      {118, &D::PrintDclCb},           {119, &D::PrintNameAndSource},
      {120, &D::PrintNamedChoice},     {121, &D::PrintDclLiteral},
      {122, &D::PrintMaxOutputVertexCount}, {123, &D::PrintNameOnly},
      {124, &D::PrintNamedChoice},     {125, &D::PrintDclOutput},
      {126, &D::PrintDclInput},        {127, &D::PrintNameOnly},
      {190, &D::PrintScatter},         {202, &D::PrintNameAndSource},
      {209, &D::PrintNameAndSource},   {210, &D::PrintNameOnly},
      {211, &D::PrintNameOnly},        {212, &D::PrintThreadCounts},
      {213, &D::PrintThreadCounts},    {215, &D::PrintNamedChoice},
      {216, &D::PrintLdsReadVec},      {217, &D::PrintLdsWriteVec},
      {218, &D::PrintFence},           {221, &D::PrintDclUav},
      {222, &D::PrintIdOnly},          {223, &D::PrintIdAndWord},
      {230, &D::PrintDclArenaUav},     {258, &D::PrintIdOnly},
      {259, &D::PrintIdAndWord},       {260, &D::PrintSrvLoad},
      {261, &D::PrintSrvLoad},         {262, &D::PrintIdAndWord},
      {263, &D::PrintIdAndTwoWords},   {296, &D::PrintNamedChoice},
      {302, &D::PrintWordAfterName},   {303, &D::PrintWordAfterName},
      {309, &D::PrintNamedChoice},     {310, &D::PrintNamedChoice},
      {311, &D::PrintNamedChoice},     {312, &D::PrintMaxTessfactor},
      {313, &D::PrintFunctionBody},    {314, &D::PrintFunctionTable},
      {315, &D::PrintInterfacePtr},    {316, &D::PrintFcall},
      {345, &D::PrintMdef},            {346, &D::PrintMend},
      {347, &D::PrintMcall},           {352, &D::PrintSignedWord},
      {353, &D::PrintPrecision},       {354, &D::PrintIdAndWord},
      {355, &D::PrintIdAndTwoWords},   {423, &D::PrintDclTypedUav},
      {424, &D::PrintDclTypelessUav},  {468, &D::PrintSignedWord},
      {469, &D::PrintSemaphoreId},       {470, &D::PrintInitSemaphore},
      {471, &D::PrintSemaphoreId},     {472, &D::PrintSemaphoreId},
  };
  static constexpr auto kByOpcode = [] {
    std::array<SpecialPrinter, kIlOpcodeNameRows> table{};
    for (const Entry& e : kEntries) table[e.opcode] = e.print;
    return table;
  }();
  return opcode < kIlOpcodeNameRows ? kByOpcode[opcode] : nullptr;
}

// ---- comments, macros and the precision prefix --------------------------

void IlDisassembler::PrintComment(uint32_t token) {
  // The low 16 bits of the first word count the text words. An empty comment prints nothing at
  // all, not even its name.
  const uint32_t words = IlBits(Next(), 0, 16);
  if (words == 0) return;
  PrintOpcodeName(IlOpcodeOf(token));
  // The length comes from the stream, so it is compared with the words left before any text is
  // read. On a shortfall the position moves to the end before the throw, leaving nothing to be
  // decoded as a further instruction.
  if (words > static_cast<size_t>(end_ - pos_)) {
    pos_ = end_;
    throw StreamOverrun{};
  }
  // The text is data: it is copied, never used as a format, and ends at its
  // NUL or at the end of its words. It goes into the line as one piece.
  std::string text;
  for (uint32_t i = 0; i < words; ++i) {
    const uint32_t word = pos_[i];
    for (int b = 0; b < 4; ++b) {
      const char c = static_cast<char>(IlBits(word, 8 * b, 8));
      if (c == '\0') {
        // Setting i to the word count ends the outer loop too, as break leaves only the inner one.
        i = words;
        break;
      }
      if (c == '%') text.append("%%%%");
      else text.push_back(c);
    }
  }
  Append(text.data(), text.size());
  // The full count is skipped even when a NUL ended the text early, so the next read starts at the
  // following instruction.
  pos_ += words;
  FlushLine();
}

// The token holds the macro number in bits 16-29. In the second word, 0x00010203 gives
// "_out(2)_in(3)_outline": inputs in the low byte, outputs in the next, the outline flag at bit
// 16.
void IlDisassembler::PrintMdef(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  const uint32_t w = Next();
  AppendChar('(');
  AppendUnsigned(IlBits(token, 16, 14));
  Append(")_out(");
  AppendUnsigned(IlBits(w, 8, 8));
  Append(")_in(");
  AppendUnsigned(IlBits(w, 0, 8));
  AppendChar(')');
  if (IlBits(w, 16, 1)) Append("_outline");
  FlushLine();
}

void IlDisassembler::PrintMend(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  FlushLine();
}

// One word carries both operand counts: 0x00010002 means one destination and two sources. The
// destinations come first in the stream and must be printed first. A count of 0 leaves its
// parentheses empty.
void IlDisassembler::PrintMcall(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  const uint32_t w = Next();
  AppendChar('(');
  AppendUnsigned(IlBits(token, 16, 14));
  Append(")(");
  for (uint32_t i = 0, n = IlBits(w, 16, 14); i < n; ++i) {
    if (i) AppendChar(',');
    PrintDestination();
  }
  Append("),(");
  for (uint32_t i = 0, n = IlBits(w, 0, 16); i < n; ++i) {
    if (i) AppendChar(',');
    PrintSource();
  }
  AppendChar(')');
  FlushLine();
}

// Prints no line of its own; the four bits stay in precisionMask_ until another such token
// replaces them.
void IlDisassembler::PrintPrecision(uint32_t token) { precisionMask_ = IlBits(token, 16, 4); }

// ---- legacy declarations ------------------------------------------------

void IlDisassembler::PrintDcldef(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  PrintDefinitionDefaults(token);
  PrintOperands(1, 0);
}

// Bits 16-23 hold the four component defaults and bits 24-27 the flags, from "_center" up to
// "_centered".
void IlDisassembler::PrintDclpi(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  PrintComponentDefaults(IlBits(token, 16, 8));
  for (uint32_t i = 0; i < std::size(kInterpolationFlags); ++i)
    if (IlBits(token, 24 + i, 1)) Append(kInterpolationFlags[i]);
  PrintOperands(1, 0);
}

// dclpin and dclvout; only dclpin has the three interpolation flags.
void IlDisassembler::PrintDclpin(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  Append("_usage(");
  const uint32_t usage = IlBits(token, 16, 5);
  if (usage < std::size(kIlLegacyUsages)) Append(kIlLegacyUsages[usage]);
  else Error("!!!invalid!!!");
  Append(")_usageIndex(");
  AppendUnsigned(IlBits(token, 21, 8));
  AppendChar(')');
  // Bit 31 announces a second word. dclvout must read it as well and prints its defaults, but
  // ignores bits 8-10.
  if (token >> 31) {
    const uint32_t w = Next();
    PrintComponentDefaults(IlBits(w, 0, 8));
    if (IlOpcodeOf(token) == kOpDclpin)
      for (uint32_t i = 0; i < std::size(kLegacyInputFlags); ++i)
        if (IlBits(w, 8 + i, 1)) Append(kLegacyInputFlags[i]);
  }
  PrintOperands(1, 0);
}

void IlDisassembler::PrintDclpp(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendControl("_param", IlBits(token, 16, 8));
  PrintOperands(1, 0);
}

void IlDisassembler::PrintDclpt(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  Append("_type(");
  // Safe from overrun without a check, since three bits reach at most index 7 of a table with 14
  // names.
  Append(kIlResourceTypeNames[IlBits(token, 24, 3)]);
  AppendChar(')');
  // Two bits but three names: value 3 prints the error text inside its own "_coordmode(" pair.
  const uint32_t coordMode = IlBits(token, 27, 2);
  if (coordMode < std::size(kCoordModes)) {
    Append(kCoordModes[coordMode]);
  } else {
    Append("_coordmode(");
    Error("!!!invalid!!!");
    AppendChar(')');
  }
  PrintStage(token);
  FlushLine();
}

void IlDisassembler::PrintDclv(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendControl("_elem", IlBits(token, 16, 6));
  // Here the second word gives only component defaults in its low byte; the rest of it is not
  // looked at.
  if (token >> 31) PrintComponentDefaults(IlBits(Next(), 0, 8));
  PrintOperands(1, 0);
}

void IlDisassembler::PrintDef(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  // The destination is printed first because its register type decides how the four words are
  // shown. The word 0x3F800000 is the float 1 for a constant register, but prints as 1065353216
  // for another type.
  const bool floats = IlRegType(PrintDestination()) == kRegTypeConstant;
  for (int i = 0; i < 4; ++i) {
    const uint32_t word = Next();
    Append(", ");
    if (floats) {
      AppendFloat(std::bit_cast<float>(word));
    } else {
      AppendUnsigned(word);
    }
  }
  FlushLine();
}

void IlDisassembler::PrintDefb(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  PrintDestination();
  Append(", ");
  AppendUnsigned(Next());
  FlushLine();
}

// ---- older texture, kill, export and import instructions ---------------

void IlDisassembler::PrintKill(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  // The stage is bits 16-23, which leaves bit 24 free for the "_sample" flag.
  PrintStage(token);
  if (IlBits(token, 24, 1)) Append("_sample");
  AppendChar(' ');
  PrintSource();
  FlushLine();
}

void IlDisassembler::PrintLod(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  PrintStage(token);
  PrintDstSrc();
}

void IlDisassembler::PrintMemexport(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  Append("_exportStream(");
  // The stream number is bits 16-21 and the element offset bits 23-28; bit 22 between them is not
  // printed.
  AppendUnsigned(IlBits(token, 16, 6));
  Append(")_elemOffset(");
  AppendUnsigned(IlBits(token, 23, 6));
  AppendChar(')');
  PrintOperands(1, 1);
}

void IlDisassembler::PrintMemimport(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendControl("_elem", IlBits(token, 16, 6));
  PrintOperands(1, 1);
}

void IlDisassembler::PrintReflect(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  if (IlBits(token, 16, 1)) Append("_normalize");
  PrintOperands(1, 2);
}

// texld, texldb and texldd.
void IlDisassembler::PrintTexld(uint32_t token) {
  const uint32_t opcode = IlOpcodeOf(token);
  PrintOpcodeName(opcode);
  PrintStage(token);
  if (IlBits(token, 24, 1)) Append("_centroid");
  // Bit 25 is printed for texldb only; for texld and texldd it is ignored.
  if (opcode == kOpTexldb && IlBits(token, 25, 1)) Append("_absolute");
  PrintShadowMode(token);
  if (IlBits(token, 31, 1)) {
    const uint32_t state = Next();
    PrintSamplerState(state);
    // Bit 25 of the state word lies just above the LOD bias in bits 18-24, so PrintSamplerState
    // does not cover it.
    if (opcode == kOpTexldb && IlBits(state, 25, 1)) Append("_qualitybias");
  }
  if (IlBits(token, 30, 1)) PrintOffsetWord(Next(), 3);
  // The source count follows from the opcode: 93 gives 1, 94 gives 2 and 95 gives 3.
  PrintOperands(1, TexldSources(opcode));
}

// Reads the same state word layout as PrintTexld but shows only the mag and min filters and the
// anisotropy; the volume filters, mip filter and LOD bias are passed over.
void IlDisassembler::PrintTexldms(uint32_t token) {
  static constexpr const char* kFilters[] = {"unknown", "point", "linear", "aniso"};
  static constexpr const char* kAnisotropy[] = {"unknown", "disabled", "1", "2", "4", "8", "16"};
  PrintOpcodeName(IlOpcodeOf(token));
  PrintStage(token);
  if (IlBits(token, 31, 1)) {
    const uint32_t state = Next();
    const uint32_t filters[] = {IlBits(state, 0, 3), IlBits(state, 3, 3)};
    const char* controls[] = {"_mag(", "_min("};
    for (int i = 0; i < 2; ++i) {
      Append(controls[i]);
      if (filters[i] < std::size(kFilters)) Append(kFilters[filters[i]]);
      else Error("!!invalid!!");
      AppendChar(')');
    }
    const uint32_t aniso = IlBits(state, 15, 3);
    if (aniso < std::size(kAnisotropy)) Append(kAnisotropy[aniso]);
    else Error("!!invalid!!");
  }
  // Two offsets, x and y, where PrintTexld prints three from its word.
  if (IlBits(token, 30, 1)) PrintOffsetWord(Next(), 2);
  PrintOperands(1, 1);
}

void IlDisassembler::PrintTexweight(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  PrintStage(token);
  if (IlBits(token, 24, 1)) Append("_centroid");
  PrintOperands(1, 1);
}

// ---- declarations ------------------------------------------------------

void IlDisassembler::PrintDclCb(uint32_t token) {
  // Bit 31 separates the two forms: clear means an ordinary buffer with one source operand, set
  // means the constants themselves follow.
  if (!(token >> 31)) {
    PrintNameAndSource(token);
    return;
  }
  // An immediate constant buffer: its words follow, one per line.
  AppendIndented(static_cast<uint32_t>(depth_), "dcl_immed_cb");
  // The count is taken as signed, so a word from 0x80000000 up is shown as negative and the loop
  // below does not run.
  const int32_t count = static_cast<int32_t>(Next());
  Append("count = ");
  AppendSigned(count);
  AppendChar(' ');
  FlushLine();
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t word = Next();
    // Indented one level deeper than the heading line.
    AppendIndented(static_cast<uint32_t>(depth_) + 1, " 0x");
    AppendHex(word, 1, false);
    AppendChar(' ');
    FlushLine();
  }
}

void IlDisassembler::PrintNameAndSource(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendChar(' ');
  PrintSource();
  FlushLine();
}

// One printer for the declarations in kNamedChoices. The value is bits 16-29, and each opcode
// appears once in the table, so at most one row applies.
void IlDisassembler::PrintNamedChoice(uint32_t token) {
  const uint32_t opcode = IlOpcodeOf(token);
  PrintOpcodeName(opcode);
  const uint32_t value = IlBits(token, 16, 14);
  for (const NamedChoice& choice : kNamedChoices) {
    if (choice.opcode != opcode) continue;
    if (value < choice.names.size()) {
      // For dcl_input_primitive, value 2 prints "_triangle", 5 prints "_patch1" and 36 prints
      // "_patch32"; 37 falls through to the row's other text, which is empty.
      Append(choice.names[value]);
    } else if (opcode == kOpDclInputPrimitive && value >= kFirstPatch && value <= kLastPatch) {
      Append("_patch");
      AppendUnsigned(value - kFirstPatch + 1);
    } else {
      Append(choice.otherText);
    }
    if (choice.operands) {
      // Returns without FlushLine; in the other printers, too, PrintOperands is the last step.
      PrintOperands(1, 1);
      return;
    }
  }
  FlushLine();
}

void IlDisassembler::PrintMaxOutputVertexCount(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendChar('(');
  AppendUnsigned(IlBits(token, 16, 14));
  AppendChar(')');
  FlushLine();
}

void IlDisassembler::PrintNameOnly(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  FlushLine();
}

// After the source come exactly four words, printed as raw hex whatever the type of the literal.
void IlDisassembler::PrintDclLiteral(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendChar(' ');
  PrintSource();
  AppendChar(',');
  for (int i = 0; i < 4; ++i) {
    Append(i ? ", 0x" : " 0x");
    AppendHex(Next(), 8, true);
  }
  FlushLine();
}

void IlDisassembler::PrintDclOutput(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  const uint32_t usage = IlBits(token, 16, 14);
  // A usage past the table adds no text, unlike the legacy declarations, which print an error.
  if (usage < std::size(kIlUsageNames)) Append(kIlUsageNames[usage]);
  PrintOperands(1, 0);
}

void IlDisassembler::PrintDclInput(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  // The fields lie side by side: usage in bits 16-20, interpolation mode in 21-23 and the flags in
  // 24-27.
  const uint32_t usage = IlBits(token, 16, 5);
  if (usage < std::size(kIlUsageNames)) Append(kIlUsageNames[usage]);
  Append(kIlInterpolationModes[IlBits(token, 21, 3)]);
  for (uint32_t i = 0; i < std::size(kInterpolationFlags); ++i)
    if (IlBits(token, 24 + i, 1)) Append(kInterpolationFlags[i]);
  PrintDestination();
  FlushLine();
}

void IlDisassembler::PrintScatter(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  if (IlBits(token, 16, 14) != 0) Append("_quad");
  AppendChar(' ');
  PrintSource();
  FlushLine();
}

// dcl_num_thread_per_group ends its list with a space, dcl_total_num_thread_group does not.
void IlDisassembler::PrintThreadCounts(uint32_t token) {
  const uint32_t opcode = IlOpcodeOf(token);
  PrintOpcodeName(opcode);
  // The token itself holds the number of counts that follow. With 8, 8 and 1 the list reads " 8,
  // 8, 1"; with none, only the name is printed.
  for (uint32_t i = 0, n = IlBits(token, 16, 14); i < n; ++i) {
    AppendChar(' ');
    AppendSigned(static_cast<int32_t>(Next()));
    if (i + 1 < n) AppendChar(',');
    else if (opcode == kOpDclNumThreadPerGroup) AppendChar(' ');
  }
  FlushLine();
}

void IlDisassembler::PrintLdsReadVec(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  // Bit 18 is a flag here, but the lowest bit of the offset in PrintLdsWriteVec.
  if (IlBits(token, 18, 1)) Append("_neighborExch");
  // Either of the two bits being set selects the absolute mode.
  if (IlBits(token, 16, 2)) Append("_sharingMode(abs)");
  PrintOperands(1, 1);
}

void IlDisassembler::PrintLdsWriteVec(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  // An offset of 0 is left out of the line.
  if (const uint32_t offset = IlBits(token, 18, 6); offset != 0) {
    AppendControl("_lOffset", offset);
  }
  if (IlBits(token, 16, 2)) Append("_sharingMode(abs)");
  PrintOperands(1, 1);
}

void IlDisassembler::PrintFence(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  for (const FenceFlag& flag : kFenceFlags)
    if (IlBits(token, flag.bit, 1)) Append(flag.name);
  FlushLine();
}

// Everything sits in the token: id in bits 16-19, format in 20-23, type in 24-29. The bits
// 0x02530000 mean id 3, type "2d" and format "float".
void IlDisassembler::PrintDclUav(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendControl("_id", IlBits(token, 16, 4));
  PrintTypeControl(IlBits(token, 24, 6), false);
  Append("_fmtx(");
  PrintElementFormat(IlBits(token, 20, 4));
  AppendChar(')');
  FlushLine();
}

void IlDisassembler::PrintIdOnly(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendControl("_id", IlBits(token, 16, 14));
  FlushLine();
}

// The id comes from the token and the number from the next word; PrintIdAndTwoWords reads one word
// more in the same way.
void IlDisassembler::PrintIdAndWord(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  Append("_id(");
  AppendUnsigned(IlBits(token, 16, 14));
  Append(") ");
  AppendUnsigned(Next());
  FlushLine();
}

void IlDisassembler::PrintIdAndTwoWords(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  Append("_id(");
  AppendUnsigned(IlBits(token, 16, 14));
  Append(") ");
  AppendUnsigned(Next());
  Append(", ");
  AppendUnsigned(Next());
  FlushLine();
}

void IlDisassembler::PrintDclArenaUav(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  // The id has ten bits here, against the fourteen that PrintIdOnly reads.
  AppendControl("_id", IlBits(token, 16, 10));
  FlushLine();
}

void IlDisassembler::PrintSrvLoad(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  const bool ext = IlBits(token, 28, 1);
  if (ext) Append("_ext");
  AppendControl("_id", IlBits(token, 16, 8));
  // Bit 28 adds a second source operand as well as the "_ext" suffix.
  PrintOperands(1, ext ? 2 : 1);
}

void IlDisassembler::PrintWordAfterName(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendUnsigned(Next());
  FlushLine();
}

void IlDisassembler::PrintMaxTessfactor(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  // The word is a float's bit pattern, so it is cast by bits; converting the integer would print a
  // huge number.
  AppendFloat(std::bit_cast<float>(Next()));
  AppendChar('f');
  FlushLine();
}

void IlDisassembler::PrintFunctionBody(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendChar(' ');
  AppendUnsigned(Next());
  FlushLine();
}

// " = { a, b, ... }" of a counted list of words.
void IlDisassembler::PrintValueList() {
  Append(" = { ");
  const uint32_t count = Next();
  for (uint32_t i = 0; i < count; ++i) {
    if (i) Append(", ");
    AppendUnsigned(Next());
  }
  Append(" }");
}

void IlDisassembler::PrintFunctionTable(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendControl("_id", IlBits(token, 16, 14));
  PrintValueList();
  FlushLine();
}

void IlDisassembler::PrintInterfacePtr(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  Append("_id(");
  // The id has only 13 bits because bit 29 holds the dynamic flag.
  AppendUnsigned(IlBits(token, 16, 13));
  Append(")_dynamic(");
  AppendUnsigned(IlBits(token, 29, 1));
  Append(")[");
  // Two words for the brackets come before the counted list.
  AppendUnsigned(Next());
  Append("][");
  AppendUnsigned(Next());
  AppendChar(']');
  PrintValueList();
  FlushLine();
}

void IlDisassembler::PrintFcall(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  Append("_id(");
  AppendUnsigned(IlBits(token, 16, 14));
  Append(") ");
  // The source operand precedes the plain word in the stream, so the two cannot change places.
  PrintSource();
  Append(", ");
  AppendUnsigned(Next());
  FlushLine();
}

// dcl_max_thread_per_group and dcl_gws_thread_count (which adds "i").
void IlDisassembler::PrintSignedWord(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendChar(' ');
  // Read as signed: 0xFFFFFFFF prints as -1.
  AppendSigned(static_cast<int32_t>(Next()));
  if (IlOpcodeOf(token) == kOpDclGwsThreadCount) AppendChar('i');
  FlushLine();
}

void IlDisassembler::PrintDclTypedUav(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  // This word holds the format in bits 0-3 and the type in bits 4-9: 0x25 is type "2d" with format
  // "float". The id and access mode come from the token.
  const uint32_t w = Next();
  Append("_id(");
  AppendUnsigned(IlBits(token, 16, 10));
  Append(")_access(");
  Append(kIlUavAccessModes[IlBits(token, 26, 2)]);
  AppendChar(')');
  PrintTypeControl(IlBits(w, 4, 6), false);
  Append("_fmtx(");
  PrintElementFormat(IlBits(w, 0, 4));
  AppendChar(')');
  FlushLine();
}

// Stride comes first in the stream, then length; both are read up front, though the id and access
// mode from the token are printed ahead of them.
void IlDisassembler::PrintDclTypelessUav(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  const uint32_t stride = Next();
  const uint32_t length = Next();
  Append("_id(");
  AppendUnsigned(IlBits(token, 16, 10));
  Append(")_access(");
  Append(kIlUavAccessModes[IlBits(token, 26, 2)]);
  Append(")_stride(");
  // Shown as signed numbers, so a word with its top bit set prints as negative.
  AppendSigned(static_cast<int32_t>(stride));
  Append(")_length(");
  AppendSigned(static_cast<int32_t>(length));
  AppendChar(')');
  FlushLine();
}

void IlDisassembler::PrintInitSemaphore(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  Append("_id(");
  AppendUnsigned(IlBits(token, 16, 10));
  Append(") ");
  // The starting value is signed and gets the suffix "i".
  AppendSigned(static_cast<int32_t>(Next()));
  AppendChar('i');
  FlushLine();
}

// semaphore_signal, op_semaphore_wait and dcl_semaphore (which adds "_signed").
void IlDisassembler::PrintSemaphoreId(uint32_t token) {
  PrintOpcodeName(IlOpcodeOf(token));
  AppendControl("_id", IlBits(token, 16, 10));
  // Bit 26 is looked at for the declaration only; the signal and wait instructions print just the
  // id.
  if (IlOpcodeOf(token) == kOpDclSemaphore && IlBits(token, 26, 1)) Append("_signed");
  FlushLine();
}

}  // namespace orv::il

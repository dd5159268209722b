// Control printers shared by declarations and resource operations, and the
// printing of the resource-operation syntax classes.
#include <iterator>

#include "analysis/il/il_disasm_names.h"
#include "analysis/il/il_disassembler.h"
#include "analysis/util/format_float.h"

namespace orv::il {
namespace {

// Selected by a three-bit field, so values 4-7 have no name and take the error branch.
constexpr const char* kTextureFilters[] = {"unknown", "point", "linear", "aniso"};
constexpr const char* kMipFilters[] = {"unknown", "point", "linear", "base"};
constexpr const char* kAnisotropy[] = {"unknown", "disabled", "1", "2", "4", "8", "16"};
constexpr const char* kShadowModes[] = {"never", "z", "unknown"};
// The empty first name is a placeholder: PrintExtensionWord skips value 0.
constexpr const char* kCoordTypes[] = {"", "normalized", "unnormalized"};
// Four names cover the whole two-bit field, which is why PrintComponentDefaults indexes without a
// check.
constexpr const char* kComponentDefaults[] = {"-", "0", "1", "*"};
constexpr const char* kDefinitionDefaults[] = {"*", "0", "1"};
constexpr const char* kComponentControls[] = {"_x(", "_y(", "_z(", "_w("};
constexpr const char* kFormatControls[] = {"_fmtx(", "_fmty(", "_fmtz(", "_fmtw("};
constexpr const char* kFilterControls[] = {"_mag(", "_min(", "_volmag(", "_volmin("};
constexpr const char* kOffsetControls[] = {"_xoffset(", "_yoffset(", "_zoffset("};
constexpr char kCompSelect[] = "xyzw";

// Extension-word flags in bit order from bit 4.
constexpr const char* kExtensionFlags[] = {"_uav", "_prt", "_clamp", "_lwe"};

// Bits of a row's allowedMask that tell PrintResourceOperation which form the instruction takes.
constexpr uint32_t kMaskRasterizer = 0x2000, kMaskUint = 0x200, kMaskSampler = 0x400,
                   kMaskTexelOffsets = 0x1000;
// Syntax classes above this one encode their source count as the distance from it: 1002 has one
// source, 1003 has two.
constexpr int kClassBufinfo = 1001;

}  // namespace

void IlDisassembler::AppendFloat(float value) {
  char text[kFormatFloatBufferSize];
  Append(FormatFloat(value, 10, text));
}

void IlDisassembler::PrintStage(uint32_t token) {
  AppendControl("_stage", IlBits(token, 16, 8));
}

void IlDisassembler::PrintTypeControl(uint32_t index, bool unnormalized) {
  if (index < std::size(kIlResourceTypeNames)) {
    Append("_type(");
    Append(kIlResourceTypeNames[index]);
  } else {
    Append("_type(");
    Error("!!!invalid!!!");
  }
  if (unnormalized) Append(",unnorm");
  AppendChar(')');
}

// There are eight names, so a three-bit field always hits one; the four-bit fields of the UAV
// declarations can reach the error branch with 8-15.
void IlDisassembler::PrintElementFormat(uint32_t format) {
  if (format < std::size(kIlElementFormats)) Append(kIlElementFormats[format]);
  else Error("!!!invalidElemFormat!!!");
}

void IlDisassembler::PrintElementFormats(uint32_t word) {
  for (uint32_t c = 0; c < 4; ++c) {
    Append(kFormatControls[c]);
    // Three bits per component from bit 20: x is 20-22, y 23-25, z 26-28 and w 29-31.
    PrintElementFormat(IlBits(word, 20 + 3 * c, 3));
    AppendChar(')');
  }
}

void IlDisassembler::PrintExtensionWord(uint32_t token) {
  // Bit 31 of the token says that an extension word follows. Next moves the stream on, so this
  // call must keep its place among the others that read words.
  if (!(token >> 31)) return;
  const uint32_t word = Next();
  // Component 0, which would be x, is not printed.
  if (const uint32_t comp = IlBits(word, 0, 2); comp != 0) {
    Append("_compselect(");
    AppendChar(kCompSelect[comp]);
    AppendChar(')');
  }
  if (const uint32_t coord = IlBits(word, 2, 2); coord != 0) {
    Append("_coordtype(");
    if (coord < std::size(kCoordTypes)) Append(kCoordTypes[coord]);
    else Error("!!invalid coord type");
    AppendChar(')');
  }
  for (uint32_t bit = 0; bit < std::size(kExtensionFlags); ++bit)
    if (IlBits(word, 4 + bit, 1)) Append(kExtensionFlags[bit]);
}

// A byte of texel offset counts half texels: its value is the signed byte / 2.
void IlDisassembler::PrintHalfStep(uint8_t byte) {
  // The sign is printed apart from the magnitude, because -1 / 2 is 0 in integers and would lose
  // it. 0xFD is -3 and prints "-1.5"; 0x80 is -128, whose magnitude fits in an int, and prints
  // "-64.0".
  const int value = static_cast<int8_t>(byte);
  const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
  if (value < 0) AppendChar('-');
  AppendUnsigned(magnitude / 2);
  Append(magnitude % 2 ? ".5" : ".0");
}

void IlDisassembler::PrintTexelOffsets(uint32_t token) {
  if (!IlBits(token, 29, 1)) return;
  const uint32_t word = Next();
  Append("_aoffimmi(");
  // Only the low three bytes are used. The word 0x000002FF prints "_aoffimmi(-0.5,1.0,0.0)".
  for (int b = 0; b < 3; ++b) {
    if (b) AppendChar(',');
    PrintHalfStep(static_cast<uint8_t>(IlBits(word, 8 * b, 8)));
  }
  AppendChar(')');
}

void IlDisassembler::PrintResourceAndSampler(uint32_t token, uint32_t mask) {
  AppendControl("_resource", IlBits(token, 16, 8));
  if (mask & kMaskSampler) {
    // Bits 24-27 hold the sampler only in this form; PrintResourceOperation reads the same bits as
    // the "_uint" mark for rows with kMaskUint.
    AppendControl("_sampler", IlBits(token, 24, 4));
  }
}

void IlDisassembler::PrintFixedPoint(uint32_t field, int intBits, int fracBits) {
  const uint32_t intField = IlBits(field, fracBits, intBits);
  // Shifting the integer part to the top and back copies its sign bit downwards. The fraction is
  // then added, never subtracted, as two's complement needs: with 3 and 4 bits, 0x7F gives -1 +
  // 15/16 = -0.0625.
  const int32_t integer = static_cast<int32_t>(intField << (32 - intBits)) >> (32 - intBits);
  const float value = static_cast<float>(integer) +
                      static_cast<float>(IlBits(field, 0, fracBits)) /
                          static_cast<float>(1u << fracBits);
  AppendFloat(value);
}

void IlDisassembler::PrintSamplerState(uint32_t word) {
  // The four filters take three bits each from bit 0, followed by the mip filter at 12, anisotropy
  // at 15 and the LOD bias at 18-24.
  for (uint32_t f = 0; f < 4; ++f) {
    Append(kFilterControls[f]);
    const uint32_t filter = IlBits(word, 3 * f, 3);
    if (filter < std::size(kTextureFilters)) Append(kTextureFilters[filter]);
    else Error("!!invalid!!");
    AppendChar(')');
  }
  Append("_mip(");
  const uint32_t mip = IlBits(word, 12, 3);
  if (mip < std::size(kMipFilters)) Append(kMipFilters[mip]);
  else Error("!!invalid!!");
  AppendChar(')');
  Append("_aniso(");
  const uint32_t aniso = IlBits(word, 15, 3);
  if (aniso < std::size(kAnisotropy)) Append(kAnisotropy[aniso]);
  else Error("!!invalid!!");
  AppendChar(')');
  Append("_lodbias(");
  // Three integer and four fraction bits give a range of -4 to 3.9375; the field 0x48 is -4 + 8/16
  // = -3.5.
  PrintFixedPoint(IlBits(word, 18, 7), 3, 4);
  AppendChar(')');
}

// At most three components, the length of kOffsetControls. Each takes one byte with a single
// fraction bit, so 0xFF is -0.5.
void IlDisassembler::PrintOffsetWord(uint32_t word, int components) {
  for (int c = 0; c < components; ++c) {
    Append(kOffsetControls[c]);
    PrintFixedPoint(IlBits(word, 8 * c, 8), 7, 1);
    AppendChar(')');
  }
}

void IlDisassembler::PrintShadowMode(uint32_t token) {
  Append("_shadowmode(");
  const uint32_t mode = IlBits(token, 26, 2);
  if (mode < std::size(kShadowModes)) Append(kShadowModes[mode]);
  else Error("!!invalid!!");
  AppendChar(')');
}

void IlDisassembler::PrintComponentDefaults(uint32_t bits) {
  for (uint32_t c = 0; c < 4; ++c) {
    Append(kComponentControls[c]);
    Append(kComponentDefaults[IlBits(bits, 2 * c, 2)]);
    AppendChar(')');
  }
}

// Uses a different coding from PrintComponentDefaults: here 0 means "*" and 3 is an error, there 0
// means "-" and 3 means "*".
void IlDisassembler::PrintDefinitionDefaults(uint32_t token) {
  for (uint32_t c = 0; c < 4; ++c) {
    Append(kComponentControls[c]);
    const uint32_t v = IlBits(token, 16 + 2 * c, 2);
    if (v < std::size(kDefinitionDefaults)) Append(kDefinitionDefaults[v]);
    else Error("!!!invalid!!!");
    AppendChar(')');
  }
}

// The optional words are read in stream order: extension word, resource type, texel offsets, then
// the operands. Each read advances the stream, so reordering the calls would print one word as
// another.
void IlDisassembler::PrintResourceOperation(uint32_t token, const IlOpcodeNameRow& row) {
  const uint32_t mask = row.allowedMask;
  int sources = row.syntaxClass == kClassBufinfo ? 0 : row.syntaxClass - kClassBufinfo;
  bool ext;
  const bool rasterizerForm = mask & kMaskRasterizer;
  if (rasterizerForm) {
    // The rasterizer form has its own bit layout: 24 picks the rasterizer, 25 marks "_uint" and 26
    // "_ext". The other forms keep "_ext" in bit 28.
    ext = IlBits(token, 26, 1);
    if (ext) Append("_ext");
    if (IlBits(token, 24, 1)) {
      Append("_rasterizer");
    } else {
      AppendControl("_resource", IlBits(token, 16, 8));
    }
    PrintExtensionWord(token);
    if (IlBits(token, 25, 1)) Append("_uint");
  } else {
    ext = IlBits(token, 28, 1);
    if (ext) Append("_ext");
    if (row.syntaxClass == kClassBufinfo || (mask & kMaskUint)) {
      AppendControl("_resource", IlBits(token, 16, 8));
      PrintExtensionWord(token);
      if (row.syntaxClass != kClassBufinfo && IlBits(token, 24, 4) != 0) Append("_uint");
    } else {
      PrintResourceAndSampler(token, mask);
      PrintExtensionWord(token);
    }
  }
  if (ext) {
    // A plain buffer-info instruction has no type word, yet still gains the two sources below.
    if (row.syntaxClass != kClassBufinfo || rasterizerForm) {
      const uint32_t type = Next();
      Append("_resourcetype(");
      if (type < std::size(kIlResourceTypeNames)) Append(kIlResourceTypeNames[type]);
      else Error("!!!invalid!!!");
      AppendChar(')');
    }
    // An extended instruction of class 1002 has 1 + 2 = 3 sources.
    sources += 2;
  }
  if (row.syntaxClass != kClassBufinfo && (mask & kMaskTexelOffsets)) PrintTexelOffsets(token);
  PrintOperands(1, sources);
}

}  // namespace orv::il

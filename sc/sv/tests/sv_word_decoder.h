// A test-only decoder of scalar/vector machine words, written from the
// hardware's bit layouts (independently of the encoder's field table): each
// instruction is recognised by its fixed bits, two-word formats and literals
// are consumed, and every field is read back by name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orv::sc::testing {

enum class DecodedFormat {
  Unknown, Sop2, Sopk, Sop1, Sopc, Sopp, Vop2, Vop1, Vopc, Vop3, Vintrp, Smrd, Ds, Mubuf, Mtbuf, Mimg, Exp,
};

// The defaults describe a failed decode: format Unknown and zero words consumed. DecodeAt fills in
// the format only once the whole instruction is known to fit.
struct DecodedInst {
  DecodedFormat format = DecodedFormat::Unknown;
  uint32_t position = 0;  // word index of the first word
  uint32_t words = 0;     // words consumed, literal included
  bool hasLiteral = false;
  uint32_t literal = 0;
  std::map<std::string, uint32_t> fields;
  // A field the format lacks reads as all ones. The widest field DecodeAt stores has 16 bits, so
  // this cannot be mistaken for a decoded value, and a misspelt name fails a comparison instead of
  // passing as 0. The lookup uses find, so it adds no entry.
  uint32_t operator[](const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? 0xFFFFFFFFu : it->second;
  }
};

// Both bounds are inclusive: Bits(w, 15, 8) shifts right by 8 and masks with 0xFF. The full 32-bit
// range has its own mask because shifting 1u by 32 is undefined in C++.
inline uint32_t Bits(uint32_t w, uint32_t hi, uint32_t lo) {
  return (w >> lo) & (hi - lo >= 31 ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1u));
}

// Formats have prefixes of different lengths, so within a family the longer or more specific
// prefix must be tested before the general one. Vop1 and Vopc, for instance, occupy two values of
// what would otherwise be the Vop2 opcode field.
inline DecodedFormat ClassifyWord(uint32_t w) {
  if (Bits(w, 31, 31) == 0) {
    if (Bits(w, 31, 25) == 0x3F) return DecodedFormat::Vop1;
    if (Bits(w, 31, 25) == 0x3E) return DecodedFormat::Vopc;
    return DecodedFormat::Vop2;
  }
  if (Bits(w, 31, 30) == 0x2) {
    // These nine-bit prefixes must come before the four-bit Sopk test: 0x17D is 101111101 in
    // binary, and its top four bits are 1011, or 0xB, so a Sop1 word would otherwise be taken for
    // Sopk.
    if (Bits(w, 31, 23) == 0x17D) return DecodedFormat::Sop1;
    if (Bits(w, 31, 23) == 0x17E) return DecodedFormat::Sopc;
    if (Bits(w, 31, 23) == 0x17F) return DecodedFormat::Sopp;
    if (Bits(w, 31, 28) == 0xB) return DecodedFormat::Sopk;
    return DecodedFormat::Sop2;
  }
  // A five-bit prefix of 0x18 covers the six-bit values 0x30 and 0x31, neither of which appears in
  // the switch below.
  if (Bits(w, 31, 27) == 0x18) return DecodedFormat::Smrd;
  switch (Bits(w, 31, 26)) {
    case 0x34: return DecodedFormat::Vop3;
    case 0x32: return DecodedFormat::Vintrp;
    case 0x36: return DecodedFormat::Ds;
    case 0x38: return DecodedFormat::Mubuf;
    case 0x3A: return DecodedFormat::Mtbuf;
    case 0x3C: return DecodedFormat::Mimg;
    case 0x3E: return DecodedFormat::Exp;
    default: return DecodedFormat::Unknown;
  }
}

// Counts only the fixed words of a format. A trailing literal is added separately in DecodeAt.
inline bool IsTwoWord(DecodedFormat f) {
  return f == DecodedFormat::Vop3 || f == DecodedFormat::Ds || f == DecodedFormat::Mubuf ||
         f == DecodedFormat::Mtbuf || f == DecodedFormat::Mimg || f == DecodedFormat::Exp;
}

// Decodes the instruction at `pos`; Unknown when the words run out or the
// fixed bits name no format.
inline DecodedInst DecodeAt(const std::vector<uint32_t>& code, uint32_t pos) {
  DecodedInst d;
  d.position = pos;
  if (pos >= code.size()) return d;
  const uint32_t w = code[pos];
  const DecodedFormat f = ClassifyWord(w);
  const uint32_t base = IsTwoWord(f) ? 2 : 1;
  // Checked before the second word is read, so a two-word format in the last position returns
  // Unknown with no words consumed.
  if (f == DecodedFormat::Unknown || pos + base > code.size()) return d;
  const uint32_t w1 = base == 2 ? code[pos + 1] : 0;
  auto& F = d.fields;
  switch (f) {
    case DecodedFormat::Sop2:
      F = {{"OP", Bits(w, 29, 23)}, {"SDST", Bits(w, 22, 16)}, {"SSRC1", Bits(w, 15, 8)}, {"SSRC0", Bits(w, 7, 0)}};
      // The source code 255 means that the value sits in the word after the instruction. If both
      // sources hold 255 they share that one word, so the length grows by one and not by two.
      d.hasLiteral = F["SSRC0"] == 255 || F["SSRC1"] == 255;
      break;
    case DecodedFormat::Sopk:
      F = {{"OP", Bits(w, 27, 23)}, {"SDST", Bits(w, 22, 16)}, {"SIMM16", Bits(w, 15, 0)}};
      break;
    case DecodedFormat::Sop1:
      F = {{"SDST", Bits(w, 22, 16)}, {"OP", Bits(w, 15, 8)}, {"SSRC0", Bits(w, 7, 0)}};
      d.hasLiteral = F["SSRC0"] == 255;
      break;
    case DecodedFormat::Sopc:
      F = {{"OP", Bits(w, 22, 16)}, {"SSRC1", Bits(w, 15, 8)}, {"SSRC0", Bits(w, 7, 0)}};
      d.hasLiteral = F["SSRC0"] == 255 || F["SSRC1"] == 255;
      break;
    case DecodedFormat::Sopp:
      F = {{"OP", Bits(w, 22, 16)}, {"SIMM16", Bits(w, 15, 0)}};
      break;
    case DecodedFormat::Vop2:
      F = {{"OP", Bits(w, 30, 25)}, {"VDST", Bits(w, 24, 17)}, {"VSRC1", Bits(w, 16, 9)}, {"SRC0", Bits(w, 8, 0)}};
      // Only SRC0 can ask for a literal here. VSRC1 is an eight-bit vector register number, so 255
      // in it is simply the last register.
      d.hasLiteral = F["SRC0"] == 255;
      break;
    case DecodedFormat::Vop1:
      F = {{"VDST", Bits(w, 24, 17)}, {"OP", Bits(w, 16, 9)}, {"SRC0", Bits(w, 8, 0)}};
      d.hasLiteral = F["SRC0"] == 255;
      break;
    case DecodedFormat::Vopc:
      F = {{"OP", Bits(w, 24, 17)}, {"VSRC1", Bits(w, 16, 9)}, {"SRC0", Bits(w, 8, 0)}};
      d.hasLiteral = F["SRC0"] == 255;
      break;
    // hasLiteral stays false for this format whatever the source fields hold, so its length is
    // always two words.
    case DecodedFormat::Vop3:
      // Both views: VOP3a's CLAMP/ABS and VOP3b's SDST share bits 14..8.
      F = {{"OP", Bits(w, 25, 17)},   {"CLAMP", Bits(w, 11, 11)}, {"ABS", Bits(w, 10, 8)},
           {"SDST", Bits(w, 14, 8)},  {"VDST", Bits(w, 7, 0)},    {"ZERO", Bits(w, 16, 12)},
           {"NEG", Bits(w1, 31, 29)}, {"OMOD", Bits(w1, 28, 27)}, {"SRC2", Bits(w1, 26, 18)},
           {"SRC1", Bits(w1, 17, 9)}, {"SRC0", Bits(w1, 8, 0)}};
      break;
    case DecodedFormat::Vintrp:
      F = {{"VDST", Bits(w, 25, 18)}, {"OP", Bits(w, 17, 16)}, {"ATTR", Bits(w, 15, 10)},
           {"ATTRCHAN", Bits(w, 9, 8)}, {"VSRC", Bits(w, 7, 0)}};
      break;
    case DecodedFormat::Smrd:
      F = {{"OP", Bits(w, 26, 22)}, {"SDST", Bits(w, 21, 15)}, {"SBASE", Bits(w, 14, 9)}, {"IMM", Bits(w, 8, 8)},
           {"OFFSET", Bits(w, 7, 0)}};
      break;
    case DecodedFormat::Ds:
      // OFFSET is a second view of the bits in OFFSET1 and OFFSET0: with OFFSET1 = 1 and OFFSET0 =
      // 2 it reads 0x102. Tests can use whichever view suits the opcode.
      F = {{"OP", Bits(w, 25, 18)},    {"GDS", Bits(w, 17, 17)},   {"OFFSET1", Bits(w, 15, 8)},
           {"OFFSET0", Bits(w, 7, 0)}, {"OFFSET", Bits(w, 15, 0)}, {"VDST", Bits(w1, 31, 24)},
           {"DATA1", Bits(w1, 23, 16)}, {"DATA0", Bits(w1, 15, 8)}, {"ADDR", Bits(w1, 7, 0)}};
      break;
    case DecodedFormat::Mubuf:
    case DecodedFormat::Mtbuf:
      F = {{"ADDR64", Bits(w, 15, 15)},   {"GLC", Bits(w, 14, 14)},   {"IDXEN", Bits(w, 13, 13)},
           {"OFFEN", Bits(w, 12, 12)},    {"OFFSET", Bits(w, 11, 0)}, {"SOFFSET", Bits(w1, 31, 24)},
           {"TFE", Bits(w1, 23, 23)},     {"SLC", Bits(w1, 22, 22)},  {"SRSRC", Bits(w1, 20, 16)},
           {"VDATA", Bits(w1, 15, 8)},    {"VADDR", Bits(w1, 7, 0)}};
      // The two buffer formats differ only in the upper half of the first word. Bit 16 is LDS in
      // one and the lowest opcode bit in the other, so these fields can't join the shared list
      // above.
      if (f == DecodedFormat::Mubuf) {
        F["OP"] = Bits(w, 24, 18);
        F["LDS"] = Bits(w, 16, 16);
      } else {
        F["OP"] = Bits(w, 18, 16);
        F["NFMT"] = Bits(w, 25, 23);
        F["DFMT"] = Bits(w, 22, 19);
      }
      break;
    case DecodedFormat::Mimg:
      F = {{"SLC", Bits(w, 25, 25)},   {"OP", Bits(w, 24, 18)},     {"LWE", Bits(w, 17, 17)},
           {"TFE", Bits(w, 16, 16)},   {"R128", Bits(w, 15, 15)},   {"DA", Bits(w, 14, 14)},
           {"GLC", Bits(w, 13, 13)},   {"UNORM", Bits(w, 12, 12)},  {"DMASK", Bits(w, 11, 8)},
           {"SSAMP", Bits(w1, 25, 21)}, {"SRSRC", Bits(w1, 20, 16)}, {"VDATA", Bits(w1, 15, 8)},
           {"VADDR", Bits(w1, 7, 0)}};
      break;
    case DecodedFormat::Exp:
      F = {{"VM", Bits(w, 12, 12)},      {"DONE", Bits(w, 11, 11)},    {"COMPR", Bits(w, 10, 10)},
           {"TGT", Bits(w, 9, 4)},       {"EN", Bits(w, 3, 0)},        {"VSRC3", Bits(w1, 31, 24)},
           {"VSRC2", Bits(w1, 23, 16)},  {"VSRC1", Bits(w1, 15, 8)},   {"VSRC0", Bits(w1, 7, 0)}};
      break;
    default:
      return d;
  }
  d.words = base;
  if (d.hasLiteral) {
    // The literal would lie past the end, so the result goes back to the failed state with zero
    // words, although the fields already read stay in place for inspection.
    if (pos + base >= code.size()) {
      d.format = DecodedFormat::Unknown;
      d.words = 0;
      return d;
    }
    d.literal = code[pos + base];
    d.words = base + 1;
  }
  // Set last, so each earlier return leaves the format Unknown.
  d.format = f;
  return d;
}

// The whole stream; the last entry is Unknown when a word has no format or
// an instruction runs past the end.
inline std::vector<DecodedInst> DecodeAll(const std::vector<uint32_t>& code) {
  std::vector<DecodedInst> out;
  for (uint32_t pos = 0; pos < code.size();) {
    DecodedInst d = DecodeAt(code, pos);
    out.push_back(d);
    // A failed decode consumes zero words, so without this break the loop would never advance. The
    // entry is pushed first, which lets a caller see the position where decoding stopped. Empty
    // code gives an empty vector.
    if (d.format == DecodedFormat::Unknown) break;
    pos += d.words;
  }
  return out;
}

// True when `pos` is the first word of a decoded instruction (or the end).
inline bool IsInstructionStart(const std::vector<DecodedInst>& insts, uint32_t pos, uint32_t codeSize) {
  if (pos == codeSize) return true;
  for (const DecodedInst& d : insts)
    if (d.position == pos) return true;
  return false;
}

}  // namespace orv::sc::testing

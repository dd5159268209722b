/*
 * Turns a token stream into the buffers and tables of a SvpKindProgram. svpParseProgram resets the
 * kind, copies the tokens into it and hands the copy to Parser::Run, which sorts each opcode by
 * category and calls a handler. A handler returns the number of tokens it consumed or a negative
 * status; Run advances by the count or turns the status into the public one. Declarations fill
 * tables that later instructions look up, so a resource or temporary array is seen only by the
 * instructions after it. Instructions go to the decoded buffer, as SvpDecodedInst records or, in
 * interpret-only mode, as raw tokens.
 */
#include "svp/program/svp_parse.h"

#include <cstring>
#include <vector>

#include "svp/pipeline/svp_pipeline.h"
#include "svp/program/svp_decode.h"
#include "svp/program/svp_fingerprint.h"
#include "svp/program/svp_il_info.h"
#include "svp/x86/x86_list.h"

namespace orv::svp {

namespace {

// Handlers return these in place of a token count, so they must stay negative. Run maps them to
// the statuses 2, 1 and 3.
constexpr int kTruncated = -2;
constexpr int kRefused = -1;
constexpr int kNoMemory = -3;
// The top 32 temporary rows are kept apart from the declared arrays. With a limit of 128 the split
// row is 97, the indexed temporaries start at row 100 and the first array ends at row 95.
constexpr uint32_t kSplitRowFromTop = 31;
constexpr uint32_t kIndexedRowsFromTop = 28;
constexpr uint32_t kTypeTemp = 4;
constexpr uint32_t kTypeOutput = 11;
constexpr uint32_t kOutputWord = kTypeOutput << 16;
constexpr uint32_t kIdentityModifierToken = 0x3210;

// Special destination types 13-19: the output base entry, usage and aux.
struct SpecialDestination {
  uint32_t baseEntry;
  uint32_t usage;       // for types 18 and 19: register 0 gets 2, others 3
  uint32_t aux;         // kAuxRegister: the register number
  bool rowByRegister;  // row = base + the register's low byte
};
constexpr uint32_t kAuxRegister = 0xFFFFFFFF;
constexpr uint32_t kUsageByRegister = 0xFFFFFFFF;
// SpecialDestination::baseEntry indexes this list. Type 15 with register 2 lands in row 8 + 2 =
// 10, while type 13 goes to row 2 whatever its register is.
constexpr uint32_t kSpecialBases[7] = {0, 1, 2, 3, 5, 8, 8};
constexpr SpecialDestination kSpecials[7] = {
    {2, 1, 0, false},                 // 13
    {0, 0, 0, false},                 // 14
    {6, 6, kAuxRegister, true},       // 15
    {1, 4, 0, false},                 // 16
    {5, 6, kAuxRegister, true},       // 17
    {3, kUsageByRegister, 0, true},   // 18
    {4, kUsageByRegister, 1, true},   // 19
};
// Indexed by the primitive code, so a code of 15 or more must be caught before the lookup.
constexpr uint32_t kVerticesPerPrimitive[15] = {1, 2, 3, 4, 6, 1, 2, 3, 4, 6, 1, 1, 1, 1, 2};

// Holds the state of one parse. The switch stack and the array row total carry over from one token
// to the next, so the tokens have to be handled in order and a Parser serves a single program.
struct Parser {
  const SvpParseSetup& setup;
  SvpKindProgram* kind;
  uint32_t* t;  // the private copy
  uint32_t count;
  bool interpretOnly;
  // The setup's limit on temporaries. svpParseProgram refuses a limit below 32, so l3 - 31 and l3
  // - 28 stay positive.
  int32_t l3;
  // Decoded indexes of the switches still open, the innermost last.
  std::vector<uint32_t> switches;
  int64_t arrayRows = 0;  // rows of the temporary arrays declared so far

  // Gives 0 at or past the end instead of letting the unsigned subtraction wrap, so a check such
  // as Left(pos) < 2 holds for any position.
  uint32_t Left(uint32_t pos) const { return pos < count ? count - pos : 0; }

  // Returns 0 or 3, not a token status, so callers inside a handler have to turn a nonzero result
  // into kNoMemory.
  int Append(SvpBuffer* b, const void* bytes, size_t n) {
    // An inline buffer of zero words can pass a pointer just past the last token, so nothing is
    // read for an empty block.
    if (n == 0) return 0;
    if (SvpBufferReserveAhead(b, b->length + n + 1) != 0) return 3;
    std::memcpy(b->data + b->length, bytes, n);
    b->length += n;
    return 0;
  }
  int AppendWord(SvpBuffer* b, uint32_t w) { return Append(b, &w, 4); }

  // Grows a table buffer to hold `bytes`, zero-filling the new part.
  int GrowTo(SvpBuffer* b, size_t bytes) {
    // A table that is already long enough stays as it is, so a low constant buffer number declared
    // late keeps the sizes above it.
    if (bytes <= b->length) return 0;
    if (SvpBufferReserve(b, bytes + 1) != 0) return 3;
    // Numbers that no declaration names then read as 0 instead of leftover memory.
    std::memset(b->data + b->length, 0, bytes - b->length);
    b->length = bytes;
    return 0;
  }

  // Fills one table entry for each component whose two bits in `fields` are not zero: 0x0F enters
  // components 0 and 1 with field 3 and passes over 2 and 3. The row is not checked here, so
  // callers must compare it with kSvpTableRows first.
  void EnterComponents(uint32_t fields, uint32_t row, uint32_t usage, uint32_t regWord, bool output, uint32_t aux) {
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t field = (fields >> (2 * c)) & 3;
      if (!field) continue;
      // The low 22 bits keep the register type and number, the modifier flag in bit 22 is dropped,
      // and the component number goes in from bit 23.
      const uint32_t word = (regWord & 0x3FFFFF) | c << 23;
      if (output) {
        kind->outputs[row][c] = {uint8_t(field), uint8_t(usage), uint8_t(aux), uint8_t(row), word};
        ++kind->outputCount;
      } else {
        kind->inputs[row][c] = {uint8_t(field), 0, uint16_t(usage), word};
        ++kind->inputCount;
      }
    }
  }

  // 2 or 3 token declarations of opcodes 26 and 27: fields and register token.
  int FieldsAndRegister(uint32_t pos, bool fieldsFirst, uint32_t& fields, uint32_t& regToken) {
    if (fieldsFirst) {
      if (Left(pos) < 3) return kTruncated;
      fields = t[pos + 1] & 0xFF;
      regToken = t[pos + 2];
      return 3;
    }
    if (Left(pos) < 2) return kTruncated;
    fields = 0xFF;
    regToken = t[pos + 1];
    return 2;
  }

  // Each case returns the number of tokens it takes and makes sure they exist before reading past
  // the first one. An opcode of this category without a case counts as a single token.
  int Declaration(uint32_t pos) {
    const uint32_t tok = t[pos];
    const uint32_t op = tok & 0xFFFF;
    switch (op) {
      case kSvpIlDclSpecialOutput: {
        if (Left(pos) < 2) return kTruncated;
        const uint32_t reg = t[pos + 1] & 0xFFFF;
        // This is the base of 8 that types 15 and 17 use too, so for registers up to 255 the
        // declared row is the one BindSpecial later picks.
        const uint32_t row = reg + kSpecialBases[6];
        if (row >= kSvpTableRows) return kRefused;
        EnterComponents((tok >> 16) & 0xFF, row, 6, kOutputWord | row, true, t[pos + 1] & 0xFF);
        return 2;
      }
      case kSvpIlDclAddressMode: {
        if (kind->addressModeCount >= kSvpAddressModeRegisters) return kRefused;
        kind->addressModes[kind->addressModeCount++] = {(tok >> 16) & 0xFF, (tok >> 24) & 7};
        return 1;
      }
      case kSvpIlDclInput:
      case kSvpIlDclOutput: {
        uint32_t fields = 0, regToken = 0;
        // Bit 31 of the opcode token tells whether a word of component fields stands before the
        // register token. Without that word all four components get field 3.
        const int n = FieldsAndRegister(pos, tok >> 31, fields, regToken);
        if (n < 0) return n;
        const uint32_t reg = regToken & 0xFFFF;
        if (reg >= kSvpTableRows) return kRefused;
        if (op == kSvpIlDclInput) {
          EnterComponents(fields, reg, (tok >> 16) & 0x3F, regToken, false, 0);
        } else {
          const uint32_t usage = (tok >> 16) & 0x1F;
          EnterComponents(fields, reg, usage, regToken, true, (tok >> 21) & 0xFF);
          // Usage 0 is the position, whose register and components are also kept outside the
          // table.
          if (usage == 0) NotePosition(reg, fields);
        }
        return n;
      }
      case kSvpIlDclOutputUsage: {
        if (Left(pos) < 2) return kTruncated;
        const uint32_t regToken = t[pos + 1];
        uint32_t fields = 0xFF;
        int n = 2;
        // Bit 22 of the register token announces a fields word, which makes the declaration three
        // tokens long instead of two.
        if (regToken & (1u << 22)) {
          if (Left(pos) < 3) return kTruncated;
          fields = t[pos + 2] & 0xFF;
          n = 3;
        }
        const uint32_t reg = regToken & 0xFFFF;
        if (reg >= kSvpTableRows) return kRefused;
        const uint32_t usage = (tok >> 16) & 0x3FFF;
        EnterComponents(fields, reg, usage, regToken, true, 0);
        if (usage == 0) NotePosition(reg, fields);
        return n;
      }
      case kSvpIlDclConstantBuffer:
        return ConstantBuffer(pos);
      case kSvpIlDclTempArray: {
        if (Left(pos) < 3) return kTruncated;
        // The arrays stack downward from row l3 - 32, each below the ones before it. With a limit
        // of 128, arrays of 10 and then 4 rows get the bases 86 and 82. The total has 64 bits
        // because each row count is a full 32-bit token and the sum could wrap.
        arrayRows += t[pos + 2];
        const int64_t base = int64_t{l3} - arrayRows - 32;
        if (base < 0) return kRefused;  // the arrays would start below the register file
        const SvpTempArray a{t[pos + 1] & 0xFFFF, t[pos + 2], int32_t(base)};
        return Append(&kind->tempArrays, &a, sizeof a) ? kNoMemory : 3;
      }
      case kSvpIlDclPrimitive: {
        kind->primitive = (tok >> 16) & 0x3FFF;
        // A vertex count that is already set, for instance by a system value, wins over the one
        // the primitive implies.
        if (kind->verticesPerPrimitive == 0 && kind->primitive < 15)
          kind->verticesPerPrimitive = kVerticesPerPrimitive[kind->primitive];
        return 1;
      }
      case kSvpIlDclMaxVertices:
        kind->maxVertices = (tok >> 16) & 0x3FFF;
        return 1;
      case kSvpIlDclTopology:
        kind->topology = (tok >> 16) & 0x3FFF;
        return 1;
      case kSvpIlDclIndexedRecord: {
        if (Left(pos) < 6) return kTruncated;
        return StoreIndexed(t[pos + 1] & 0xFFFF, &t[pos + 2]) ? kNoMemory : 6;
      }
      case kSvpIlDclSystemValue:
        return SystemValue(pos);
      case kSvpIlDclResource: {
        if (Left(pos) < 2) return kTruncated;
        // Packs the declaration into one word. Bits 0-7 are the resource number that BindResource
        // searches for, followed by four bits of the opcode token and twelve of the second token;
        // bit 24 is set when bit 31 of the opcode token is clear.
        const uint32_t word = ((tok >> 16) & 0xFF) | ((tok >> 24) & 0xF) << 8 | ((t[pos + 1] >> 20) & 0xFFF) << 12 |
                              uint32_t(!(tok >> 31)) << 24;
        return AppendWord(&kind->resources, word) ? kNoMemory : 2;
      }
      default:
        return 1;
    }
  }

  // Folds the two-bit fields into one bit per component, so fields of 0x33 become mask 5. A later
  // position declaration replaces an earlier one.
  void NotePosition(uint32_t reg, uint32_t fields) {
    kind->positionRegister = int32_t(reg);
    uint32_t mask = 0;
    for (uint32_t c = 0; c < 4; ++c)
      if ((fields >> (2 * c)) & 3) mask |= 1u << c;
    kind->positionMask = mask;
  }

  // Bit 31 of the opcode token separates inline data from a numbered buffer. The sizes table has
  // two words per number, one for each shader type handled here: buffer 3 with shader type 2
  // writes word 2 * 3 + 1 = 7, the last one in a table of (3 + 1) * 8 = 32 bytes.
  int ConstantBuffer(uint32_t pos) {
    const uint32_t tok = t[pos];
    if (Left(pos) < 2) return kTruncated;
    if (tok >> 31) {
      // An inline buffer: a word count, then the words.
      const uint64_t words = t[pos + 1];
      if (words + 2 > Left(pos)) return kTruncated;
      if (Append(&kind->literals, &t[pos + 2], size_t(words) * 4)) return kNoMemory;
      return int(words + 2);
    }
    if (Left(pos) < 3) return kTruncated;
    const uint32_t n = t[pos + 1] & 0xFFFF;
    const uint32_t size = t[pos + 2];
    // Other shader types have no column in the table, so the declaration is ignored but its three
    // tokens are still consumed.
    if (kind->shaderType != 0 && kind->shaderType != 2) return 3;
    const uint32_t slot = kind->shaderType == 0 ? 0 : 1;
    // The workers' memory is laid out for this count when the program is compiled.
    if (n >= kind->constantBufferCount[slot]) kind->constantBufferCount[slot] = n + 1;
    if (GrowTo(&kind->constantBufferSizes, (size_t(n) + 1) * 8)) return kNoMemory;
    reinterpret_cast<uint32_t*>(kind->constantBufferSizes.data)[2 * n + slot] = size;
    return 3;
  }

  int StoreIndexed(uint32_t index, const uint32_t* words) {
    if (GrowTo(&kind->indexedRecords, (size_t(index) + 1) * 16)) return 3;
    std::memcpy(kind->indexedRecords.data + size_t(index) * 16, words, 16);
    kind->indexedRecords.length = (size_t(index) + 1) * 16;
    return 0;
  }

  // Walks the tokens after the opcode until it meets one without bit 25, which is the register. A
  // token with bit 25 carries a vertex count, used only while none is set. The length therefore
  // varies and is returned as the distance walked.
  int SystemValue(uint32_t pos) {
    const uint32_t tok = t[pos];
    uint32_t i = pos + 1;
    bool haveFields = false;
    uint32_t fields = 0;
    uint32_t regToken = 0;
    for (;;) {
      if (i >= count) return kTruncated;
      const uint32_t c = t[i++];
      // The first token with bit 22 takes the next word as its fields, even if that token turns
      // out to be a vertex count.
      if ((c & (1u << 22)) && !haveFields) {
        if (i >= count) return kTruncated;
        fields = t[i++] & 0xFF;
        haveFields = true;
      }
      if (c & (1u << 25)) {
        if (kind->verticesPerPrimitive == 0) kind->verticesPerPrimitive = c & 0xFFFF;
        continue;
      }
      regToken = c;
      break;
    }
    // Codes 9 to 11 do not go into the input table. They are stored by code with a component mask,
    // and missing or empty fields mean all four components.
    const uint32_t code = (tok >> 16) & 0x1F;
    if (code == 9 || code == 10 || code == 11) {
      uint32_t mask = 0;
      for (uint32_t k = 0; k < 4; ++k)
        if ((fields >> (2 * k)) & 3) mask |= 1u << k;
      kind->systemValues[code] = {1, uint8_t(mask ? mask : 15), {0, 0}, (5u << 16) | (regToken & 0xFFFF)};
    } else {
      const uint32_t reg = regToken & 0xFFFF;
      if (reg >= kSvpTableRows) return kRefused;
      EnterComponents(haveFields ? fields : 0xFF, reg, regToken & 0xFFFF, regToken, false, 0);
    }
    return int(i - pos);
  }

  // The second token decides the layout: a type of 0x20 there means an indexed record of six
  // tokens, and anything else is appended to the list of declaration records.
  int DeclarationRecord(uint32_t pos) {
    const uint32_t op = t[pos] & 0xFFFF;
    if (Left(pos) < 2) return kTruncated;
    if (((t[pos + 1] >> 16) & 0x3F) == 0x20) {
      if (Left(pos) < 6) return kTruncated;
      return StoreIndexed(t[pos + 1] & 0xFFFF, &t[pos + 2]) ? kNoMemory : 6;
    }
    // Records are stored with a fixed size of five words, so the three-token form fills two of
    // them and leaves the others at zero.
    uint32_t record[5] = {};
    const uint32_t n = op == kSvpIlDclRecord ? 6 : 3;
    if (Left(pos) < n) return kTruncated;
    for (uint32_t k = 0; k + 1 < n; ++k) record[k] = t[pos + 1 + k];
    if (Append(&kind->declarationRecords, record, sizeof record)) return kNoMemory;
    ++kind->declarationRecordCount;
    return int(n);
  }

  // Moves a special destination (types 13-19) to its output row; false when
  // the row is outside the output table.
  bool BindSpecial(SvpDecodedInst& f) {
    const uint32_t type = (f.destination >> 16) & 0x3F;
    // Other types pass unchanged. The destination becomes type 11 below, so a second call on the
    // same instruction would do nothing.
    if (type < 13 || type > 19) return true;
    const SpecialDestination& s = kSpecials[type - 13];
    const uint32_t reg = f.destination & 0xFFFF;
    // Type 18 with register 1 gives row 3 + 1 = 4 and usage 3, while register 0 gives row 3 and
    // usage 2.
    const uint32_t row = kSpecialBases[s.baseEntry] + (s.rowByRegister ? (reg & 0xFF) : 0);
    if (row >= kSvpTableRows) return false;
    const uint32_t usage = s.usage == kUsageByRegister ? (reg == 0 ? 2 : 3) : s.usage;
    const uint32_t aux = s.aux == kAuxRegister ? reg : s.aux;
    for (uint32_t c = 0; c < 4; ++c) {
      if (SvpComponentMode(f, c) == kSvpModeSkip) continue;
      SvpOutputEntry& e = kind->outputs[row][c];
      // A component value of 0 marks a free entry, so a component that is declared or written more
      // than once is not counted again here.
      if (e.component == 0) ++kind->outputCount;
      e = {3, uint8_t(usage), uint8_t(aux), uint8_t(row), kOutputWord | row | c << 23};
    }
    f.destination = (f.destination & ~0x3FFFFFu) | kOutputWord | row;
    if (type == 18 && (setup.flags & kSvpParseDropSpecialClamp)) f.modes &= ~kSvpSaturateBit;
    kind->flags |= kSvpKindSpecialDestination;
    return true;
  }

  // Tells whether writing the components in order could destroy a value the same instruction still
  // has to read. A mov to r0.xy from r0.yx is such a case: x is written first, and y then needs
  // the old x.
  bool NeedsSplit(const SvpDecodedInst& f) const {
    const uint32_t sources = svpSourceCount(f);
    if (sources == 0 || (svpIlOpcodeInfo(SvpOpcode(f)).flags & kSvpInfoNoDestination)) return false;
    const uint32_t dest = f.destination & 0x3FFFFF;
    for (uint32_t j = 0; j < sources && j < 3; ++j) {
      const SvpSourceRecord& s = f.src[j];
      // The destination is the very temporary that indexes this source, so a split is needed
      // whatever the components are.
      if ((s.relative & 3) == 2 && ((dest >> 16) & 0x3F) == kTypeTemp && (s.relativeRegister & 0xFFFF) == (dest & 0xFFFF))
        return true;
      if ((s.reg & 0x3FFFFF) != dest) continue;
      // Component 0 is written first and cannot meet an overwritten value, so the search starts at
      // 1.
      for (uint32_t c = 1; c < 4; ++c) {
        if (SvpComponentMode(f, c) == kSvpModeSkip) continue;
        const uint32_t sel = SvpSelectOf(s, c);
        if (sel < c && SvpComponentMode(f, sel) != kSvpModeSkip) return true;
      }
    }
    return false;
  }

  // Records case, default and endswitch together with the index of the innermost open switch.
  // Outside a switch they are refused, since there is no index to store. `index` must be the
  // decoded position the instruction is about to take.
  int Flow(uint32_t pos, uint32_t index) {
    const uint32_t op = t[pos] & 0xFFFF;
    SvpFlowRecord r;
    r.instruction = index;
    switch (op) {
      case kSvpIlCase:
        if (switches.empty()) return kRefused;
        r.kind = kSvpFlowCase;
        // Instruction has already checked that the case value lies inside the tokens.
        r.caseToken = t[pos + 1];
        break;
      case kSvpIlDefault:
        if (switches.empty()) return kRefused;
        r.kind = kSvpFlowDefault;
        break;
      case kSvpIlEndswitch:
        if (switches.empty()) return kRefused;
        r.kind = kSvpFlowEndswitch;
        break;
      case kSvpIlSwitch:
        switches.push_back(index);
        return 0;
      default:
        return 0;
    }
    r.switchIndex = switches.back();
    // The entry goes only after the record has taken its index, because an endswitch belongs to
    // the switch it closes.
    if (op == kSvpIlEndswitch) switches.pop_back();
    return Append(&kind->flowRecords, &r, sizeof r) ? kNoMemory : 0;
  }

  // Copies the packed word of the first declared resource with a matching number into the
  // instruction. Opcodes 136 to 141 name the number in their control bits and the others use
  // number 0. Without a match the instruction stays as it was.
  void BindResource(SvpDecodedInst& f) {
    const uint32_t op = SvpOpcode(f);
    if (!(svpIlOpcodeInfo(op).flags & kSvpInfoResource)) return;
    const uint32_t number = (op >= 136 && op <= 141) ? (f.control & 0xFF) : 0;
    const auto* words = reinterpret_cast<const uint32_t*>(kind->resources.data);
    for (size_t i = 0; i < kind->resources.length / 4; ++i)
      if ((words[i] & 0xFF) == number) {
        f.reserved = words[i];
        return;
      }
  }

  // One instruction of categories 0-2 and 6: tokens consumed or a negative status.
  int Instruction(uint32_t pos, uint32_t category) {
    uint32_t op = t[pos] & 0xFFFF;
    if (op == kSvpIlInvariantMove) {
      // The private copy is changed too, because interpret-only mode stores raw tokens and has to
      // show a mov there as well.
      t[pos] = (t[pos] & ~0xFFFFu) | kSvpIlMov;
      op = kSvpIlMov;
    }
    const bool callLogical = op == kSvpIlCallLogicalZ || op == kSvpIlCallLogicalNz;
    // Decoded, these would lose their call and endif.
    if (callLogical && !interpretOnly) return kRefused;
    SvpDecodedInst f;
    svpInitDecodedInst(&f);
    SvpDecodeInfo info;
    int32_t c = 0;
    if (op == kSvpIlCase || op == kSvpIlCall || op == kSvpIlFunc) {
      // The case value and the label are literal words, not operands.
      if (Left(pos) < 2) return kTruncated;
      f.modes = (f.modes & 0xFF) | op << 10;
      f.control = (t[pos] >> 16) & 0x3FFF;
      c = 2;
    } else {
      c = svpDecoderFor(category)(&t[pos], Left(pos), &f, &info);
      if (c < 0) return info.truncated ? kTruncated : kRefused;
    }
    // Call and func labels are plain words: the form keeps them in its extra
    // word, outside the register placement.
    const int32_t labelSlot = op == kSvpIlCall || op == kSvpIlFunc ? 0 : op == kSvpIlCallnz ? 1 : -1;
    if (labelSlot >= 0) {
      // The label is the last token the instruction consumed.
      f.extraToken = t[pos + uint32_t(c) - 1];
      f.src[labelSlot].reg = 0;
    }
    if (category != kSvpCatStream && op != kSvpIlCase) {
      SvpMapContext map{kind->tempMap, setup.limits, setup.outputRemap, setup.shaderKind,
                        reinterpret_cast<const SvpTempArray*>(kind->tempArrays.data),
                        uint32_t(kind->tempArrays.length / sizeof(SvpTempArray))};
      // This runs in interpret-only mode too, where f is not stored, so both modes refuse the same
      // registers.
      if (svpFinishDecodedInst(map, &f) < 0) return kRefused;
    }
    BindResource(f);
    const uint32_t index = kind->decodedCount;
    // The test compares registers after remapping, so it has to follow svpFinishDecodedInst.
    // BindSpecial then runs before Split so that in decoded form the copying mov carries the final
    // output row.
    if (category != kSvpCatStream && NeedsSplit(f)) {
      if (!BindSpecial(f)) return kRefused;
      return Split(pos, uint32_t(c), f, info) ? kNoMemory : c;
    }
    if (!BindSpecial(f)) return kRefused;
    if (int r = Flow(pos, index); r < 0) return r;
    if (callLogical) {
      // if_logical on the same condition, then the call and the endif.
      const uint32_t former = t[pos] & 0x3FFF0000u;
      t[pos] = (t[pos] & 0xC0000000u) | (op == kSvpIlCallLogicalZ ? kSvpIlIfLogicalZ : kSvpIlIfLogicalNz);
      const uint32_t tail[2] = {kSvpIlCall | former, kSvpIlEndif};
      if (AppendRaw(&t[pos], uint32_t(c)) || AppendRaw(&tail[0], 1) || AppendRaw(&tail[1], 1)) return kNoMemory;
      kind->decodedCount += 3;
      return c;
    }
    if (interpretOnly ? AppendRaw(&t[pos], uint32_t(c)) : Append(&kind->decoded, &f, sizeof f)) return kNoMemory;
    ++kind->decodedCount;
    return c;
  }

  // Raw records differ in length, so each one also adds its token count to tokenLengths, and the
  // two buffers must grow together.
  int AppendRaw(const uint32_t* words, uint32_t n) {
    if (Append(&kind->decoded, words, size_t(n) * 4)) return 3;
    return AppendWord(&kind->tokenLengths, n);
  }

  // The instruction writes a temporary, a mov copies it to the destination.
  int Split(uint32_t pos, uint32_t consumed, const SvpDecodedInst& f, const SvpDecodeInfo& info) {
    const uint32_t row = uint32_t(l3) - kSplitRowFromTop;
    kind->decodedCount += 2;
    if (interpretOnly) {
      std::vector<uint32_t> first(&t[pos], &t[pos] + consumed);
      // The destination takes destinationWords tokens from this offset on; the tokens before and
      // after it are copied unchanged.
      const uint32_t at = info.destinationAt;
      const uint32_t dest = t[pos + at];
      const uint32_t hasModifier = (dest >> 22) & 1;
      const uint32_t modifier = hasModifier ? t[pos + at + 1] : 0;
      // The temporary has no index words: only the token and its modifier stay.
      std::vector<uint32_t> rewritten(first.begin(), first.begin() + at);
      rewritten.push_back((dest & (1u << 22)) | kTypeTemp << 16 | row);
      if (hasModifier) rewritten.push_back(modifier);
      rewritten.insert(rewritten.end(), first.begin() + at + info.destinationWords, first.end());
      std::vector<uint32_t> mov = {kSvpIlMov};
      mov.insert(mov.end(), &t[pos + at], &t[pos + at] + info.destinationWords);
      // Entry 2 is the modifier, behind the mov opcode and the destination token. Its higher bits
      // stay with the first instruction, or they would be applied twice.
      if (hasModifier) mov[2] = modifier & 0xFF;  // write modes only
      mov.push_back((1u << 22) | kTypeTemp << 16 | row);
      mov.push_back(kIdentityModifierToken);
      return AppendRaw(rewritten.data(), uint32_t(rewritten.size())) || AppendRaw(mov.data(), uint32_t(mov.size()));
    }
    SvpDecodedInst first = f;
    first.destination = kTypeTemp << 16 | row;
    // The temporary is a fixed row, so any index on the destination moves to the mov.
    first.destRelative = 0;
    first.destRelativeRegister = 0;
    SvpDecodedInst mov;
    svpInitDecodedInst(&mov);
    // The low eight bits are the write modes. A clamp is not among them and stays with the first
    // instruction alone.
    mov.modes = kSvpIlMov << 10 | (f.modes & 0xFF);
    mov.destination = f.destination;
    mov.destRelative = f.destRelative;
    mov.destRelativeRegister = f.destRelativeRegister;
    mov.src[0].reg = kTypeTemp << 16 | row;
    return Append(&kind->decoded, &first, sizeof first) || Append(&kind->decoded, &mov, sizeof mov);
  }

  // Starts behind the language and version tokens and returns the public status. stoppedAt follows
  // the position, so after a failure inside a handler it names the instruction that ended the
  // parse.
  int Run() {
    uint32_t pos = 2;
    while (pos < count) {
      const uint32_t op = t[pos] & 0xFFFF;
      kind->stoppedAt = pos;
      if (op >= kSvpIlOpcodeRows) return 4;
      const uint32_t category = svpIlCategory(op);
      int n = 0;
      switch (category) {
        case kSvpCatFlow:
          kind->flags |= kSvpKindHasFlow;
          [[fallthrough]];
        case kSvpCatArithmetic:
        case kSvpCatArithmeticLike:
        case kSvpCatStream:
          n = Instruction(pos, category);
          break;
        case kSvpCatDeclaration:
          n = Declaration(pos);
          break;
        case kSvpCatDeclarationRecord:
          n = DeclarationRecord(pos);
          break;
        case kSvpCatSkipped: {
          if (Left(pos) < 2) return 2;
          // The second token counts the words behind it, so a count of 5 skips 7 tokens.
          const uint64_t skip = 2 + uint64_t{t[pos + 1] & 0xFFFF};
          if (skip > Left(pos)) return 2;
          n = int(skip);
          break;
        }
        case kSvpCatEnd:
          // The parsed flag and the hash are set only here, once the end instruction is reached.
          kind->flags |= kSvpKindParsed;
          kind->parseHash = svpHashTokens(kind->decoded.data, kind->decoded.length);
          return 0;
        default:
          return 1;
      }
      kind->stoppedAt = pos;
      if (n == kTruncated) return 2;
      if (n == kRefused) return 1;
      if (n == kNoMemory) return 3;
      pos += uint32_t(n);
    }
    kind->stoppedAt = count;
    return 2;  // no end instruction inside the count
  }
};

}  // namespace

uint32_t svpDecodedSize(bool interpretOnly, uint32_t opcode, uint32_t consumed, bool split) {
  if (!interpretOnly) return split ? 2 * sizeof(SvpDecodedInst) : sizeof(SvpDecodedInst);
  // In raw form call_logical is stored with two more records, a call and an endif, of one 4-byte
  // token each.
  const bool callLogical = opcode == kSvpIlCallLogicalZ || opcode == kSvpIlCallLogicalNz;
  return 4 * consumed + (split ? 16 : 0) + (callLogical ? 8 : 0);
}

// A null argument or a program of three tokens or fewer returns before the kind is touched. Later
// failures leave it reset and partly filled.
int svpParseProgram(const SvpParseSetup& setup, SvpKindProgram* kind, const uint32_t* tokens, uint32_t tokenCount) {
  if (!tokens || !kind || !setup.limits) return 1;
  if (tokenCount <= 3) return 2;
  svpResetKindProgram(kind);
  if (SvpBufferReserve(&kind->tokens, size_t(tokenCount) * 4 + 1) != 0) return 3;
  std::memcpy(kind->tokens.data, tokens, size_t(tokenCount) * 4);
  kind->tokens.length = size_t(tokenCount) * 4;
  kind->languageToken = tokens[0];
  kind->versionToken = tokens[1];
  kind->shaderType = (tokens[1] >> 16) & 0xFF;
  const int32_t l3 = setup.limits[kSvpLimitTemps];
  if (l3 < int32_t(kSplitRowFromTop) + 1) return 1;
  // With a limit of 128, indexed temporary 0 maps to row 100 and number 1 to row 101.
  for (uint32_t i = 0; i < kSvpIndexedTemps; ++i) kind->tempMap[i] = {0, 0, uint32_t(l3) - kIndexedRowsFromTop + i};
  Parser p{setup, kind, reinterpret_cast<uint32_t*>(kind->tokens.data), tokenCount,
           (setup.flags & kSvpParseInterpretOnly) != 0, l3, {}, 0};
  return p.Run();
}

}  // namespace orv::svp

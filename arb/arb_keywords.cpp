/*
 * Builds the ARB program vocabulary at compile time and answers two questions about a word: which
 * keyword it is, and where an opcode's base name ends when suffixes follow it. The fixed words and
 * the option names merge into one sorted table, and a hash of row numbers and a mask of name
 * lengths are derived from it, so both follow a change to the rows. A lookup tries the mask, then
 * the hash, then compares the bytes. Suffix stripping has its own table, grouped by first letter,
 * and returns a base length whose text can then be looked up.
 */
#include "arb/arb_keywords.h"

#include <algorithm>

namespace orv::arb {
namespace {

using K = ArbTokenKind;

// An option's value is not its index here: value 3 has no row, so ARB_fog_exp, value 4, sits at
// index 3. Search with FindArbOption instead of indexing. The names also become keywords, so a new
// row changes kArbKeywordCount as well as the array size here and in the header.
constexpr std::array<ArbOptionInfo, 16> kOptionRows = {{
    {ArbOption::kPositionInvariant, "ARB_position_invariant", kAffectsVertex, ArbOptionEffect::kPositionInvariant, 0},
    {ArbOption::kNvVertexProgram2, "NV_vertex_program2", kAffectsBoth, ArbOptionEffect::kExtendedSet, 0},
    {ArbOption::kNvVertexProgram3, "NV_vertex_program3", kAffectsBoth, ArbOptionEffect::kExtendedSet, 0},
    {ArbOption::kFogExp, "ARB_fog_exp", kAffectsFragment, ArbOptionEffect::kFogMode, 2},
    {ArbOption::kFogExp2, "ARB_fog_exp2", kAffectsFragment, ArbOptionEffect::kFogMode, 3},
    {ArbOption::kFogLinear, "ARB_fog_linear", kAffectsFragment, ArbOptionEffect::kFogMode, 1},
    {ArbOption::kPrecisionHintFastest, "ARB_precision_hint_fastest", kAffectsFragment, ArbOptionEffect::kPrecisionHint, 0},
    {ArbOption::kPrecisionHintNicest, "ARB_precision_hint_nicest", kAffectsFragment, ArbOptionEffect::kPrecisionHint, 0},
    {ArbOption::kFragmentProgramShadow, "ARB_fragment_program_shadow", kAffectsFragment, ArbOptionEffect::kShadowTargets, 0},
    {ArbOption::kWexDrawBuffers, "WEX_draw_buffers", kAffectsFragment, ArbOptionEffect::kDrawBuffers, 0},
    {ArbOption::kArbDrawBuffers, "ARB_draw_buffers", kAffectsFragment, ArbOptionEffect::kDrawBuffers, 0},
    {ArbOption::kNvFragmentProgram, "NV_fragment_program", kAffectsBoth, ArbOptionEffect::kExtendedSet, 0},
    {ArbOption::kNvFragmentProgram2, "NV_fragment_program2", kAffectsBoth, ArbOptionEffect::kExtendedSet, 0},
    {ArbOption::kRandomAccessTarget, "ZEV_random_access_target", kAffectsFragment, ArbOptionEffect::kRandomAccess, 0},
    {ArbOption::kOriginUpperLeft, "ARB_fragment_coord_origin_upper_left", kAffectsFragment, ArbOptionEffect::kOriginUpperLeft, 0},
    {ArbOption::kPixelCenterInteger, "ARB_fragment_coord_pixel_center_integer", kAffectsFragment, ArbOptionEffect::kPixelCenterInteger, 0},
}};

// The text is stringised as written, which keeps its case and allows words that are no C++
// identifiers, such as 1D. The cast brings values of several unrelated enums into one field, so a
// value means nothing without its kind.
#define KW(text, kind, value) ArbKeyword{#text, K::kind, static_cast<std::uint16_t>(value)}
// One condition gives three keywords whose values lie 8 apart: EQ is 94, EQ0 is 102 and EQ1 is
// 110. FL1, 101 + 16 = 117, is the last and equals kCondLast.
#define COND(text, value) KW(text, kCondition, kCond##value), KW(text##0, kCondition, kCond##value + kCondSet0), \
    KW(text##1, kCondition, kCond##value + kCondSet1)

// The order of these rows is free, because BuildKeywords sorts them. The kind selects the enum the
// value belongs to: ArbWord for kName, ArbDeclarationKind for kDeclaration, ArbTarget for
// kTextureTarget, ArbOpcode for the instruction kinds. ALIAS, END and OPTION carry 0 because their
// kind already says everything.
constexpr ArbKeyword kFixedRows[] = {
    KW(ambient, kName, kWordAmbient), KW(attenuation, kName, kWordAttenuation), KW(attrib, kName, kWordAttrib),
    KW(back, kName, kWordBack), KW(buffer, kName, kWordBuffer), KW(bumpRotMatrix, kName, kWordBumpRotMatrix),
    KW(clip, kName, kWordClip), KW(color, kName, kWordColor), KW(depth, kName, kWordDepth),
    KW(diffuse, kName, kWordDiffuse), KW(direction, kName, kWordDirection), KW(emission, kName, kWordEmission),
    KW(eye, kName, kWordEye), KW(env, kName, kWordEnv), KW(facing, kName, kWordFacing), KW(fog, kName, kWordFog),
    KW(fogcoord, kName, kWordFogcoord), KW(fragment, kName, kWordFragment), KW(front, kName, kWordFront),
    KW(half, kName, kWordHalf), KW(inverse, kName, kWordInverse), KW(invtrans, kName, kWordInvtrans),
    KW(light, kName, kWordLight), KW(lighting, kName, kWordLighting), KW(lightmodel, kName, kWordLightmodel),
    KW(lightprod, kName, kWordLightprod), KW(local, kName, kWordLocal), KW(material, kName, kWordMaterial),
    KW(matrix, kName, kWordMatrix), KW(matrixindex, kName, kWordMatrixindex), KW(modelview, kName, kWordModelview),
    KW(mvp, kName, kWordMvp), KW(normal, kName, kWordNormal), KW(object, kName, kWordObject),
    KW(offset, kName, kWordOffset), KW(tuln, kName, kWordTuln), KW(tuln_stencil, kName, kWordTulnStencil),
    KW(palette, kName, kWordPalette), KW(params, kName, kWordParams), KW(plane, kName, kWordPlane),
    KW(point, kName, kWordPoint), KW(pointcoord, kName, kWordPointcoord), KW(pointsize, kName, kWordPointsize),
    KW(position, kName, kWordPosition), KW(primcoord, kName, kWordPrimcoord), KW(primary, kName, kWordPrimary),
    KW(program, kName, kWordProgram), KW(projection, kName, kWordProjection), KW(q, kName, kWordQ),
    KW(r, kName, kWordR), KW(range, kName, kWordRange), KW(rescalenormal, kName, kWordRescalenormal),
    KW(result, kName, kWordResult), KW(row, kName, kWordRow), KW(s, kName, kWordS), KW(scale, kName, kWordScale),
    KW(scenecolor, kName, kWordScenecolor), KW(secondary, kName, kWordSecondary),
    KW(shininess, kName, kWordShininess), KW(size, kName, kWordSize), KW(specular, kName, kWordSpecular),
    KW(spot, kName, kWordSpot), KW(state, kName, kWordState), KW(stuffedcoord, kName, kWordStuffedcoord),
    KW(t, kName, kWordT), KW(texcoord, kName, kWordTexcoord), KW(texenv, kName, kWordTexenv),
    KW(texgen, kName, kWordTexgen), KW(texture, kName, kWordTexture), KW(transpose, kName, kWordTranspose),
    KW(uber, kName, kWordUber), KW(vertex, kName, kWordVertex), KW(viewport, kName, kWordViewport),
    KW(weight, kName, kWordWeight),

    KW(ALIAS, kAlias, 0), KW(ARL, kArl, kOpArl), KW(ARR, kArr, kOpArr), KW(ARA, kAra, kOpAra),
    KW(POW, kScalarBinary, kOpPow), KW(BUF, kBuf, kOpBuf), KW(END, kEnd, 0), KW(OPTION, kOption, 0),
    KW(KIL, kKil, kOpKil), KW(SWZ, kSwz, kOpSwz), KW(TXD, kTxd, kOpTxd),

    KW(ADD, kVectorBinary, kOpAdd), KW(AND, kVectorBinary, kOpAnd), KW(DIV, kVectorBinary, kOpDiv),
    KW(DP2, kVectorBinary, kOpDp2), KW(DP3, kVectorBinary, kOpDp3), KW(DP4, kVectorBinary, kOpDp4),
    KW(DPH, kVectorBinary, kOpDph), KW(DST, kVectorBinary, kOpDst), KW(ISHL, kVectorBinary, kOpIshl),
    KW(MAX, kVectorBinary, kOpMax), KW(MIN, kVectorBinary, kOpMin), KW(MUL, kVectorBinary, kOpMul),
    KW(OR, kVectorBinary, kOpOr), KW(RFL, kVectorBinary, kOpRfl), KW(SEQ, kVectorBinary, kOpSeq),
    KW(SFL, kVectorBinary, kOpSfl), KW(SGE, kVectorBinary, kOpSge), KW(SGT, kVectorBinary, kOpSgt),
    KW(SLE, kVectorBinary, kOpSle), KW(SLT, kVectorBinary, kOpSlt), KW(SNE, kVectorBinary, kOpSne),
    KW(STR, kVectorBinary, kOpStr), KW(SUB, kVectorBinary, kOpSub), KW(USHR, kVectorBinary, kOpUshr),
    KW(XOR, kVectorBinary, kOpXor), KW(XPD, kVectorBinary, kOpXpd),

    KW(TEMP, kDeclaration, kDeclTemp), KW(ATTRIB, kDeclaration, kDeclAttrib), KW(PARAM, kDeclaration, kDeclParam),
    KW(OUTPUT, kDeclaration, kDeclOutput), KW(ADDRESS, kDeclaration, kDeclAddress),

    KW(COS, kScalarUnary, kOpCos), KW(EX2, kScalarUnary, kOpEx2), KW(EXP, kScalarUnary, kOpExp),
    KW(LG2, kScalarUnary, kOpLg2), KW(LOG, kScalarUnary, kOpLog), KW(RCP, kScalarUnary, kOpRcp),
    KW(RSQ, kScalarUnary, kOpRsq), KW(SCS, kScalarUnary, kOpScs), KW(SIN, kScalarUnary, kOpSin),
    KW(UP2H, kScalarUnary, kOpUp2h), KW(UP2US, kScalarUnary, kOpUp2us), KW(UP4B, kScalarUnary, kOpUp4b),
    KW(UP4UB, kScalarUnary, kOpUp4ub),

    KW(TEX, kTexture, kOpTex), KW(TMS, kTexture, kOpTms), KW(TXB, kTexture, kOpTxb), KW(TXL, kTexture, kOpTxl),
    KW(TXP, kTexture, kOpTxp), KW(VSTEX, kTexture, kOpVstex),

    KW(CMP, kTernary, kOpCmp), KW(LRP, kTernary, kOpLrp), KW(MAD, kTernary, kOpMad), KW(X2D, kTernary, kOpX2d),
    KW(DP2A, kTernary, kOpDp2a),

    KW(ABS, kVectorUnary, kOpAbs), KW(DDX, kVectorUnary, kOpDdx), KW(DDY, kVectorUnary, kOpDdy),
    KW(FLR, kVectorUnary, kOpFlr), KW(FRC, kVectorUnary, kOpFrc), KW(LIT, kVectorUnary, kOpLit),
    KW(MOV, kVectorUnary, kOpMov), KW(SSG, kVectorUnary, kOpSsg), KW(FTOU, kVectorUnary, kOpFtou),
    KW(PK2H, kVectorUnary, kOpPk2h), KW(PK2US, kVectorUnary, kOpPk2us), KW(PK4B, kVectorUnary, kOpPk4b),
    KW(PK4UB, kVectorUnary, kOpPk4ub), KW(NRM, kVectorUnary, kOpNrm), KW(FTOI, kVectorUnary, kOpFtoi),
    KW(ITOF, kVectorUnary, kOpItof),

    KW(1D, kTextureTarget, kTarget1D), KW(2D, kTextureTarget, kTarget2D), KW(3D, kTextureTarget, kTarget3D),
    KW(CUBE, kTextureTarget, kTargetCube), KW(RECT, kTextureTarget, kTargetRect),
    KW(SHADOW1D, kTextureTarget, kTargetShadow1D), KW(SHADOW2D, kTextureTarget, kTargetShadow2D),
    KW(SHADOWRECT, kTextureTarget, kTargetShadowRect),

    KW(CAL, kFlow, kOpCal), KW(BRA, kFlow, kOpBra), KW(BRK, kFlow, kOpBrk), KW(IF, kFlow, kOpIf),
    KW(ELSE, kFlow, kOpElse), KW(ENDIF, kFlow, kOpEndif), KW(LOOP, kFlow, kOpLoop),
    KW(ENDLOOP, kFlow, kOpEndloop), KW(REP, kFlow, kOpRep), KW(ENDREP, kFlow, kOpEndrep), KW(RET, kFlow, kOpRet),

    KW(POPA, kPushPop, kOpPopa), KW(PUSHA, kPushPop, kOpPusha),

    COND(EQ, Eq), COND(GE, Ge), COND(GT, Gt), COND(LE, Le), COND(LT, Lt), COND(NE, Ne), COND(TR, Tr), COND(FL, Fl),

    KW(SHORT, kPrecision, 0), KW(LONG, kPrecision, 1),

    KW(UAV_LOAD, kBufferAccess, kOpUavLoad), KW(UAV_STORE, kBufferAccess, kOpUavStore),
    KW(UAV_ADD, kBufferAccess, kOpUavAdd), KW(UAV_SUB, kBufferAccess, kOpUavSub),
    KW(UAV_RSUB, kBufferAccess, kOpUavRsub), KW(UAV_AND, kBufferAccess, kOpUavAnd),
    KW(UAV_OR, kBufferAccess, kOpUavOr), KW(UAV_XOR, kBufferAccess, kOpUavXor),
    KW(UAV_MAX, kBufferAccess, kOpUavMax), KW(UAV_MIN, kBufferAccess, kOpUavMin),
    KW(UAV_UMAX, kBufferAccess, kOpUavUmax), KW(UAV_UMIN, kBufferAccess, kOpUavUmin),
    KW(UAV_READ_ADD, kBufferAccess, kOpUavReadAdd), KW(UAV_READ_SUB, kBufferAccess, kOpUavReadSub),
    KW(UAV_READ_RSUB, kBufferAccess, kOpUavReadRsub), KW(UAV_READ_AND, kBufferAccess, kOpUavReadAnd),
    KW(UAV_READ_OR, kBufferAccess, kOpUavReadOr), KW(UAV_READ_XOR, kBufferAccess, kOpUavReadXor),
    KW(UAV_READ_MAX, kBufferAccess, kOpUavReadMax), KW(UAV_READ_MIN, kBufferAccess, kOpUavReadMin),
    KW(UAV_READ_UMAX, kBufferAccess, kOpUavReadUmax), KW(UAV_READ_UMIN, kBufferAccess, kOpUavReadUmin),
    KW(UAV_CMP, kBufferAccess, kOpUavCmp), KW(UAV_READ_XCHG, kBufferAccess, kOpUavReadXchg),
    KW(UAV_READ_CMP_XCHG, kBufferAccess, kOpUavReadCmpXchg),
};

#undef COND
#undef KW

// ArbWord numbers itself from kWordUser = 0, so this pins 74 named words. Adding or removing an
// enumerator fails here, a reminder to change the kName rows with it.
static_assert(kWordWeight == 74);

// The fixed rows and the option names, sorted by their bytes for the binary search.
constexpr std::array<ArbKeyword, kArbKeywordCount> BuildKeywords() {
  // A count that is too small would write past the array, and one too large would leave rows with
  // empty names that sort to the front. The fixed rows must number 228, since 228 + 16 = 244.
  static_assert(std::size(kFixedRows) + kOptionRows.size() == kArbKeywordCount);
  std::array<ArbKeyword, kArbKeywordCount> rows{};
  std::size_t n = 0;
  for (const ArbKeyword& row : kFixedRows) rows[n++] = row;
  // The keyword's value is the option's enum value, so it can be cast back to ArbOption and given
  // to FindArbOption.
  for (const ArbOptionInfo& option : kOptionRows)
    rows[n++] = {option.name, K::kOptionName, static_cast<std::uint16_t>(option.option)};
  // string_view compares bytes as unsigned, so digits come before upper case and upper case before
  // lower case: 1D, ABS, ambient.
  std::sort(rows.begin(), rows.end(), [](const ArbKeyword& a, const ArbKeyword& b) { return a.name < b.name; });
  return rows;
}
// FindArbKeyword returns pointers into this table, and kHash stores positions in it, so the hash
// has to be built from this sorted constant and not from the unsorted rows.
constexpr std::array<ArbKeyword, kArbKeywordCount> kKeywords = BuildKeywords();

// After the sort, two equal names are neighbours, so a strict comparison of each pair is enough to
// find a duplicate anywhere in the table. Without it the hash would reach only one of the two
// rows.
constexpr bool StrictlySorted() {
  for (std::size_t i = 1; i < kKeywords.size(); ++i)
    if (!(kKeywords[i - 1].name < kKeywords[i].name)) return false;
  return true;
}
static_assert(StrictlySorted(), "duplicate keyword");

// An open-addressed hash over the names: one or two comparisons a word.
constexpr std::uint32_t HashName(std::string_view name) {
  // This is 32-bit FNV-1a; the multiplication wraps modulo 2^32 by design. The cast to unsigned
  // char keeps a byte above 0x7f from being sign-extended into the upper bits.
  std::uint32_t h = 2166136261u;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}
// The size must be a power of two, because masking with kHashSlots - 1 stands in for the modulo.
// It must also exceed the keyword count: probing stops at an empty slot, and 244 rows leave 780 of
// them.
constexpr std::size_t kHashSlots = 1024;
constexpr std::array<std::uint16_t, kHashSlots> BuildHash() {
  std::array<std::uint16_t, kHashSlots> slots{};  // row + 1; 0 is empty
  for (std::size_t row = 0; row < kKeywords.size(); ++row) {
    // Linear probing: a taken slot moves the row on to the next, wrapping from 1023 to 0.
    // FindArbKeyword repeats this walk, so the hash, the mask and the step must stay the same in
    // both.
    std::size_t at = HashName(kKeywords[row].name) & (kHashSlots - 1);
    while (slots[at]) at = (at + 1) & (kHashSlots - 1);
    slots[at] = static_cast<std::uint16_t>(row + 1);
  }
  return slots;
}
constexpr std::array<std::uint16_t, kHashSlots> kHash = BuildHash();

// By first byte, bit n set when some keyword of length n starts with it.
constexpr std::array<std::uint64_t, 256> BuildLengthsByFirstByte() {
  std::array<std::uint64_t, 256> masks{};
  // For R the keywords are three or four letters long (RCP, RSQ, RFL, REP, RET, RECT), so its mask
  // is 0x18 and a user name such as R0 is refused without hashing.
  for (const ArbKeyword& row : kKeywords) masks[static_cast<unsigned char>(row.name[0])] |= std::uint64_t{1} << row.name.size();
  return masks;
}
constexpr std::array<std::uint64_t, 256> kLengthsByFirstByte = BuildLengthsByFirstByte();
// The mask builder reads name[0] and shifts by the length, so a name must hold 1 to 63 bytes. The
// longest today is ARB_fragment_coord_pixel_center_integer with 39.
constexpr bool NamesFitTheMasks() {
  for (const ArbKeyword& row : kKeywords)
    if (row.name.empty() || row.name.size() >= 64) return false;
  return true;
}
static_assert(NamesFitTheMasks());


// Opcode suffixes: the first entry whose base name matches decides, so a
// longer name precedes its prefix (DP2A before DP2).
enum SuffixMask : std::uint8_t {
  // The masks are ANDed with the kSuffix flags, so their values depend on how those bits are laid
  // out: 0xfb clears bit 2 alone, 0xf8 clears bits 0 to 2.
  kEvery = 0xff,
  kNoX = 0xfb,
  kConditionAndSaturation = 0xf8,
  kNoC0C1 = 0xcf,
  kNone = 0x00,
};
struct SuffixRow {
  std::string_view base;
  std::uint8_t allowed;
};
// An opcode without a row, such as ARL or POPA, is not stripped at all and is found by the
// whole-word lookup. A kNone row still matches, but then accepts just the bare name.
constexpr SuffixRow kSuffixRows[] = {
    {"ABS", kEvery}, {"ADD", kEvery}, {"BRK", kNone}, {"CAL", kNone}, {"CMP", kConditionAndSaturation},
    {"COS", kNoX}, {"DDX", kNoX}, {"DDY", kNoX}, {"DIV", kNoX}, {"DP2A", kEvery}, {"DP2", kEvery},
    {"DP3", kEvery}, {"DP4", kEvery}, {"DPH", kEvery}, {"DST", kNoX}, {"ELSE", kNone}, {"ENDIF", kNone},
    {"ENDLOOP", kNone}, {"ENDREP", kNone}, {"EX2", kNoX}, {"FLR", kNoC0C1}, {"FRC", kEvery}, {"IF", kNone},
    {"KILL", kNone}, {"LG2", kNoX}, {"LIT", kNoX}, {"LRP", kEvery}, {"MAD", kEvery}, {"MAX", kEvery},
    {"MIN", kEvery}, {"MOV", kEvery}, {"MUL", kEvery}, {"NRM", kNoX}, {"PK2H", kNone}, {"PK2US", kNone},
    {"PK4B", kNone}, {"PK4UB", kNone}, {"POW", kNoX}, {"RCP", kNoX}, {"REP", kNone}, {"RET", kNone},
    {"RFL", kNoX}, {"RSQ", kNoX}, {"SCS", kNoX}, {"SEQ", kEvery}, {"SFL", kEvery}, {"SGE", kEvery},
    {"SGT", kEvery}, {"SIN", kNoX}, {"SLE", kEvery}, {"SLT", kEvery}, {"SNE", kEvery}, {"STR", kEvery},
    {"SUB", kEvery}, {"SWZ", kNoX}, {"TEX", kConditionAndSaturation}, {"TXB", kConditionAndSaturation},
    {"TXD", kConditionAndSaturation}, {"TXL", kConditionAndSaturation}, {"TXP", kConditionAndSaturation},
    {"UP2H", kConditionAndSaturation}, {"UP2US", kConditionAndSaturation}, {"UP4B", kConditionAndSaturation},
    {"UP4UB", kConditionAndSaturation}, {"X2D", kNoX}, {"XPD", kNoX},
};
static_assert(std::size(kSuffixRows) == 66);

// The rows are grouped by first letter; where each letter's group begins.
constexpr std::array<std::uint8_t, 257> BuildSuffixStarts() {
  // There is one entry more than there are byte values, so that the end of a group can be read as
  // starts[first + 1] even for byte 255.
  std::array<std::uint8_t, 257> starts{};
  std::size_t row = 0;
  for (unsigned b = 0; b <= 256; ++b) {
    while (row < std::size(kSuffixRows) && static_cast<unsigned char>(kSuffixRows[row].base[0]) < b) ++row;
    // Each entry is the first row whose letter is not below b. C is byte 67: starts[67] is 3 and
    // starts[68] is 6, so CAL, CMP and COS are scanned. A byte without rows gets two equal bounds
    // and an empty scan.
    starts[b] = static_cast<std::uint8_t>(row);
  }
  return starts;
}
constexpr std::array<std::uint8_t, 257> kSuffixStarts = BuildSuffixStarts();
// The start builder moves forward only, so a row out of letter order would fall outside its group
// and not be found. Within a group the order matters just for names that are prefixes of others.
constexpr bool GroupedByFirstLetter() {
  for (std::size_t i = 1; i < std::size(kSuffixRows); ++i)
    if (kSuffixRows[i - 1].base[0] > kSuffixRows[i].base[0]) return false;
  return true;
}
static_assert(GroupedByFirstLetter());

struct SuffixLetter {
  char letter;
  std::uint8_t flag;
};
constexpr SuffixLetter kPrecisionLetters[] = {{'H', kSuffixH}, {'R', kSuffixR}, {'X', kSuffixX}};
// Tested as a whole before a C is considered, so a row that allows no condition flag leaves the C
// in place and the word fails the final end test.
constexpr std::uint8_t kConditionFlags = kSuffixC | kSuffixC0 | kSuffixC1;

// Looks at the program text, not the word, since the character after the word is what matters; the
// end of the text counts as an end too. A semicolon is not in the list, so the word in "ENDIF;" is
// not stripped and goes to the whole-word lookup.
bool EndsOpcode(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const char c = text[at];
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#';
}

}  // namespace

// A copy with external linkage of the constexpr rows, which this file needs at compile time. It is
// constant-initialised, so other static initialisers may read it.
const std::array<ArbOptionInfo, 16> kArbOptions = kOptionRows;

// Returns null for a value without a row, such as 3; otherwise the pointer refers to static data
// and needs no release.
const ArbOptionInfo* FindArbOption(ArbOption option) {
  for (const ArbOptionInfo& info : kArbOptions)
    if (info.option == option) return &info;
  return nullptr;
}

// The copied row still views the table's string literal, not the caller's text, so it outlives
// that text.
std::optional<ArbKeyword> LookupArbKeyword(std::string_view text) {
  const ArbKeyword* row = FindArbKeyword(text);
  if (!row) return std::nullopt;
  return *row;
}

// The length limit also keeps the shift below 64, where it would be undefined, and the empty check
// must come before text[0] is read.
const ArbKeyword* FindArbKeyword(std::string_view text) {
  // Most words are user names: refuse those whose first byte and length no
  // keyword has before hashing them.
  if (text.empty() || text.size() >= 64 ||
      !(kLengthsByFirstByte[static_cast<unsigned char>(text[0])] >> text.size() & 1))
    return nullptr;
  // Starts at the word's home slot and ends at the first empty one, which proves the name absent
  // because rows are never removed.
  for (std::size_t at = HashName(text) & (kHashSlots - 1); kHash[at]; at = (at + 1) & (kHashSlots - 1)) {
    const ArbKeyword& row = kKeywords[kHash[at] - 1];
    if (ArbSameBytes(row.name, text)) return &row;
  }
  return nullptr;
}

// A precision letter comes first, then a condition, then saturation: MULH_SAT gives length 3 with
// kSuffixH and kSuffixSat. Without a precision letter flags is only ORed into, so the caller must
// pass it as zero. It may also be changed when 0 is returned: ADDRESS matches ADD and R, then
// fails at the E.
std::size_t StripArbOpcodeSuffix(std::string_view text, std::size_t tokenLength, std::uint8_t& flags) {
  const std::string_view token = text.substr(0, tokenLength);
  const SuffixRow* row = nullptr;
  if (token.empty()) return 0;
  const unsigned first = static_cast<unsigned char>(token[0]);
  for (unsigned i = kSuffixStarts[first]; i < kSuffixStarts[first + 1]; ++i)
    if (token.size() >= kSuffixRows[i].base.size() &&
        ArbSameBytes(token.substr(0, kSuffixRows[i].base.size()), kSuffixRows[i].base)) {
      row = &kSuffixRows[i];
      break;
    }
  if (!row) return 0;
  // Reading past the word gives a zero byte that matches no suffix letter, so i moves only over
  // characters present and the substr below stays in range.
  auto at = [&](std::size_t i) { return i < token.size() ? token[i] : '\0'; };
  std::size_t i = row->base.size();
  for (const SuffixLetter& s : kPrecisionLetters)
    if (at(i) == s.letter) {
      // A barred letter refuses the word at once, before flags is touched.
      if (!(row->allowed & s.flag)) return 0;
      flags = s.flag;
      ++i;
      break;
    }
  if (at(i) == 'C' && (row->allowed & kConditionFlags)) {
    // The digit is tested first because C is a prefix of C0 and C1: DP3C1 would otherwise stop
    // with a stray 1.
    if (at(i + 1) == '0') {
      flags |= kSuffixC0;
      i += 2;
    } else if (at(i + 1) == '1') {
      flags |= kSuffixC1;
      i += 2;
    } else {
      flags |= kSuffixC;
      i += 1;
    }
  }
  const std::string_view rest = token.substr(i);
  if (rest.starts_with("_SAT") && (row->allowed & kSuffixSat)) {
    flags |= kSuffixSat;
    return row->base.size();
  }
  if (rest.starts_with("_SSAT") && (row->allowed & kSuffixSsat)) {
    flags |= kSuffixSsat;
    return row->base.size();
  }
  // With no saturation suffix, the name must end right here; any leftover character makes the word
  // one to look up whole.
  return EndsOpcode(text, i) ? row->base.size() : 0;
}

}  // namespace orv::arb

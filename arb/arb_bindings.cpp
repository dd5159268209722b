/*
 * Parses the binding expressions of ARB vertex and fragment programs, such as state, program
 * parameters, constants, attributes and results, plus a few operand pieces like texture units and
 * relative offsets. The public functions near the end build a short-lived Rules object over the
 * context's scanner and the caller's sink. Its rules match words against tables or switches
 * filtered by shader stage, consume what they recognise and pass finished values to the sink, one
 * per matrix row or parameter in a range. Errors go to the scanner. A rule may still bind a value
 * with index 0 after an error, so the scanner's failed state, not the sink, tells whether parsing
 * worked.
 */
#include "arb/arb_bindings.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <span>

namespace orv::arb {
namespace {

using K = ArbTokenKind;

constexpr std::uint32_t kBufferUnits = 16;
constexpr std::uint32_t kMatrixRows = 4;
// Applies to fragment programs; Matrix gives vertex programs a limit of 1, so there
// state.matrix.modelview[0] is the highest index accepted.
constexpr std::uint32_t kModelviewMatricesFragment = 32;
constexpr std::uint32_t kProgramMatrices = 32;
// A relatively addressed vertex.texcoord follows the eight conventional
// attributes in the attribute array.
constexpr std::uint32_t kTexcoordAttributeBase = 8;

// One bit per stage, so a table row can name either or both, and InStage is a single AND.
enum StageMask : std::uint8_t { kVertexOnly = 1, kFragmentOnly = 2, kBothStages = 3 };
bool InStage(std::uint8_t mask, ArbStage stage) {
  return mask & (stage == ArbStage::kVertex ? kVertexOnly : kFragmentOnly);
}

// A word and what it selects (a code, an index or a variant).
struct WordRow {
  ArbWord word;
  std::uint32_t value;
  std::uint8_t stages = kBothStages;
};

// Holds nothing but references, so the context and the sink must outlive it. What lasts beyond one
// call is kept elsewhere: the token position in the scanner, usage flags and constants in the
// context, and bindings in the sink.
class Rules {
 public:
  Rules(ArbBindingContext& ctx, ArbBindingSink& sink) : ctx_(ctx), s_(ctx.scanner), sink_(sink) {}

  void State(bool several);
  void ProgramParameter(bool several);
  void Constant();
  void VertexAttrib();
  void FragmentAttrib();
  void VertexResult();
  void FragmentResult();

 private:
  bool IsWord() const { return s_.Kind() == K::kName; }
  // Yields kWordUser for numbers and punctuation, so comparing against a keyword needs no separate
  // check of the token kind.
  ArbWord Word() const { return IsWord() ? static_cast<ArbWord>(s_.Token().value) : kWordUser; }
  bool At(K kind) const { return s_.Kind() == kind; }
  void Next() { s_.NextToken(); }
  void Fail(std::string_view message) { s_.Fail(message); }
  void Expect(K kind) { s_.Expect(kind); }
  // The row of the current word in `rows` for this stage, or null.
  const WordRow* Find(std::span<const WordRow> rows) const;
  // Reads the current word when `rows` has it, else reports `message`.
  bool Select(std::span<const WordRow> rows, std::string_view message, std::uint32_t& value);
  std::uint32_t Limit(ResourceLimits::Word word) const;
  // The meaning of the two indices depends on the code. A matrix row uses them for matrix number
  // and variant, a light product for light and side, a texgen plane for coordinate set and
  // coordinate.
  ArbBindingValue Param(ArbBindingCode code, std::uint32_t index = 0, std::uint32_t subIndex = 0) const {
    ArbBindingValue v;
    v.kind = ArbBindingKind::kParam;
    v.code = code;
    v.index = index;
    v.subIndex = subIndex;
    return v;
  }
  void Bind(const ArbBindingValue& value) { sink_.Bind(value); }
  // The family's first word and its "."; the value starts as `kind`.
  bool Begin(ArbWord word, std::string_view message, ArbBindingKind kind, ArbBindingValue& v) {
    if (Word() != word) {
      Fail(message);
      return false;
    }
    Next();
    Expect(K::kDot);
    v.kind = kind;
    // Outputs share this one code; which output is meant goes into v.result.
    if (kind == ArbBindingKind::kOutput) v.code = kCodeResult;
    return true;
  }

  // "[" n "]" with n below `limit`.
  std::uint32_t BracketedNumber(std::uint32_t limit, std::string_view message);
  // Without brackets the index is 0, so state.texenv.color and state.texenv[0].color bind the same
  // value.
  std::uint32_t OptionalBracketedNumber(std::uint32_t limit, std::string_view message) {
    return At(K::kLeftBracket) ? BracketedNumber(limit, message) : 0;
  }
  // The inside of "[...]" of texture coordinates: an integer below `limit`
  // or, where `relative` may be set and the extended set is on, `A.x [+ k]`.
  std::uint32_t CoordinateIndex(std::uint32_t limit, ArbBindingValue* relative, std::string_view message);
  std::uint32_t OptionalCoordinateIndex(std::uint32_t limit, ArbBindingValue* relative) {
    if (!At(K::kLeftBracket)) return 0;
    Next();
    const std::uint32_t n = CoordinateIndex(limit, relative, "invalid texture coordinate");
    Expect(K::kRightBracket);
    return n;
  }
  void AddressIndex(ArbBindingValue& value, std::uint32_t limit, std::string_view message);
  // `.primary` 0 / `.secondary` 1; another word leaves the scanner on the ".".
  std::uint32_t ColorType();
  std::uint32_t ColorResultIndex();
  bool SignedNumber(float& value);

  void Fog();
  void Light();
  void LightModel();
  void LightProduct();
  void Material();
  void Point();
  void ClipPlane();
  void Texgen();
  void Depth();
  void Texenv();
  void Matrix(bool several);
  void Tuln();
  std::uint32_t FrontOrBack();

  ArbBindingContext& ctx_;
  ArbScanner& s_;
  ArbBindingSink& sink_;
};

// A row for the other stage is passed over as if it were not in the table, so a word used in the
// wrong stage gets the same error as an unknown one.
const WordRow* Rules::Find(std::span<const WordRow> rows) const {
  if (!IsWord()) return nullptr;
  for (const WordRow& r : rows)
    if (r.word == Word() && InStage(r.stages, ctx_.Stage())) return &r;
  return nullptr;
}

// On failure the word stays unread and value keeps what it held, so callers must test the result
// before using it.
bool Rules::Select(std::span<const WordRow> rows, std::string_view message, std::uint32_t& value) {
  const WordRow* row = Find(rows);
  if (!row) {
    Fail(message);
    return false;
  }
  value = row->value;
  Next();
  return true;
}

// With no limit table, or a negative entry, the limit is 0. Callers accept numbers below the
// limit, so every index is then rejected.
std::uint32_t Rules::Limit(ResourceLimits::Word word) const {
  if (!ctx_.input.limits) return 0;
  const std::int32_t v = ctx_.input.limits->words[word];
  return v < 0 ? 0 : static_cast<std::uint32_t>(v);
}

// With limit 8 the numbers 0 to 7 are accepted. A bad number is reported but not consumed, and 0
// is returned, so callers get an index in the usual range even after an error.
std::uint32_t Rules::BracketedNumber(std::uint32_t limit, std::string_view message) {
  Expect(K::kLeftBracket);
  std::uint32_t n = 0;
  if (At(K::kInteger) && s_.Token().value < limit) {
    n = s_.Token().value;
    Next();
  } else {
    Fail(message);
  }
  Expect(K::kRightBracket);
  return n;
}

// Parses the address part of a relative index, from the variable name up to but not including the
// closing bracket. The name is looked up before Next, while its text is still the current token.
// The early returns leave value unchanged.
void Rules::AddressIndex(ArbBindingValue& value, std::uint32_t limit, std::string_view message) {
  const ArbAddressVariable a = ctx_.tables.LookupAddress(s_.TokenText());
  if (a.found == ArbAddressLookup::kUndefined) return Fail("undefined variable");
  if (a.found != ArbAddressLookup::kAddress)
    return Fail("invalid destination register type.  Expected address register.");
  Next();
  Expect(K::kDot);
  if (!IsWord() || s_.TokenText().empty() || s_.TokenText().front() != 'x') return Fail(message);
  Next();
  // Minus is not allowed here: A.x + 3 gives offset 3, while in A.x - 3 the minus stays unread and
  // meets the caller's check for the closing bracket.
  const ArbRelativeOffset k = ParseRelativeOffset(ctx_, limit, false, message);
  value.relative = true;
  value.address = a.variable;
  value.offset = k.magnitude;
}

// With limit 8, 3 returns 3, and A.x + 2 returns 2 while filling in relative. The return value is
// then just the constant part, so callers must look at the relative flag to tell the two apart. An
// integer at or above the limit falls through to the error, since it is not a word.
std::uint32_t Rules::CoordinateIndex(std::uint32_t limit, ArbBindingValue* relative, std::string_view message) {
  if (At(K::kInteger) && s_.Token().value < limit) {
    const std::uint32_t n = s_.Token().value;
    Next();
    return n;
  }
  // Texture matrices, texgen and clip distances have no relative form.
  if (relative && IsWord() && s_.Options().extended) {
    AddressIndex(*relative, limit, message);
    return relative->offset;
  }
  Fail(message);
  return 0;
}

std::uint32_t Rules::ColorType() {
  if (!At(K::kDot)) return 0;
  // Saved while still on the dot, because only the word after it shows whether the dot belongs to
  // the binding. In vertex.color.xyz it does not.
  const ArbScanner::Mark dot = s_.Save();
  Next();
  if (!IsWord()) {
    Fail("invalid color type");
    return 0;
  }
  if (Word() == kWordSecondary || Word() == kWordPrimary) {
    const std::uint32_t secondary = Word() == kWordSecondary;
    Next();
    return secondary;
  }
  s_.Restore(dot);  // a swizzle or write mask: the caller reads it from the "."
  return 0;
}

// Reads up to two optional suffixes, side and type. A missing side means front and a missing type
// means primary, so a plain result.color is the front primary colour.
std::uint32_t Rules::ColorResultIndex() {
  if (!At(K::kDot)) return kResultColorFrontPrimary;
  ArbScanner::Mark dot = s_.Save();
  Next();
  if (!IsWord()) {
    Fail("bad result color binding.");
    return kResultColorFrontPrimary;
  }
  std::uint32_t base = 0;
  switch (Word()) {
    case kWordPrimary: Next(); return kResultColorFrontPrimary;
    case kWordSecondary: Next(); return kResultColorFrontSecondary;
    // base holds the secondary colour of the side, and base - 1 is used as its primary. This needs
    // the primary constant directly before the secondary one for both sides: back.primary gives
    // kResultColorBackSecondary - 1.
    case kWordFront: base = kResultColorFrontSecondary; break;
    case kWordBack: base = kResultColorBackSecondary; break;
    default: s_.Restore(dot); return kResultColorFrontPrimary;
  }
  Next();
  if (!At(K::kDot)) return base - 1;
  // A new mark, taken after the side, so restoring it gives back the write mask in
  // result.color.back.xyz but keeps "back" consumed.
  dot = s_.Save();
  Next();
  if (!IsWord()) {
    Fail("invalid result color type");
    return base - 1;
  }
  switch (Word()) {
    case kWordPrimary: Next(); return base - 1;
    case kWordSecondary: Next(); return base;
    default: s_.Restore(dot); return base - 1;
  }
}

// An optional sign and a number, as a float (beyond float range: infinity).
bool Rules::SignedNumber(float& value) {
  bool negative = false;
  if (At(K::kPlus) || At(K::kMinus)) {
    negative = At(K::kMinus);
    Next();
  }
  if (!At(K::kInteger) && !At(K::kFloat)) {
    Fail("invalid constant");
    return false;
  }
  // The sign was read as a separate token and is applied after the range test, so one upper bound
  // serves both directions: -1e60 first becomes infinity and then negative infinity.
  double v = s_.Token().number;
  if (v > FLT_MAX) v = HUGE_VAL;  // converting a finite double beyond float range is undefined
  value = static_cast<float>(negative ? -v : v);
  Next();
  return true;
}

// ---------------------------------------------------------------- state.*

std::uint32_t Rules::FrontOrBack() {
  // Returns 1 for back and 0 for front. When neither word is there, nothing is consumed and the
  // side is front, so material.diffuse equals material.front.diffuse.
  if (Word() != kWordFront && Word() != kWordBack) return 0;
  const std::uint32_t back = Word() == kWordBack;
  Next();
  Expect(K::kDot);
  return back;
}

void Rules::Fog() {
  static constexpr WordRow kRows[] = {{kWordColor, kCodeFogColor}, {kWordParams, kCodeFogParams}};
  Expect(K::kDot);
  std::uint32_t code = 0;
  if (Select(kRows, "invalid fog property", code)) Bind(Param(static_cast<ArbBindingCode>(code)));
}

// The table covers properties of a single word. The spot direction takes two words and is handled
// before it: state.light[2].spot.direction binds kCodeLightSpotDirection with index 2.
void Rules::Light() {
  static constexpr WordRow kRows[] = {
      {kWordAmbient, kCodeLightAmbient},         {kWordDiffuse, kCodeLightDiffuse},
      {kWordSpecular, kCodeLightSpecular},       {kWordPosition, kCodeLightPosition},
      {kWordAttenuation, kCodeLightAttenuation}, {kWordHalf, kCodeLightHalf},
  };
  const std::uint32_t n = BracketedNumber(ctx_.input.gl.lights, "invalid light number");
  Expect(K::kDot);
  if (Word() == kWordSpot) {
    Next();
    Expect(K::kDot);
    if (Word() != kWordDirection) return Fail("invalid spot light property");
    Next();
    return Bind(Param(kCodeLightSpotDirection, n));
  }
  std::uint32_t code = 0;
  if (Select(kRows, "invalid light property", code)) Bind(Param(static_cast<ArbBindingCode>(code), n));
}

void Rules::LightModel() {
  Expect(K::kDot);
  // The ambient colour has no side, so it is tested before FrontOrBack; front.ambient is therefore
  // rejected. The scene colour below carries its side in index.
  if (Word() == kWordAmbient) {
    Next();
    return Bind(Param(kCodeLightModelAmbient));
  }
  const std::uint32_t back = FrontOrBack();
  if (Word() != kWordScenecolor) return Fail("invalid light model property");
  Next();
  Bind(Param(kCodeLightModelSceneColor, back));
}

void Rules::LightProduct() {
  static constexpr WordRow kRows[] = {
      {kWordAmbient, kCodeLightProdAmbient}, {kWordDiffuse, kCodeLightProdDiffuse},
      {kWordSpecular, kCodeLightProdSpecular}};
  const std::uint32_t n = BracketedNumber(ctx_.input.gl.lights, "invalid light number");
  Expect(K::kDot);
  const std::uint32_t back = FrontOrBack();
  std::uint32_t code = 0;
  if (Select(kRows, "invalid light product property", code)) Bind(Param(static_cast<ArbBindingCode>(code), n, back));
}

void Rules::Material() {
  static constexpr WordRow kRows[] = {
      {kWordAmbient, kCodeMaterialAmbient},   {kWordDiffuse, kCodeMaterialDiffuse},
      {kWordSpecular, kCodeMaterialSpecular}, {kWordEmission, kCodeMaterialEmission},
      {kWordShininess, kCodeMaterialShininess}};
  Expect(K::kDot);
  const std::uint32_t back = FrontOrBack();
  std::uint32_t code = 0;
  if (Select(kRows, "invalid material property", code)) Bind(Param(static_cast<ArbBindingCode>(code), back));
}

void Rules::Point() {
  static constexpr WordRow kRows[] = {{kWordSize, kCodePointSize}, {kWordAttenuation, kCodePointAttenuation}};
  Expect(K::kDot);
  std::uint32_t code = 0;
  if (Select(kRows, "invalid point state:  expected 'size' or 'attenuation'", code))
    Bind(Param(static_cast<ArbBindingCode>(code)));
}

void Rules::ClipPlane() {
  const std::uint32_t n = BracketedNumber(ctx_.input.gl.clipPlanes, "invalid clip plane");
  Expect(K::kDot);
  if (Word() != kWordPlane) return Fail("unexpected clip plane property");
  Next();
  Bind(Param(kCodeClipPlane, n));
}

// The coordinate set may be left out and then is 0; a relative index is refused by passing null.
// state.texgen[1].eye.r binds kCodeTexgenEye with index 1 and subIndex 2.
void Rules::Texgen() {
  static constexpr WordRow kTypes[] = {{kWordEye, kCodeTexgenEye}, {kWordObject, kCodeTexgenObject}};
  static constexpr WordRow kCoordinates[] = {{kWordS, 0}, {kWordT, 1}, {kWordR, 2}, {kWordQ, 3}};
  const std::uint32_t n = OptionalCoordinateIndex(ctx_.input.gl.coordinateSets, nullptr);
  Expect(K::kDot);
  std::uint32_t code = 0;
  if (!Select(kTypes, "invalid texgen type:  expected 'eye' or 'object'", code)) return;
  Expect(K::kDot);
  std::uint32_t c = 0;
  // Something that is not a name gets its own message, which differs from the one below in
  // spacing, so this test cannot simply be left to Select.
  if (!IsWord()) return Fail("invalid texcoord type:  expected 's', 't', 'r', or 'q'");
  if (Select(kCoordinates, "invalid texcoord type:  expected 's', 't', 'r',or 'q'", c))
    Bind(Param(static_cast<ArbBindingCode>(code), n, c));
}

void Rules::Depth() {
  Expect(K::kDot);
  if (Word() != kWordRange) return Fail("invalid depth property");
  Next();
  Bind(Param(kCodeDepthRange));
}

void Rules::Texenv() {
  const std::uint32_t n = OptionalBracketedNumber(ctx_.input.gl.imageUnits, "invalid legacy texture unit");
  Expect(K::kDot);
  if (Word() != kWordColor) return Fail("invalid texenv property");
  Next();
  Bind(Param(kCodeTexenvColor, n));
}

// Reads a matrix name, an optional or required number, an optional variant and a row selector,
// then binds one parameter per row. With several set, state.matrix.mvp.inverse.row[1..2] binds
// kCodeMatrixMvp + 1 and + 2, both with kMatrixInverse as subIndex.
void Rules::Matrix(bool several) {
  static constexpr WordRow kVariants[] = {
      {kWordInverse, kMatrixInverse}, {kWordTranspose, kMatrixTranspose}, {kWordInvtrans, kMatrixInvtrans}};
  Expect(K::kDot);
  ArbBindingCode code = kCodeNone;
  std::uint32_t index = 0;
  const bool vertex = ctx_.Stage() == ArbStage::kVertex;
  switch (Word()) {
    case kWordModelview:
      Next();
      code = kCodeMatrixModelview;
      index = OptionalBracketedNumber(vertex ? 1 : kModelviewMatricesFragment, "invalid modelview matrix number");
      break;
    case kWordProjection: Next(); code = kCodeMatrixProjection; break;
    case kWordMvp: Next(); code = kCodeMatrixMvp; break;
    case kWordTexture:
      Next();
      code = kCodeMatrixTexture;
      index = OptionalCoordinateIndex(ctx_.input.gl.coordinateSets, nullptr);
      break;
    case kWordPalette:
      // No palette matrix exists to bind.
      if (vertex) return Fail("invalid matrix property");
      Next();
      return Fail("invalid palette matrix number");
    case kWordProgram:
      Next();
      code = kCodeMatrixProgram;
      // The number is required here, unlike for modelview and texture matrices, where leaving it
      // out means 0.
      index = BracketedNumber(kProgramMatrices, "invalid program matrix number");
      break;
    default:
      return Fail("invalid matrix property");
  }
  std::uint32_t variant = kMatrixPlain;
  // True while a dot has been consumed with nothing read after it, which means a row selector must
  // follow. After .transpose with no further dot it is false again, and after .row it stays true
  // because row is not a variant.
  bool dot = false;
  if (At(K::kDot)) {
    Next();
    dot = true;
    if (!IsWord()) return Fail("invalid matrix modifier");
    if (const WordRow* row = Find(kVariants)) {
      variant = row->value;
      Next();
      dot = At(K::kDot);
      if (dot) Next();
    }
  }
  std::uint32_t first = 0, last = kMatrixRows - 1;
  if (dot) {
    if (Word() != kWordRow) return Fail("invalid matrix row selector");
    Next();
    Expect(K::kLeftBracket);
    auto row = [&]() -> std::uint32_t {
      if (!At(K::kInteger) || s_.Token().value >= kMatrixRows) {
        Fail("invalid matrix row number");
        return 0;
      }
      const std::uint32_t r = s_.Token().value;
      Next();
      return r;
    };
    // Both ends are inclusive and may be equal, so row[2..2] binds one row. When several is not
    // set, the ".." is left unread and runs into the check for the closing bracket.
    first = last = row();
    if (several && At(K::kDotDot)) {
      Next();
      last = row();
      if (last < first) return Fail("invalid matrix row range");
    }
    Expect(K::kRightBracket);
  } else if (!several) {
    // A whole matrix is four vectors, so where a single binding is wanted a row has to be named.
    return Fail("missing matrix row selector");
  }
  // The row is added to the matrix code, so the four row codes of each matrix must be consecutive.
  // Without a selector the loop binds rows 0 to 3 in order.
  for (std::uint32_t r = first; r <= last; ++r) Bind(Param(static_cast<ArbBindingCode>(code + r), index, variant));
}

// Internal state, one path per row: first word, an index, up to two more words.
struct TulnRow {
  ArbWord first;
  // Tells which limit applies to the bracketed number after the first word: kLight the number of
  // lights, kUnit the number of image units. With kNone no bracket is read.
  enum Index : std::uint8_t { kNone, kLight, kUnit } index;
  // kWordUser in this field or the next marks the end of the path.
  ArbWord second;
  ArbWord third;
  ArbBindingCode code;
  std::uint8_t stages;
};
// Rows with the same first word must agree on the index kind and on whether a second word follows,
// because Tuln takes both from the first usable row. Rows with the same first and second word must
// likewise agree on whether a third follows.
constexpr TulnRow kTulnRows[] = {
    {kWordAttrib, TulnRow::kNone, kWordColor, kWordUser, kCodeTulnAttribColor, kBothStages},
    {kWordFog, TulnRow::kNone, kWordUser, kWordUser, kCodeTulnFog, kBothStages},
    {kWordLight, TulnRow::kLight, kWordDirection, kWordUser, kCodeTulnLightDirection, kBothStages},
    {kWordLight, TulnRow::kLight, kWordSpot, kWordDirection, kCodeTulnLightSpotDirection, kVertexOnly},
    {kWordLight, TulnRow::kLight, kWordModelview, kWordDirection, kCodeTulnLightModelviewDirection, kVertexOnly},
    {kWordLight, TulnRow::kLight, kWordModelview, kWordHalf, kCodeTulnLightModelviewHalf, kVertexOnly},
    {kWordNormal, TulnRow::kNone, kWordScale, kWordUser, kCodeTulnNormalScale, kBothStages},
    {kWordUber, TulnRow::kNone, kWordLighting, kWordUser, kCodeTulnUberLighting, kVertexOnly},
    {kWordUber, TulnRow::kNone, kWordRescalenormal, kWordUser, kCodeTulnUberRescaleNormal, kVertexOnly},
    {kWordUber, TulnRow::kNone, kWordTexgen, kWordUser, kCodeTulnUberTexgen, kVertexOnly},
    {kWordPosition, TulnRow::kNone, kWordScale, kWordUser, kCodeTulnPositionScale, kFragmentOnly},
    {kWordPosition, TulnRow::kNone, kWordOffset, kWordUser, kCodeTulnPositionOffset, kFragmentOnly},
    {kWordTexenv, TulnRow::kUnit, kWordScale, kWordUser, kCodeTulnTexenvScale, kFragmentOnly},
    {kWordTexenv, TulnRow::kUnit, kWordBumpRotMatrix, kWordUser, kCodeTulnTexenvBumpRotMatrix, kFragmentOnly},
    {kWordViewport, TulnRow::kNone, kWordUser, kWordUser, kCodeTulnViewport, kFragmentOnly},
};
// Messages for errors after the first word. Fog and viewport have no entry because their paths end
// with that word.
struct TulnMessage {
  ArbWord first;
  std::string_view message;
};
constexpr TulnMessage kTulnMessages[] = {
    {kWordAttrib, "invalid tuln attrib property"}, {kWordLight, "invalid tuln light property"},
    {kWordNormal, "invalid tuln normal property"}, {kWordUber, "invalid tuln uber property"},
    {kWordPosition, "invalid tuln position property"}, {kWordTexenv, "invalid tuln texenv property"},
};

// Follows the table word by word. For light[1].modelview.half in a vertex program, the first light
// row supplies the index kind, the second word finds the modelview row ending in direction, and
// the lookup with the third word replaces it by the one ending in half, bound with index 1.
void Rules::Tuln() {
  Expect(K::kDot);
  if (!IsWord()) return Fail("invalid tuln property");
  const ArbWord first = Word();
  auto usable = [&](const TulnRow& r) { return r.first == first && InStage(r.stages, ctx_.Stage()); };
  // The first row usable in this stage. If there is none, the word is rejected before it is
  // consumed, so a viewport path in a vertex program fails here.
  const TulnRow* head = nullptr;
  for (const TulnRow& r : kTulnRows)
    if (usable(r)) {
      head = &r;
      break;
    }
  if (!head) return Fail("invalid tuln property");
  std::string_view message = "invalid tuln property";
  for (const TulnMessage& m : kTulnMessages)
    if (m.first == first) message = m.message;
  Next();
  std::uint32_t index = 0;
  if (head->index == TulnRow::kLight) index = BracketedNumber(ctx_.input.gl.lights, "invalid light number");
  if (head->index == TulnRow::kUnit) index = BracketedNumber(ctx_.input.gl.imageUnits, "invalid legacy texture unit");
  if (head->second == kWordUser) return Bind(Param(head->code, index));
  // Then one or two more words; the rows say which paths exist.
  auto find = [&](ArbWord second, const ArbWord* third) -> const TulnRow* {
    for (const TulnRow& r : kTulnRows)
      if (usable(r) && r.second == second && (!third || r.third == *third)) return &r;
    return nullptr;
  };
  Expect(K::kDot);
  // A name that is no keyword has the value kWordUser, the same value the table uses for "no
  // word", so it is ruled out before the lookup.
  const TulnRow* row = IsWord() && Word() != kWordUser ? find(Word(), nullptr) : nullptr;
  if (!row) return Fail(message);
  Next();
  if (row->third != kWordUser) {
    Expect(K::kDot);
    const ArbWord third = Word();
    // Searches again from the start with both words, since the row found by the second word alone
    // may end in a different third word.
    row = IsWord() && third != kWordUser ? find(row->second, &third) : nullptr;
    if (!row) return Fail(message);
    Next();
  }
  Bind(Param(row->code, index));
}

// Consumes "state" without looking at it, so the caller must already have recognised it. The
// handlers in the table start just after the word that selected them.
void Rules::State(bool several) {
  using Handler = void (Rules::*)();
  struct Row {
    ArbWord word;
    std::uint8_t stages;
    Handler handler;
  };
  static constexpr Row kRows[] = {
      {kWordClip, kVertexOnly, &Rules::ClipPlane},    {kWordFog, kBothStages, &Rules::Fog},
      {kWordLight, kBothStages, &Rules::Light},       {kWordLightmodel, kBothStages, &Rules::LightModel},
      {kWordLightprod, kBothStages, &Rules::LightProduct}, {kWordMaterial, kBothStages, &Rules::Material},
      {kWordPoint, kVertexOnly, &Rules::Point},       {kWordTexgen, kVertexOnly, &Rules::Texgen},
      {kWordDepth, kFragmentOnly, &Rules::Depth},     {kWordTexenv, kFragmentOnly, &Rules::Texenv},
      {kWordTuln, kBothStages, &Rules::Tuln},
  };
  Next();  // "state"
  Expect(K::kDot);
  if (!IsWord()) return Fail("invalid state binding");
  // Kept out of the table because it needs the several flag, which the common handler signature
  // does not carry.
  if (Word() == kWordMatrix) {
    Next();
    return Matrix(several);
  }
  for (const Row& r : kRows) {
    if (r.word != Word() || !InStage(r.stages, ctx_.Stage())) continue;
    // With internal bindings switched off, the word falls through to the same error as an unknown
    // one.
    if (r.word == kWordTuln && !ctx_.input.switches.internalBindings) break;
    Next();
    return (this->*r.handler)();
  }
  Fail("invalid state binding");
}

// ---------------------------------------------------------------- program.*

void Rules::ProgramParameter(bool several) {
  Next();  // "program"
  Expect(K::kDot);
  ArbBindingCode code = kCodeNone;
  std::uint32_t limit = 0;
  std::string_view message;
  if (Word() == kWordEnv) {
    code = kCodeProgramEnv;
    // The two parameter kinds have separate limits from the resource table; if the table is absent
    // the limit is 0 and all numbers are refused.
    limit = Limit(ResourceLimits::kWordEnvironmentParameters);
    message = "invalid program environment parameter number";
  } else if (Word() == kWordLocal) {
    code = kCodeProgramLocal;
    limit = Limit(ResourceLimits::kWordLocalParameters);
    message = "invalid program local parameter number";
  } else {
    return Fail("invalid program parameter type");
  }
  Next();
  Expect(K::kLeftBracket);
  // Both ends of a range pass through this check, so last stays below the limit and the n <= last
  // loop further down cannot wrap around.
  auto number = [&]() -> std::uint32_t {
    if (!At(K::kInteger) || s_.Token().value >= limit) {
      Fail(message);
      return 0;
    }
    const std::uint32_t n = s_.Token().value;
    Next();
    return n;
  };
  const std::uint32_t first = number();
  std::uint32_t last = first;
  // The range is inclusive: program.env[2..5] binds four parameters, with indices 2, 3, 4 and 5.
  if (several && At(K::kDotDot)) {
    Next();
    last = number();
    if (last < first) return Fail("invalid program parameter range");
  }
  Expect(K::kRightBracket);
  // Bounded by the limit: at most one element per parameter.
  for (std::uint32_t n = first; n <= last && !s_.Failed(); ++n) Bind(Param(code, n));
}

// ---------------------------------------------------------------- literals

void Rules::Constant() {
  // These defaults fill the components a braced constant leaves out: {2, 3} becomes (2, 3, 0, 1).
  // A number without braces is copied to all four components instead, so 2 becomes (2, 2, 2, 2).
  ArbVector4 v = {0, 0, 0, 1};
  if (!At(K::kLeftBrace)) {
    float x = 0;
    if (!SignedNumber(x)) return;
    v = {x, x, x, x};
  } else {
    Next();
    unsigned count = 0;
    for (; count < 4; ++count) {
      if (!SignedNumber(v[count])) return;
      // count ends as the index of the last component read, so it is 1 for {2, 3} and the warning
      // below fires, while a full vector ends at 3. A comma after the fourth number stays unread
      // and meets the check for the closing brace.
      if (!At(K::kComma) || count == 3) break;
      Next();
    }
    Expect(K::kRightBrace);
    // Leaves before the constant is added, so a vector with a missing brace does not get into the
    // table.
    if (s_.Failed()) return;
    if (count < 3)
      s_.Warn("warning: <paramConstVector> rule match where parser is supplying some default component(s)");
  }
  // The binding carries the table index rather than the four values.
  const std::uint32_t index = ctx_.tables.AddConstant(v);
  Bind(Param(kCodeLiteral, index));
}

// ---------------------------------------------------------------- attributes

void Rules::VertexAttrib() {
  ArbBindingValue v;
  if (!Begin(kWordVertex, "invalid vertex attribute binding", ArbBindingKind::kAttrib, v)) return;
  switch (Word()) {
    case kWordAttrib: {
      Next();
      v.code = kCodeVertexAttrib;
      Expect(K::kLeftBracket);
      const std::uint32_t limit = ctx_.state.attributeLimit;
      if (At(K::kInteger)) {
        const std::uint32_t n = s_.Token().value;
        if (n >= limit) {
          char text[96];
          // With limit 16, number 16 is reported with the range 0 to 15. The subtraction is done
          // in a signed 64-bit type so that a limit of 0 prints -1 instead of a huge number.
          std::snprintf(text, sizeof text, "invalid vertex attrib number %u.  Must be in the range 0 to %lld\n", n,
                        static_cast<long long>(limit) - 1);
          return Fail(text);
        }
        v.index = n;
        Next();
      } else if (IsWord() && s_.Options().extended) {
        // A relative index needs the extended option. The constant offset is copied to index as
        // well, so A.x + 3 leaves 3 in both index and offset.
        AddressIndex(v, limit, "invalid texture coordinate");
        v.index = v.offset;
      } else {
        return Fail("invalid texture coordinate");
      }
      Expect(K::kRightBracket);
      break;
    }
    case kWordColor:
      Next();
      v.code = kCodeVertexColor;
      v.index = ColorType();
      break;
    case kWordFogcoord: Next(); v.code = kCodeVertexFogcoord; break;
    case kWordNormal: Next(); v.code = kCodeVertexNormal; break;
    case kWordPosition: Next(); v.code = kCodeVertexPosition; break;
    case kWordTexcoord:
      Next();
      v.code = kCodeVertexTexcoord;
      // v receives both the return value and the relative fields. For texcoord[A.x + 2] the next
      // line then replaces index 2 by 10, counted in the attribute array, while a constant
      // texcoord[2] keeps 2.
      v.index = OptionalCoordinateIndex(ctx_.input.gl.coordinateSets, &v);
      if (v.relative) v.index = kTexcoordAttributeBase + v.offset;
      break;
    default:
      return Fail("invalid vertex attribute binding item");
  }
  // Relative access is recorded for the whole program; this one line covers both attrib and
  // texcoord, the two cases that can set the flag.
  if (v.relative) ctx_.state.usage |= kUsageVertexAttribute;
  Bind(v);
}

// Colour and texture coordinates may have a suffix or index and are handled apart from the
// one-word table. A relative texture coordinate keeps its plain offset as index, with no base of
// eight added as in the vertex rule.
void Rules::FragmentAttrib() {
  static constexpr WordRow kRows[] = {
      {kWordFacing, kCodeFragmentFacing},         {kWordFogcoord, kCodeFragmentFogcoord},
      {kWordPointcoord, kCodeFragmentPointcoord}, {kWordPosition, kCodeFragmentPosition},
      {kWordPrimcoord, kCodeFragmentPrimcoord},   {kWordStuffedcoord, kCodeFragmentStuffedcoord}};
  ArbBindingValue v;
  if (!Begin(kWordFragment, "invalid fragment attribute binding", ArbBindingKind::kAttrib, v)) return;
  if (Word() == kWordColor) {
    Next();
    v.code = kCodeFragmentColor;
    v.index = ColorType();
  } else if (Word() == kWordTexcoord) {
    Next();
    v.code = kCodeFragmentTexcoord;
    v.index = OptionalCoordinateIndex(ctx_.input.gl.coordinateSets, &v);
    if (v.relative) ctx_.state.usage |= kUsageFragmentAttribute;
  } else {
    std::uint32_t code = 0;
    if (!Select(kRows, "invalid fragment attribute binding item", code)) return;
    v.code = static_cast<ArbBindingCode>(code);
  }
  Bind(v);
}

// ---------------------------------------------------------------- results

void Rules::VertexResult() {
  ArbBindingValue v;
  if (!Begin(kWordResult, "invalid result binding", ArbBindingKind::kOutput, v)) return;
  switch (Word()) {
    case kWordPosition:
      // Under this option the position comes from the fixed-function transform, so a program may
      // not bind it as well.
      if (s_.Options().Has(ArbOption::kPositionInvariant))
        return Fail("result.position bound when ARB_position_invariant is specified");
      Next();
      v.result = kResultPosition;
      break;
    case kWordColor: Next(); v.result = ColorResultIndex(); break;
    case kWordFogcoord: Next(); v.result = kResultFogcoord; break;
    case kWordPointsize: Next(); v.result = kResultPointSize; break;
    case kWordTexcoord:
      Next();
      // The coordinate is added to the first texcoord result, so those results must be
      // consecutive. texcoord[A.x + 2] gives kResultTexcoord0 + 2, and the offset 2 is also stored
      // in index.
      v.result = kResultTexcoord0 + OptionalCoordinateIndex(ctx_.input.gl.coordinateSets, &v);
      if (v.relative) {
        v.index = v.offset;
        ctx_.state.usage |= kUsageVertexOutput;
      }
      break;
    case kWordClip:
      Next();
      // Checked here because OptionalCoordinateIndex would accept a missing bracket as 0, while a
      // clip distance must be named explicitly.
      if (!At(K::kLeftBracket)) return Fail("need designate clip distance index");
      v.result = kResultClip0 + OptionalCoordinateIndex(kArbClipDistances, nullptr);
      break;
    default:
      return Fail("invalid result binding");
  }
  Bind(v);
}

void Rules::FragmentResult() {
  ArbBindingValue v;
  if (!Begin(kWordResult, "invalid result binding", ArbBindingKind::kOutput, v)) return;
  const ArbOptionFlags& options = s_.Options();
  if (Word() == kWordColor) {
    Next();
    v.result = kResultFragmentColor;
    // Without one of the draw buffer options the bracket is not read at all, so in result.color[1]
    // it is left for the caller to deal with.
    if (options.Has(ArbOption::kArbDrawBuffers) || options.Has(ArbOption::kWexDrawBuffers))
      v.index = OptionalBracketedNumber(ctx_.input.gl.drawBuffers, "invalid output color");
  } else if (Word() == kWordDepth) {
    Next();
    v.result = kResultFragmentDepth;
  } else if (Word() == kWordTulnStencil && ctx_.input.switches.internalBindings) {
    Next();
    v.result = kResultFragmentStencil;
  } else {
    return Fail("invalid result binding");
  }
  Bind(v);
}

}  // namespace

// The scanner must stand on the word "state", which State skips unchecked;
// ParseProgramParameterBinding needs "program" in the same way. The attribute and result rules
// test their first word themselves.
void ParseStateBinding(ArbBindingContext& ctx, ArbBindingSink& sink, bool several) {
  Rules(ctx, sink).State(several);
}
void ParseProgramParameterBinding(ArbBindingContext& ctx, ArbBindingSink& sink, bool several) {
  Rules(ctx, sink).ProgramParameter(several);
}
// Takes no several flag, since a constant yields a single binding.
void ParseConstantBinding(ArbBindingContext& ctx, ArbBindingSink& sink) { Rules(ctx, sink).Constant(); }
void ParseAttribBinding(ArbBindingContext& ctx, ArbBindingSink& sink) {
  Rules rules(ctx, sink);
  ctx.Stage() == ArbStage::kVertex ? rules.VertexAttrib() : rules.FragmentAttrib();
}
void ParseResultBinding(ArbBindingContext& ctx, ArbBindingSink& sink) {
  Rules rules(ctx, sink);
  ctx.Stage() == ArbStage::kVertex ? rules.VertexResult() : rules.FragmentResult();
}

// When no integer follows, returns size 0 with the flag set and consumes nothing. Otherwise the
// size must be from 1 to the program parameter limit; an absent limit table means 0, which refuses
// every size.
ArbArraySize ParseParamArraySize(ArbBindingContext& ctx) {
  ArbScanner& s = ctx.scanner;
  if (s.Kind() != K::kInteger) return {0, true};
  std::uint32_t limit = 0;
  if (ctx.input.limits) {
    const std::int32_t v = ctx.input.limits->words[ResourceLimits::kWordProgramParameters];
    limit = v < 0 ? 0 : static_cast<std::uint32_t>(v);
  }
  const std::uint32_t n = s.Token().value;
  if (n == 0 || n > limit) {
    s.Fail("invalid parameter array size");
    // The size is 1 rather than 0 after an error, and the flag is clear, so this result differs
    // from the one for a size left out.
    return {1, false};
  }
  s.NextToken();
  return {n, false};
}

namespace {
// `word` then an optional "[n]" with n below `limit`.
std::uint32_t ParseUnit(ArbScanner& s, ArbWord word, std::uint32_t limit, std::string_view wordMessage,
                        std::string_view numberMessage) {
  if (s.Kind() != K::kName || s.Token().value != word) {
    s.Fail(wordMessage);
    return 0;
  }
  s.NextToken();
  // A bare word means unit 0. Once a bracket is opened, a valid number must follow, and on a bad
  // one the error is reported and 0 returned.
  if (s.Kind() != K::kLeftBracket) return 0;
  s.NextToken();
  std::uint32_t n = 0;
  if (s.Kind() == K::kInteger && s.Token().value < limit) {
    n = s.Token().value;
    s.NextToken();
  } else {
    s.Fail(numberMessage);
  }
  s.Expect(K::kRightBracket);
  return n;
}
}  // namespace

std::uint32_t ParseTextureUnit(ArbBindingContext& ctx) {
  return ParseUnit(ctx.scanner, kWordTexture, ctx.input.gl.imageUnits, "invalid texture image unit",
                   "invalid texture image unit number");
}

std::uint32_t ParseBufferUnit(ArbBindingContext& ctx) {
  return ParseUnit(ctx.scanner, kWordBuffer, kBufferUnits, "invalid buffer unit", "invalid buffer unit number");
}

// Shadow targets need the shadow option in fragment programs but are accepted in vertex programs
// without it. The token value is read before its kind is tested, which is fine because shadow has
// no effect on the outcome for other kinds. Returns 0 on failure and leaves the token unread.
std::uint32_t ParseTextureTarget(ArbBindingContext& ctx) {
  ArbScanner& s = ctx.scanner;
  const std::uint32_t target = s.Token().value;
  const bool shadow = target == kTargetShadow1D || target == kTargetShadow2D || target == kTargetShadowRect;
  if (s.Kind() != K::kTextureTarget ||
      (shadow && ctx.Stage() == ArbStage::kFragment && !s.Options().Has(ArbOption::kFragmentProgramShadow))) {
    s.Fail("invalid texture target");
    return 0;
  }
  s.NextToken();
  return target;
}

// Vertex programs accept xyzw only; fragment programs also accept rgba, so z and b both give 2
// there. Nothing is consumed, as the letter comes from the caller, and 0 is returned after an
// error.
std::uint32_t ComponentIndex(ArbBindingContext& ctx, char letter) {
  static constexpr std::string_view kPosition = "xyzw", kColour = "rgba";
  if (const std::size_t i = kPosition.find(letter); i != std::string_view::npos) return static_cast<std::uint32_t>(i);
  if (ctx.Stage() == ArbStage::kFragment)
    if (const std::size_t i = kColour.find(letter); i != std::string_view::npos) return static_cast<std::uint32_t>(i);
  ctx.scanner.Fail("invalid component");
  return 0;
}

// Without a sign, nothing is consumed and the default offset is returned without an error. With
// limit 8, "+ 3" gives magnitude 3 and "+ 8" fails. Where allowMinus is set, "- 3" gives magnitude
// 3 with negative set; the sign is kept apart from the magnitude.
ArbRelativeOffset ParseRelativeOffset(ArbBindingContext& ctx, std::uint32_t limit, bool allowMinus,
                                      std::string_view message) {
  ArbScanner& s = ctx.scanner;
  ArbRelativeOffset offset;
  if (s.Kind() != K::kPlus && !(allowMinus && s.Kind() == K::kMinus)) return offset;
  offset.negative = s.Kind() == K::kMinus;
  s.NextToken();
  // Unsigned and below the limit, so negating it cannot overflow.
  if (s.Kind() != K::kInteger || s.Token().value >= limit) {
    s.Fail(message);
    return {};
  }
  offset.magnitude = s.Token().value;
  s.NextToken();
  return offset;
}

}  // namespace orv::arb

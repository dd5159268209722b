// Preprocessor tokens and the input-source interface: every producer of
// preprocessor tokens (shader strings, macro bodies, recorded streams,
// pushed-back tokens) is a source on the context's input stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orv::glsl::pp {

class PpContext;

// Token codes beyond the single characters; each is also its fixed atom.
enum PpCode : int {
  kPpEof = -1,
  kPpAndAnd = 257,
  kPpSubAssign = 259,
  kPpModAssign = 260,
  kPpAddAssign = 261,
  kPpDivAssign = 262,
  kPpMulAssign = 263,
  kPpEq = 264,
  kPpXorXor = 265,
  kPpBadString = 266,
  kPpFloat = 267,
  kPpGe = 268,
  kPpShr = 269,
  kPpIdent = 270,
  kPpInt = 271,
  kPpLe = 272,
  kPpShl = 273,
  kPpDec = 274,
  kPpNe = 275,
  kPpOrOr = 276,
  kPpInc = 277,
  kPpString = 278,
  kPpTypeIdent = 279,
  kPpShrAssign = 280,
  kPpShlAssign = 281,
  kPpAndAssign = 282,
  kPpOrAssign = 283,
  kPpXorAssign = 284,
  kPpLtColon = 285,
  kPpColonGt = 286,
  kPpLtPercent = 287,
  kPpPercentGt = 288,
  kPpMultiByte = 290,
};

// Limits of the texts a token keeps.
inline constexpr size_t kMaxIdentifierLength = 383;
inline constexpr size_t kMaxStringLength = 512;
inline constexpr size_t kMaxNumberLength = 384;

struct PpToken {
  // Integer value of a number token; for every other token the
  // white-space-before flag.
  int32_t value = 0;
  double floatValue = 0.0;
  int32_t atom = 0;
  std::string text;  // characters of a number token
};

// One entry of the input stack. Scan returns the next token code; a source
// that has run out pops itself and returns kSourceEnded so the caller reads
// on from the source below without recursing.
class PpInputSource {
 public:
  static constexpr int kSourceEnded = -2;

  virtual ~PpInputSource() = default;
  virtual int Scan(PpContext& ctx, PpToken& token) = 0;
  virtual int GetChar(PpContext&, PpToken&) { return -1; }
  virtual void UngetChar(PpContext&, int, PpToken&) {}
  // The empty source that brackets a replay (PushEmptySource).
  virtual bool IsEmptySource() const { return false; }

  std::unique_ptr<PpInputSource> previous;
  int32_t stringNumber = 0;
  int32_t line = 0;
};

}  // namespace orv::glsl::pp

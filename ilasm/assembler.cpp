// Life of one assembly and the scanner-side helpers that need the parser's
// state: modifier checks, register numbers and field limits.
#include "ilasm/assembler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ilasm/opcode_table.h"
#include "ilasm/scan_words.h"
#include "parser.hpp"

namespace tamsel {

// Failure does not throw from here for a scan error. It is reported to the context and recorded in
// scanFailed, after which Lex returns 0 at once.
Assembler::Assembler(Context& context, const char* text, size_t length) : ctx(context) {
  if (length > 0x7FFFFFF0u) {
    ctx.Message("Error: IL Text Translator: source of %zu bytes is too large\n", length);
    scanFailed = true;
    return;
  }
  try {
    if (!ScannerBegin(*this, &scanner_, text, length)) {
      scanFailed = true;
      ctx.Message("%s\n", "out of dynamic memory in yy_scan_bytes()");
    }
  } catch (const ScanFatal& e) {
    scanFailed = true;
    ctx.Message("%s\n", e.what());
  }
}

// The scanner is shut down first, while its blocks still exist. Whatever is then left in
// scanBlocks_ goes back to the context.
Assembler::~Assembler() {
  ScannerEnd(scanner_);
  for (const Block& b : scanBlocks_) ctx.Free(b.p);
}

int Assembler::Lex(Value* value) {
  // Cleared before anything can fail, so the parser finds defined contents even with the end token
  // 0.
  value->u = 0;
  value->len = 0;
  value->text = "";
  if (scanFailed) return 0;
  int token;
  try {
    token = ScannerNext(scanner_, value);
  } catch (const ScanFatal& e) {
    // The input ends here; the run fails with the scanner's message.
    scanFailed = true;
    // The message is stored rather than reported here, unlike in the constructor.
    scanFailure = e.what();
    return 0;
  }
  // Line and text follow the token just read, so messages sent after this refer to it.
  ctx.line = ScannerLine(scanner_);
  ctx.currentText = ScannerText(scanner_);
  return token;
}

void* Assembler::ScanAlloc(size_t size) {
  void* p = ctx.Alloc(size);
  // The size is recorded because ScanRealloc is given only the new one.
  if (p) scanBlocks_.push_back({p, size});
  return p;
}

// Moves to a new block each time. If that allocation fails, the old block stays valid and listed.
void* Assembler::ScanRealloc(void* block, size_t size) {
  void* grown = ScanAlloc(size);
  if (!grown || !block) return grown;
  // Searched after ScanAlloc, whose push_back may move the list and invalidate an earlier
  // iterator.
  auto it = std::find_if(scanBlocks_.begin(), scanBlocks_.end(), [&](const Block& b) { return b.p == block; });
  if (it != scanBlocks_.end()) std::memcpy(grown, block, std::min(size, it->size));
  ScanFree(block);
  return grown;
}

void Assembler::ScanFree(void* block) {
  if (!block) return;
  auto it = std::find_if(scanBlocks_.begin(), scanBlocks_.end(), [&](const Block& b) { return b.p == block; });
  if (it == scanBlocks_.end()) return;
  scanBlocks_.erase(it);
  ctx.Free(block);
}

bool Assembler::CheckModifier(const char* word, size_t length) {
  // With row 0 current there is no modifier mask to test, so the word is accepted.
  if (ins.currentRow == 0) return true;
  const OpcodeRow& row = kOpcodeTable[ins.currentRow];
  // Looked up by exact text; words are short keywords, "s" and digits is the
  // only open-ended one and is cut for the message.
  char text[64];
  size_t n = std::min(length, sizeof(text) - 1);
  std::memcpy(text, word, n);
  text[n] = '\0';
  char reason[256];
  uint32_t bit = LookupModKeyword(std::string_view(word, length));
  // A keyword may stand for several bits, and all must be allowed: 6 against a mask of 2 leaves 2
  // and is refused.
  if (bit != 0 && (bit & row.allowedModifiers) == bit) return true;
  if (bit != 0) {
    std::snprintf(reason, sizeof(reason), "modifier %s is not valid for %s\n", text, row.name);
    ctx.SyntaxError(reason);
    return false;
  }
  std::snprintf(reason, sizeof(reason), "modifier %s not in xlt_mod_keywords table\n", text);
  ctx.SyntaxError(reason);
  return true;
}

bool Assembler::FieldFits(uint64_t value, unsigned bits, const char* what) {
  // Shifting by 64 would be undefined, so that width passes first. For 16 bits, 65535 fits and
  // 65536 does not.
  if (bits >= 64 || value < (uint64_t{1} << bits)) return true;
  char reason[128];
  std::snprintf(reason, sizeof(reason), "%s %llu does not fit in %u bits\n", what,
                static_cast<unsigned long long>(value), bits);
  ctx.SyntaxError(reason);
  return false;
}

// Inside a declaration two register types have codes of their own; others pass unchanged.
uint32_t Assembler::DeclType(uint32_t type) const {
  if (scan.declRegister) {
    if (type == 5) return 33;
    if (type == 11) return 34;
  }
  return type;
}

int Assembler::IndexedRegister(Value* v, const char* text, size_t length) {
  size_t letters;
  uint32_t type = DeclType(LookupRegister(text, length, &letters));
  uint64_t number = DecimalValue64(text + letters, length - letters);
  v->text = text;
  v->len = static_cast<uint32_t>(length);
  if (number > 0xFFFF) {
    v->u = 0;
    FieldFits(number, 16, "register number");
    return TK_Kw_error;
  }
  // Type in the high half, number in the low half: type 5 with number 12 gives 327692, or 2162700
  // in a declaration, where the type becomes 33.
  v->u = (type << 16) | static_cast<uint32_t>(number);
  return TK_REG;
}

int Assembler::NumberedToken(Value* v, int token, const char* digits, size_t length, unsigned shift) {
  // Arguments read as decimal, so "0x10" reads as 0.
  uint64_t number = DecimalValue64(digits, length);
  v->text = digits;
  v->len = static_cast<uint32_t>(length);
  // The number must survive the shift, so a shift of 16 leaves 16 bits. Without a shift the 32-bit
  // test alone would let 70000 through, hence the second test.
  if (!FieldFits(number, 32 - shift, token == TK_CONTROLOP ? "argument" : "register number") ||
      (shift == 0 && !FieldFits(number, 16, "register number"))) {
    v->u = 0;
    return TK_Kw_error;
  }
  v->u = static_cast<uint32_t>(number) << shift;
  return token;
}

int Assembler::ComponentMode(Value* v, const char* text, unsigned baseShift, int token) {
  // text is "_c(m)": component c, mode m.
  unsigned component = static_cast<unsigned>((text[1] | 0x20) == 'w' ? 3 : (text[1] | 0x20) - 'x');
  uint32_t mode;
  switch (text[3]) {
    case '*': mode = 3; break;
    case '-': mode = 0; break;
    case '0': mode = 1; break;
    default: mode = 2; break;
  }
  // In this state '*' and '-' both give 0, while the other modes keep their values.
  if (scan.dclDef && (text[3] == '*' || text[3] == '-')) mode = 0;
  // Each component has two bits. "_z(0)" with base shift 0 is mode 1 for component 2, giving 1 <<
  // 4 = 16.
  v->u = mode << (baseShift + 2 * component);
  v->text = text;
  v->len = 6;
  return token;
}

}  // namespace tamsel

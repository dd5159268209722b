/*
 * Packs preprocessor tokens into a byte vector and plays them back through the context's input
 * stack. RecordToken appends a code byte and any payload, and ReadTokenAt decodes the same layout,
 * so the two must change together. Text is stored rather than atom numbers, and reading looks it
 * up in the atom table again. A pushed source keeps its own read position, so one stream can be
 * replayed without touching Rewind's position. Sources take themselves off the input stack once
 * they have nothing left to give.
 */
#include "glsl/parse/pp_token_stream.h"

#include <cctype>
#include <cstdlib>

#include "glsl/parse/pp_atoms.h"
#include "glsl/parse/pp_context.h"

namespace orv::glsl::pp {

namespace {

// Underscores in the input are dropped too, since only '.' and '/' map to '_': "a/b_c.h" becomes
// "a_bc_h".
std::string IdentifierSafeName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(c);
    else if (c == '.' || c == '/') out.push_back('_');
  }
  return out;
}

class StreamSource : public PpInputSource {
 public:
  StreamSource(PpTokenStream* stream, size_t position) : stream_(stream), position_(position) {}
  int Scan(PpContext& ctx, PpToken& token) override {
    // A refused charge returns -1 and leaves this source on the stack.
    if (!ctx.ChargeMacroToken()) return -1;
    // Set before the read, so a newline token is located on the line it ends and not on the next
    // one.
    ctx.SetTokenLocation(stringNumber, line);
    const int code = stream_->ReadTokenAt(position_, token);
    if (code == '\n') ++line;
    // Both -1 (end of data) and a 0 byte in a code's place end the source.
    if (code > 0) return code;
    auto self = ctx.PopInput();
    return kSourceEnded;
  }

 private:
  PpTokenStream* stream_;
  size_t position_;
};

class UngetSource : public PpInputSource {
 public:
  UngetSource(int code, const PpToken& token) : code_(code), token_(token) {}
  int Scan(PpContext& ctx, PpToken& token) override {
    token = token_;
    const int code = code_;
    // `self` holds what was popped until the return.
    auto self = ctx.PopInput();
    return code;
  }

 private:
  int code_;
  PpToken token_;
};

}  // namespace

int32_t IntegerTextValue(std::string_view text) {
  uint32_t value = 0;
  size_t i = 0;
  // With a nonzero `stopAbove`, digits that would overflow 32 bits are skipped: 0x123456789 gives
  // 0x12345678. Decimal passes 0 and wraps, so 4294967297 gives 1.
  auto digits = [&](uint32_t base, uint32_t stopAbove) {
    for (; i < text.size(); ++i) {
      const char c = text[i];
      uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
      else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
      else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
      else break;
      if (d >= base) break;
      if (stopAbove && value > stopAbove) continue;
      value = value * base + d;  // decimal wraps, as the scanner's does
    }
  };
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    i = 2;
    digits(16, 268435455u);
  } else if (text.size() >= 2 && text[0] == '0' && text[1] >= '0' && text[1] <= '7') {
    digits(8, 536870911u);
  } else {
    digits(10, 0);
  }
  return static_cast<int32_t>(value);
}

PpTokenStream::PpTokenStream(PpAtomTable* atoms, std::string_view name)
    : atoms_(atoms), name_(IdentifierSafeName(name)) {}

void PpTokenStream::RecordToken(int code, const PpToken& token) {
  auto text = [&](std::string_view s) {
    data_.insert(data_.end(), s.begin(), s.end());
    data_.push_back(0);
  };
  if (code < 128) {
    data_.push_back(static_cast<uint8_t>(code));
    // The flag byte follows every '(' and ReadTokenAt always takes it back; without it the next
    // code would be read as the flag.
    if (code == '(') data_.push_back(token.value ? 1 : 0);
    return;
  }
  // Only the low seven bits survive and reading adds 128, so codes 256 to 383 round-trip: 258 is
  // stored as 130 and read as 258.
  data_.push_back(static_cast<uint8_t>(0x80 | (code & 0x7f)));
  switch (code) {
    case kPpInt:
    case kPpFloat:
      text(token.text);
      break;
    case kPpIdent:
    case kPpString:
    case kPpTypeIdent:
    case kPpMultiByte:  // keeps its bytes so a replayed character stays itself
      text(atoms_->GetAtomText(token.atom));
      break;
    default:
      break;
  }
}

int PpTokenStream::NextByte(size_t& position) const {
  if (position >= data_.size()) return -1;
  return data_[position++];
}

std::string PpTokenStream::ReadText(size_t& position, size_t keep) const {
  std::string s;
  // Bytes beyond `keep` are still consumed up to the terminator, so the next read starts on a code
  // byte.
  for (int b = NextByte(position); b > 0; b = NextByte(position))
    if (s.size() < keep) s.push_back(static_cast<char>(b));
  return s;
}

bool PpTokenStream::TakePaste(size_t& position) const {
  // `position` moves only when both bytes match.
  if (position + 1 < data_.size() && data_[position] == '#' && data_[position + 1] == '#') {
    position += 2;
    return true;
  }
  return false;
}

int PpTokenStream::ReadTokenAt(size_t& position, PpToken& token) const {
  int code = NextByte(position);
  if (code < 0) return -1;
  if (code > 127) code += 128;
  switch (code) {
    case '(': {
      const int ws = NextByte(position);
      token.value = ws > 0 ? ws : 0;
      break;
    }
    case kPpFloat:
      token.text = ReadText(position, kMaxNumberLength);
      token.floatValue = std::strtod(token.text.c_str(), nullptr);
      break;
    case kPpInt:
      token.text = ReadText(position, kMaxNumberLength);
      token.value = IntegerTextValue(token.text);
      break;
    // Type identifiers come back as plain kPpIdent, so the recorded distinction is not replayed.
    case kPpIdent:
    case kPpTypeIdent:
      token.atom = atoms_->LookUpAddString(ReadText(position, kMaxNumberLength));
      return kPpIdent;
    case kPpString:
      token.atom = atoms_->LookUpAddString(ReadText(position, kMaxStringLength));
      break;
    case kPpMultiByte:
      token.atom = atoms_->LookUpAddString(ReadText(position, kMaxNumberLength));
      break;
    default:
      break;
  }
  return code;
}

void PushStreamAsInput(PpContext& ctx, PpTokenStream* stream, size_t position) {
  auto source = std::make_unique<StreamSource>(stream, position);
  // The current input is read before the push, so there must be one; replayed tokens then start at
  // its line.
  source->stringNumber = ctx.CurrentInput()->stringNumber;
  source->line = ctx.CurrentInput()->line;
  ctx.PushInput(std::move(source));
}

// The next scan of the pushed source returns this code and token once, ahead of the input below
// it.
void PpContext::UngetToken(int code, const PpToken& token) {
  auto source = std::make_unique<UngetSource>(code, token);
  source->stringNumber = CurrentInput()->stringNumber;
  source->line = CurrentInput()->line;
  PushInput(std::move(source));
}

}  // namespace orv::glsl::pp

// Line assembly of the disassembler: pieces are appended to one line of at
// most 255 characters and whole lines go to the output callback.
#include <cstdio>

#include "analysis/vliw/disassembler.h"
#include "analysis/vliw/piece.h"

namespace orv::vliw {
namespace {

constexpr int kScratch = 256;

// Formats into a 256-byte scratch buffer; the result is cut to 255 characters.
std::string_view FormatScratch(char* buf, const char* fmt, va_list ap) {
  const int n = std::vsnprintf(buf, kScratch, fmt, ap);
  if (n < 0) return {};
  return {buf, static_cast<std::size_t>(n < kScratch ? n : kScratch - 1)};
}

// Longest indent text; deeper nesting is cut here.
constexpr int kIndentMax = 511;
constexpr char kSpaces[kIndentMax + 1] =
    "                                                                                                    "
    "                                                                                                    "
    "                                                                                                    "
    "                                                                                                    "
    "                                                                                                    "
    "           ";

}  // namespace

void TovanShaderProcessor::Writef(const char* fmt, ...) {
  char buf[kScratch];
  va_list ap;
  va_start(ap, fmt);
  const std::string_view s = FormatScratch(buf, fmt, ap);
  va_end(ap);
  Write(s);
}

void TovanShaderProcessor::WriteLinef(const char* fmt, ...) {
  char buf[kScratch];
  va_list ap;
  va_start(ap, fmt);
  const std::string_view s = FormatScratch(buf, fmt, ap);
  va_end(ap);
  WriteLine(s);
}

void TovanShaderProcessor::WriteErrorf(const char* fmt, ...) {
  char buf[kScratch];
  va_list ap;
  va_start(ap, fmt);
  const std::string_view s = FormatScratch(buf, fmt, ap);
  va_end(ap);
  WriteError(s);
}

void TovanShaderProcessor::WriteField(std::string_view name, std::int64_t value) {
  Piece p;
  p.Str(name).Chr('(').Int(value).Str(") ");
  Write(p.view());
}

void TovanDisassembler::Write(std::string_view piece) {
  if (piece.size() > static_cast<std::size_t>(kLineMax)) piece = piece.substr(0, kLineMax);
  if (lineLen_ + static_cast<int>(piece.size()) > kLineMax) return;
  std::memcpy(line_ + lineLen_, piece.data(), piece.size());
  lineLen_ += static_cast<int>(piece.size());
}

// A line handed on always ends with its newline: a piece that does not fit is
// dropped, but the line is still closed, so full lines never run together.
void TovanDisassembler::WriteLine(std::string_view piece) {
  if (piece.size() > static_cast<std::size_t>(kLineMax)) piece = piece.substr(0, kLineMax);
  if (lineLen_ + static_cast<int>(piece.size()) + 1 <= kLineMax) {
    std::memcpy(line_ + lineLen_, piece.data(), piece.size());
    lineLen_ += static_cast<int>(piece.size());
  }
  line_[lineLen_++] = '\n';
  FlushLine();
}

// An error message is never dropped: when it does not fit after the partial
// line, that line is closed first and the message gets a line of its own.
void TovanDisassembler::WriteError(std::string_view message) {
  if (message.size() > static_cast<std::size_t>(kLineMax - 2)) message = message.substr(0, kLineMax - 2);
  if (lineLen_ + static_cast<int>(message.size()) + 2 > kLineMax) {
    line_[lineLen_++] = '\n';
    FlushLine();
  } else {
    line_[lineLen_++] = '\n';
  }
  std::memcpy(line_ + lineLen_, message.data(), message.size());
  lineLen_ += static_cast<int>(message.size());
  line_[lineLen_++] = '\n';
  FlushLine();
}

void TovanDisassembler::FlushLine() {
  line_[lineLen_] = '\0';
  if (output_ != nullptr && output_->write != nullptr) output_->write(user_, "", line_, nullptr);
  lineLen_ = 0;
  line_[0] = '\0';
}

std::string_view TovanDisassembler::Indent() const {
  long n = static_cast<long>(indentDepth_) * indentStep_;
  if (n > kIndentMax) n = kIndentMax;
  return {kSpaces, static_cast<std::size_t>(n)};
}

void TovanDisassembler::WriteLineStart() {
  Piece p;
  p.Str(Indent()).Int(groupCounter_, 7).Str("  ");
  Write(p.view());
}

}  // namespace orv::vliw

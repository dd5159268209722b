// Recorded preprocessor token sequences (macro bodies and arguments): tokens
// are packed as one code byte plus an optional text payload and played back
// as an input source, or pushed back one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "glsl/parse/pp_token.h"

namespace orv::glsl::pp {

class PpAtomTable;

class PpTokenStream {
 public:
  PpTokenStream(PpAtomTable* atoms, std::string_view name);

  void RecordToken(int code, const PpToken& token);
  void Rewind() { readPosition_ = 0; }
  // Next recorded code, -1 at the end (0 when a 0 byte stands where a code
  // is expected).
  int ReadToken(PpToken& token) { return ReadTokenAt(readPosition_, token); }
  // The same from a caller's own read position.
  int ReadTokenAt(size_t& position, PpToken& token) const;
  // Consumes a "##" that follows at `position`.
  bool TakePaste(size_t& position) const;
  bool Empty() const { return data_.empty(); }
  const std::string& Name() const { return name_; }
  const std::vector<uint8_t>& Bytes() const { return data_; }

 private:
  int NextByte(size_t& position) const;
  std::string ReadText(size_t& position, size_t keep) const;

  PpAtomTable* atoms_;
  std::string name_;
  std::vector<uint8_t> data_;
  size_t readPosition_ = 0;
};

// Value of an integer text as the byte scanner computes it (hexadecimal,
// octal or decimal; a trailing u/U is ignored).
int32_t IntegerTextValue(std::string_view text);

// Pushes `stream` (not owned; it must outlive the source) as input, read
// from `position`.
void PushStreamAsInput(PpContext& ctx, PpTokenStream* stream, size_t position = 0);

}  // namespace orv::glsl::pp

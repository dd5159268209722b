// The IL disassembler and the operand decoders over arbitrary token streams:
// no crash, no read past the stream, bounded lines, always terminates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "analysis/il/il_tokens.h"

namespace {

void CheckLine(void* user, const char* prefix, const char* text, int) {
  const size_t length = std::strlen(text);
  // Every line ends in a newline and fits the 512-character line buffer.
  if (prefix[0] != '\0' || length == 0 || length > 511 || text[length - 1] != '\n') std::abort();
  *static_cast<size_t*>(user) += length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  // The exact byte count, in a buffer of its own so a read past it is caught.
  std::vector<uint8_t> bytes(data, data + size);
  size_t printed = 0;
  const orv::il::IlDisasmSink sink{CheckLine};
  const orv::il::IlDisasmOutcome outcome = orv::il::DisassembleIlTokens(
      &printed, reinterpret_cast<const uint32_t*>(bytes.data()), static_cast<uint32_t>(size), &sink);
  if (outcome.stopWord > (size + 3) / 4) std::abort();

  // The decoders agree on where a group ends and never pass the end.
  const size_t words = size / 4;
  std::vector<uint32_t> tokens(words);
  if (words) std::memcpy(tokens.data(), data, words * 4);
  const uint32_t* end = tokens.data() + words;
  for (const uint32_t* p = tokens.data(); p && p < end;) {
    orv::il::IlSrcOperand src;
    const uint32_t* next = src.Decode(p, end);
    if (next) {
      std::vector<uint32_t> again;
      src.AppendToVector(again);
      if (again.size() != static_cast<size_t>(next - p) ||
          std::memcmp(again.data(), p, again.size() * 4) != 0)
        std::abort();
    }
    orv::il::IlDstOperand dst;
    dst.Decode(p, end);
    p = next;
  }
  return 0;
}

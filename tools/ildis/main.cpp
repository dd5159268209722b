// ildis FILE: prints a binary IL image or raw IL tokens as IL text, and says
// where and why a damaged stream stops.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "analysis/il/il_tokens.h"
#include "tools/ildis/il_image.h"

namespace {

void PrintLine(void*, const char*, const char* text, int) { std::fputs(text, stdout); }

}  // namespace

// Exit status 2 means a usage error or a file that does not open, 1 means no tokens, a truncated
// stream, a missing "end" or invalid fields. A header warning or words after "end" are reported
// without changing the status.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ildis FILE\n"
                         "  FILE: a binary IL image (\"IL  \" header) or raw little-endian tokens\n");
    return 2;
  }
  const char* path = argv[1];
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ildis: cannot open %s\n", path);
    return 2;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  const orv::ildis::IlImage image = orv::ildis::ParseIlImage(file);
  if (!image.warning.empty()) std::fprintf(stderr, "ildis: %s: %s\n", path, image.warning.c_str());
  // Catches a file that is a bare header as well as an empty one.
  if (image.byteSize == 0) {
    std::fprintf(stderr, "ildis: %s: no IL tokens\n", path);
    return 1;
  }
  if (image.byteSize % 4 != 0)
    std::fprintf(stderr, "ildis: %s: %u bytes of tokens is not a whole number of words\n", path,
                 image.byteSize);

  const orv::il::IlDisasmSink sink{PrintLine};
  const orv::il::IlDisasmOutcome outcome =
      orv::il::DisassembleIlTokens(nullptr, image.words.data(), image.byteSize, &sink);
  // The listing is flushed before the diagnostics so that they follow it when both streams go to
  // the same place.
  std::fflush(stdout);

  int status = 0;
  if (outcome.truncated) {
    // The file offset counts the header in: word 5 of an image with a header is at 8 + 4 * 5 = 28,
    // of a raw stream at 20.
    std::fprintf(stderr,
                 "ildis: %s: damaged stream: the instruction at word %zu (file offset %zu, token "
                 "0x%08X) runs past the end of the stream (%zu words)\n",
                 path, outcome.instructionWord, image.tokenOffset + 4 * outcome.instructionWord,
                 outcome.instructionToken, image.words.size());
    status = 1;
  } else if (!outcome.reachedEnd && outcome.lastOpcode == orv::il::kIlOpEndmain) {
    // A fragment program as the exports give it ends its main body without "end".
  } else if (!outcome.reachedEnd) {
    std::fprintf(stderr, "ildis: %s: the stream ends after %zu words without \"end\"\n", path,
                 outcome.stopWord);
    status = 1;
  } else if (outcome.stopWord < image.words.size()) {
    // With 10 words and a stop at word 8 this reports 2.
    std::fprintf(stderr, "ildis: %s: %zu words after \"end\" not printed\n", path,
                 image.words.size() - outcome.stopWord);
  }
  // The end-of-stream mark counts as an invalid field too; it is reported above.
  const uint32_t invalidFields = outcome.errorCount - (outcome.truncated ? 1 : 0);
  if (invalidFields != 0) {
    std::fprintf(stderr, "ildis: %s: %u invalid field(s), marked with \"!!\" in the text\n", path,
                 invalidFields);
    status = 1;
  }
  return status;
}

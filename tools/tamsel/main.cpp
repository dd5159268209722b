// tamsel IN.il [-o OUT.bin]: assembles IL text into a binary IL image.
// "-" reads standard input; without -o the image goes to standard output.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

#include "ilasm/tamsel.h"

namespace {

// Status 2 is kept for a bad command line; read, assembly and write failures in main return 1.
int Usage() {
  std::fprintf(stderr, "usage: tamsel IN.il [-o OUT.bin]\n");
  return 2;
}

// Returns false, leaving *text untouched, when the file cannot be opened.
bool ReadAll(const std::string& path, std::string* text) {
  if (path == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  // Binary mode keeps line endings from being translated.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0) {
      // Stepping i here consumes the file name, so the loop does not take it for the input. With
      // "tamsel a.il -o", i goes from 2 to 3, which equals argc, and usage is printed.
      if (++i >= argc) return Usage();
      output = argv[i];
    } else if (input.empty()) {
      input = argv[i];
    } else {
      return Usage();
    }
  }
  if (input.empty()) return Usage();
  std::string text;
  if (!ReadAll(input, &text)) {
    std::fprintf(stderr, "tamsel: cannot read %s\n", input.c_str());
    return 1;
  }
  // The assembler receives only a char pointer, with no length, so text after a NUL would go
  // unseen.
  if (text.find('\0') != std::string::npos) {
    std::fprintf(stderr, "tamsel: %s holds a NUL byte\n", input.c_str());
    return 1;
  }
  ILDataBlob binary, error;
  // Any result other than 1 counts as failure.
  if (ILAssembleShader(text.c_str(), &binary, &error) != 1) {
    const char* message = static_cast<const char*>(error.GetBufferPointer());
    std::fputs(message ? message : "tamsel: assembly failed\n", stderr);
    return 1;
  }
  const char* data = static_cast<const char*>(binary.GetBufferPointer());
  if (output.empty()) {
    std::cout.write(data, static_cast<std::streamsize>(binary.GetBufferSize()));
    return std::cout ? 0 : 1;
  }
  std::ofstream out(output, std::ios::binary);
  out.write(data, static_cast<std::streamsize>(binary.GetBufferSize()));
  // A failed open is caught here too, because the stream stays in its failed state through
  // write().
  if (!out) {
    std::fprintf(stderr, "tamsel: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

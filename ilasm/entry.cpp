// The library's exports: the ILDataBlob buffer class and ILAssembleShader,
// which runs one assembly with callbacks that fill the caller's blobs.
#include <cstdlib>
#include <cstring>
#include <new>

#include "ilasm/assembler.h"
#include "ilasm/context.h"
#include "ilasm/run.h"
#include "ilasm/tamsel.h"

ILDataBlob::ILDataBlob() : bufferPointer(nullptr), bufferSize(0) {}

ILDataBlob::~ILDataBlob() { Release(); }

// The members are set before the assignment because operator= begins with Release, which would
// otherwise free an uninitialised pointer.
ILDataBlob::ILDataBlob(const ILDataBlob& other) : bufferPointer(nullptr), bufferSize(0) { *this = other; }

ILDataBlob& ILDataBlob::operator=(const ILDataBlob& other) {
  // Without this test, Release would free the very buffer that is about to be copied.
  if (this == &other) return *this;
  Release();
  if (other.bufferPointer) {
    void* copy = Allocate(other.bufferSize);
    if (copy) std::memcpy(copy, other.bufferPointer, other.bufferSize);
  } else {
    bufferSize = other.bufferSize;
  }
  return *this;
}

void ILDataBlob::Release() {
  if (bufferPointer) std::free(bufferPointer);
  bufferPointer = nullptr;
  bufferSize = 0;
}

// The old contents go first, even if the new block can't be had. The size is recorded before
// malloc is checked, so after a failure the pointer is null and the size is still n.
void* ILDataBlob::Allocate(unsigned long n) {
  Release();
  bufferSize = n;
  bufferPointer = std::malloc(n);
  return bufferPointer;
}

void* ILDataBlob::GetBufferPointer() const { return bufferPointer; }

unsigned long ILDataBlob::GetBufferSize() const { return bufferSize; }

namespace tamsel {

namespace {

struct BlobPair {
  ILDataBlob* binary;
  ILDataBlob* error;
};

void* IlAsmAllocate(void*, size_t size) { return std::malloc(size); }

void IlAsmRelease(void*, void* block) { std::free(block); }

int IlAsmStoreMessage(void* userData, const char* text) {
  if (!userData) return -1;
  ILDataBlob* error = static_cast<BlobPair*>(userData)->error;
  size_t n = std::strlen(text) + 1;
  // Allocate drops the earlier text, so after several messages the blob holds the last one, with
  // its terminating zero counted in the size.
  void* p = error->Allocate(n);
  if (!p) return -1;
  std::memcpy(p, text, n);
  return 0;
}

int IlAsmStoreBinary(void* userData, const void* data, uint32_t size) {
  if (size == 0 || !data || !userData) return -1;
  ILDataBlob* binary = static_cast<BlobPair*>(userData)->binary;
  uint64_t total = static_cast<uint64_t>(size) + 8;
  // The total must fit 32 bits because unsigned long is only that wide on some platforms. The
  // token buffer's own limit leaves room for the same 8 bytes.
  if (total > 0xFFFFFFFFull) return -1;
  uint8_t* p = static_cast<uint8_t*>(binary->Allocate(static_cast<unsigned long>(total)));
  if (!p) return -1;
  // For 4 token bytes the blob is 12 bytes long: "IL" and two spaces, then 04 00 00 00, then the
  // tokens. The stored size is little-endian and leaves out the header.
  const uint8_t header[8] = {'I', 'L', ' ', ' ', static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  std::memcpy(p, header, 8);
  std::memcpy(p + 8, data, size);
  return 0;
}

}  // namespace

// One assembly; 1 when the program was accepted without any message.
int IlAsmRun(const char* text, size_t length, const Callbacks& callbacks) {
  Context ctx(callbacks);
  ctx.Start();
  bool accepted = false;
  {
    // The Assembler holds a reference to ctx, so it lives in an inner scope and is destroyed
    // before the output is handed over.
    Assembler as(ctx, text, length);
    if (!as.scanFailed) {
      accepted = as.Parse() == 0;
      if (as.scanFailed) {
        ctx.Message("%s\n", as.scanFailure.c_str());
        accepted = false;
      }
    }
  }
  // Success needs a complete stream that reached the caller, and no message.
  bool delivered = ctx.Output();
  return accepted && delivered && !ctx.failed() && ctx.messageCount() == 0 ? 1 : 0;
}

}  // namespace tamsel

extern "C" int ILAssembleShader(const char* text, ILDataBlob* binary, ILDataBlob* error) {
  if (!text || !binary || !error) return 0;
  tamsel::BlobPair blobs{binary, error};
  tamsel::Callbacks callbacks;
  callbacks.userData = &blobs;
  callbacks.allocate = tamsel::IlAsmAllocate;
  callbacks.release = tamsel::IlAsmRelease;
  callbacks.message = tamsel::IlAsmStoreMessage;
  callbacks.output = tamsel::IlAsmStoreBinary;
  int result = 0;
  try {
    result = tamsel::IlAsmRun(text, std::strlen(text), callbacks);
  } catch (const std::bad_alloc&) {
    result = 0;
  }
  // The error blob has to be empty on entry, because its size is tested here whatever put it
  // there.
  if (result != 1 || error->GetBufferSize() != 0) {
    binary->Release();
    return 0;
  }
  return 1;
}

// Public interface of the Tamsel library: assemble IL text into a binary IL
// image. Results come back in ILDataBlob buffers that the library allocates
// and frees; the caller owns the blob objects.
#pragma once

#define TAMSEL_API __attribute__((visibility("default")))

class TAMSEL_API ILDataBlob {
 public:
  ILDataBlob();
  ~ILDataBlob();
  // Copies own their block: each blob frees only its own memory.
  ILDataBlob(const ILDataBlob& other);
  ILDataBlob& operator=(const ILDataBlob& other);

  void Release();
  // Drops the old block and allocates n bytes; on failure the pointer is null
  // while the size still reads n.
  void* Allocate(unsigned long n);
  void* GetBufferPointer() const;
  unsigned long GetBufferSize() const;

 private:
  void* bufferPointer;
  unsigned long bufferSize;
};

// Assembles the NUL-terminated IL text. On success returns 1 and `binary`
// holds "IL  ", the token byte count and the tokens; on failure returns 0,
// `binary` is empty and `error` holds the message.
extern "C" TAMSEL_API int ILAssembleShader(const char* text, ILDataBlob* binary, ILDataBlob* error);

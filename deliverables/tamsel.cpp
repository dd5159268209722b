// Tamsel shared library unit. The assembler itself lives in ilasm/ and is
// linked in whole; its exports are ILAssembleShader and ILDataBlob.
#include "ilasm/tamsel.h"

/* A client of the installed module: compiles one fragment program through the public
 * interface and succeeds when the module gives a program binary without an error. */
#include <stdio.h>
#include <stdlib.h>

#include "vorna/vorna.h"

/* Compiles the fragment program named on the command line, with malloc and free as the module's
   allocator and the default callbacks to read the file. It exits with 2 on wrong usage and with 1
   on failure. */
static void* allocateBlock(size_t size) { return malloc(size); }

static void freeBlock(void* block) { free(block); }

int main(int argc, char** argv) {
  CompileOptions options;
  CompileCallbacks callbacks;
  const CompileOutput* output;
  uint32_t i;
  int status = 0;

  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  /* The allocator goes in before the compile, which the module refuses without one. */
  if (vornaSetAllocator(allocateBlock, freeBlock) != 0) {
    fprintf(stderr, "the module refused the allocator\n");
    return 1;
  }
  vornaInitializeOptions(&options);
  options.mainFileName = argv[1];
  options.programType = VORNA_PROGRAM_FRAGMENT;
  options.optimizationLevel = 0;
  vornaInitializeCallbacks(&callbacks, VORNA_CALLBACKS_DEFAULT);

  output = vornaCompileProgram(&options, &callbacks);
  if (output == 0) {
    fprintf(stderr, "no output\n");
    return 1;
  }
  for (i = 0; i < output->diagnosticCount; ++i) {
    fprintf(stderr, "%u: %s\n", output->diagnostics[i].code, output->diagnostics[i].message);
    if (output->diagnostics[i].level == VORNA_DIAGNOSTIC_ERROR) status = 1;
  }
  /* A compile can end without an error diagnostic, so the binary is checked as well. */
  if (output->program == 0 || output->programSize == 0) status = 1;
  /* The size is read from the output, so this has to come before the release. */
  printf("%s: %u bytes\n", vornaGetVersionString(), output->programSize);
  vornaReleaseCompileOutput(output);
  vornaReleaseAllOutputs();
  return status;
}

/* Compiled as C by HeaderCTest: the public header must stay usable from C. */
#include "vorna/vorna.h"

/* Uses the public header from plain C: stub callbacks are assigned to the callback record, and one
   function walks through the calls a client makes, from options to release. HeaderCTest compiles
   it with -fsyntax-only and warnings as errors, so what counts there is that signatures and types
   match. The casts to void keep unused parameters from becoming errors. */
static SourceFile* openFile(const char* fileName, const DiagnosticLocation* includedFrom,
                            const CompileOptions* options, const char** errorText) {
  (void)fileName;
  (void)includedFrom;
  (void)options;
  (void)errorText;
  return 0;
}

static void releaseFile(SourceFile* file, const CompileOptions* options) {
  (void)file;
  (void)options;
}

static const char* locateFile(const char* fileName, const DiagnosticLocation* includedFrom,
                              uint32_t pathCount, const char* const* paths,
                              const CompileOptions* options, const char** errorText) {
  (void)includedFrom;
  (void)pathCount;
  (void)paths;
  (void)options;
  (void)errorText;
  /* Hands back the caller's own pointer, so there is nothing for freeString to free. */
  return fileName;
}

static const char* queryPath(const char* fileName, const DiagnosticLocation* includedFrom,
                             const CompileOptions* options) {
  (void)includedFrom;
  (void)options;
  return fileName;
}

static void freeString(const char* text, const CompileOptions* options) {
  (void)text;
  (void)options;
}

static uint32_t getFileTimes(const SourceFile* file, uint32_t reserved0, uint32_t reserved1,
                             uint64_t* firstTime, uint64_t* secondTime) {
  (void)file;
  (void)reserved0;
  (void)reserved1;
  *firstTime = 0;
  *secondTime = 0;
  return 1;
}

/* Uses every record, enum and entry point once, the way a C client would. */
uint32_t vornaHeaderCheck(void) {
  /* Declarations, the loop counter included, come before any statement because the check is also
     compiled as pedantic C89. */
  CompileOptions options;
  CompileCallbacks callbacks;
  const CompileOutput* output;
  uint32_t errors = 0;
  uint32_t lines = 0;
  uint32_t i;

  if (vornaSetAllocator((VornaAllocateCallback)0, (VornaFreeCallback)0) != -1) return 0;
  vornaInitializeOptions(&options);
  options.programType = VORNA_PROGRAM_FRAGMENT;
  options.messageLanguage = VORNA_LANGUAGE_JAPANESE;
  vornaInitializeCallbacks(&callbacks, VORNA_CALLBACKS_NONE);
  vornaInitializeCallbacks(&callbacks, VORNA_CALLBACKS_DEFAULT);
  /* The stubs are assigned after the last initialising call, which could otherwise overwrite them. */
  callbacks.openFile = openFile;
  callbacks.releaseFile = releaseFile;
  callbacks.locateFile = locateFile;
  callbacks.queryPath = queryPath;
  callbacks.freeString = freeString;
  callbacks.getFileTimes = getFileTimes;

  output = vornaCompileProgram(&options, &callbacks);
  if (output == 0) return 0;
  for (i = 0; i < output->diagnosticCount; ++i) {
    const OutputDiagnostic* diagnostic = &output->diagnostics[i];
    if (diagnostic->level == VORNA_DIAGNOSTIC_ERROR) ++errors;
    /* The location is tested first, since a diagnostic may have none. */
    if (diagnostic->location != 0 && diagnostic->location->file->text != 0)
      lines += diagnostic->location->line;
  }
  /* Released only after the loop; the totals returned below are plain integers and do not refer to
     the output. */
  vornaReleaseCompileOutput(output);
  vornaReleaseAllOutputs();
  if (vornaGetVersionString() == 0 || moduleStart(0, 0) != 0 || moduleStop(0, 0) != 0 ||
      moduleExit(0, 0) != 0)
    return 0;
  return errors + lines;
}

/* The module's exported C interface: the records a client exchanges and the functions it calls. */
#ifndef VORNA_VORNA_H
#define VORNA_VORNA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The program type of the options record. Deliberately not the numbering of the compiler's
 * profiles, which put fragment programs first. */
typedef enum ProgramType {
  VORNA_PROGRAM_VERTEX = 0,
  VORNA_PROGRAM_FRAGMENT = 1
} ProgramType;

/* The message language word of the options record; any value other than Japanese means
 * English. */
typedef enum OptionsLanguage {
  VORNA_LANGUAGE_ENGLISH = 0,
  VORNA_LANGUAGE_JAPANESE = 1
} OptionsLanguage;

/* The level of an output diagnostic. */
typedef enum DiagnosticLevel {
  VORNA_DIAGNOSTIC_NOTE = 0,
  VORNA_DIAGNOSTIC_WARNING = 1,
  VORNA_DIAGNOSTIC_ERROR = 2
} DiagnosticLevel;

/* The mode word of vornaInitializeCallbacks: the module's own callbacks, or six nulls
 * (any mode other than the default). */
typedef enum CallbacksMode {
  VORNA_CALLBACKS_DEFAULT = 0,
  VORNA_CALLBACKS_NONE = 1
} CallbacksMode;

/* Describes one compile. Every field is 4 bytes; vornaInitializeOptions gives the
 * defaults. The strings and lists must stay valid until the compile returns. */
typedef struct CompileOptions {
  const char* mainFileName;
  uint32_t programType; /* a ProgramType; other values are refused with an error */
  const char* entryFunctionName;
  uint32_t searchPathCount;
  const char* const* searchPaths;
  uint32_t defineCount;
  const char* const* defines; /* NAME or NAME=VALUE */
  uint32_t forcedIncludeCount;
  const char* const* forcedIncludes;
  uint32_t suppressedDiagnosticCount;
  const uint32_t* suppressedDiagnostics; /* public numbers never reported */
  uint32_t messageLanguage;              /* an OptionsLanguage */
  uint32_t cgfx;
  uint32_t nostdlib;
  uint32_t optimizationLevel; /* 0 to 4; other values give 3 */
  uint32_t fastmath;
  uint32_t fastprecision;
  uint32_t fastint;
  uint32_t warningsAsErrors;
  uint32_t performanceWarnings;
  uint32_t warningLevel; /* 0 to 4; larger values give 4 */
  uint32_t pedantic;
  uint32_t pedanticError;
  uint32_t reserved;
} CompileOptions;

/* One file as the callbacks exchange it. A size of 0 with a text means the text is
 * NUL-terminated. */
typedef struct SourceFile {
  const char* fileName;
  const char* text;
  uint32_t size;
} SourceFile;

/* Where an output diagnostic points. */
typedef struct DiagnosticLocation {
  const SourceFile* file;
  uint32_t line;
  uint32_t column;
} DiagnosticLocation;

typedef struct OutputDiagnostic {
  uint32_t level; /* a DiagnosticLevel */
  uint32_t code;  /* the public diagnostic number */
  const DiagnosticLocation* location; /* null when the diagnostic has no position */
  const char* message;
} OutputDiagnostic;

/* The result of a compile; everything it points at stays valid until it is released. */
typedef struct CompileOutput {
  const uint8_t* program;
  uint32_t programSize;
  uint32_t diagnosticCount;
  const OutputDiagnostic* diagnostics; /* null when the count is 0 */
} CompileOutput;

/* Opens a file; null when it cannot (an error text may be stored). The position is null
 * for a file that is not included from another. */
typedef SourceFile* (*VornaOpenFileCallback)(const char* fileName,
                                             const DiagnosticLocation* includedFrom,
                                             const CompileOptions* options,
                                             const char** errorText);
/* Gives back a file that the open callback returned; called once per file. */
typedef void (*VornaReleaseFileCallback)(SourceFile* file, const CompileOptions* options);
/* Finds an included file along the paths; null or an empty text when it is not found. */
typedef const char* (*VornaLocateFileCallback)(const char* fileName,
                                               const DiagnosticLocation* includedFrom,
                                               uint32_t pathCount, const char* const* paths,
                                               const CompileOptions* options,
                                               const char** errorText);
/* The path under which a file is shown, or null. */
typedef const char* (*VornaQueryPathCallback)(const char* fileName,
                                              const DiagnosticLocation* includedFrom,
                                              const CompileOptions* options);
/* Frees a text returned by the locate or path-query callback. */
typedef void (*VornaFreeStringCallback)(const char* text, const CompileOptions* options);
/* The two times of a file; non-zero on success. */
typedef uint32_t (*VornaFileTimesCallback)(const SourceFile* file, uint32_t reserved0,
                                           uint32_t reserved1, uint64_t* firstTime,
                                           uint64_t* secondTime);

/* The six file callbacks; the open callback is required. */
typedef struct CompileCallbacks {
  VornaOpenFileCallback openFile;
  VornaReleaseFileCallback releaseFile;
  VornaLocateFileCallback locateFile;
  VornaQueryPathCallback queryPath;
  VornaFreeStringCallback freeString;
  VornaFileTimesCallback getFileTimes;
} CompileCallbacks;

/* The client's memory: every block the module uses comes from and returns to these. */
typedef void* (*VornaAllocateCallback)(size_t size);
typedef void (*VornaFreeCallback)(void* block);

/* Installs the allocation callbacks; 0 on success, -1 (changing nothing) when either is
 * null. Must precede every other call. */
int32_t vornaSetAllocator(VornaAllocateCallback allocateBlock, VornaFreeCallback freeBlock);
/* Fills the record with the defaults; null is ignored. */
void vornaInitializeOptions(CompileOptions* options);
/* Stores the module's own callbacks for VORNA_CALLBACKS_DEFAULT, six nulls for any other
 * mode; null is ignored. */
void vornaInitializeCallbacks(CompileCallbacks* callbacks, uint32_t mode);
const char* vornaGetVersionString(void);
/* Compiles one program. Null for null options or callbacks without an open callback;
 * null callbacks select the module's own. */
const CompileOutput* vornaCompileProgram(const CompileOptions* options,
                                         const CompileCallbacks* callbacks);
void vornaReleaseCompileOutput(const CompileOutput* output);
void vornaReleaseAllOutputs(void);

/* One parameter of a compiled program: a uniform, varying or entry-function parameter, or
 * a member, array element or matrix row or column below one. Valid until its output is
 * released. */
typedef struct VornaParameter VornaParameter;

/* The class of a parameter. */
typedef enum ParameterClassCode {
  VORNA_PARAMETER_CLASS_UNKNOWN = 0,
  VORNA_PARAMETER_CLASS_SCALAR = 1,
  VORNA_PARAMETER_CLASS_VECTOR = 2,
  VORNA_PARAMETER_CLASS_MATRIX = 3,
  VORNA_PARAMETER_CLASS_STRUCT = 4,
  VORNA_PARAMETER_CLASS_ARRAY = 5,
  VORNA_PARAMETER_CLASS_SAMPLER = 6,
  VORNA_PARAMETER_CLASS_UNIFORM_BLOCK = 7
} ParameterClassCode;

typedef enum ParameterVariability {
  VORNA_VARIABILITY_UNKNOWN = 0,
  VORNA_VARIABILITY_VARYING = 1,
  VORNA_VARIABILITY_UNIFORM = 2
} ParameterVariability;

typedef enum ParameterDirection {
  VORNA_DIRECTION_UNKNOWN = 0,
  VORNA_DIRECTION_INPUT = 1,
  VORNA_DIRECTION_OUTPUT = 2
} ParameterDirection;

typedef enum ParameterMatrixOrdering {
  VORNA_MATRIX_ORDERING_UNKNOWN = 0,
  VORNA_MATRIX_COLUMN_MAJOR = 1,
  VORNA_MATRIX_ROW_MAJOR = 2
} ParameterMatrixOrdering;

/* The base type of a parameter (of a vector or matrix, its components'). */
typedef enum ParameterType {
  VORNA_TYPE_UNKNOWN = 0,
  VORNA_TYPE_FLOAT = 1,
  VORNA_TYPE_HALF = 2,
  VORNA_TYPE_FIXED = 3,
  VORNA_TYPE_BOOL = 4,
  VORNA_TYPE_CHAR = 5,
  VORNA_TYPE_UNSIGNED_CHAR = 6,
  VORNA_TYPE_SHORT = 7,
  VORNA_TYPE_UNSIGNED_SHORT = 8,
  VORNA_TYPE_INT = 9,
  VORNA_TYPE_UNSIGNED_INT = 10,
  VORNA_TYPE_SAMPLER1D = 11,
  VORNA_TYPE_ISAMPLER1D = 12,
  VORNA_TYPE_USAMPLER1D = 13,
  VORNA_TYPE_SAMPLER2D = 14,
  VORNA_TYPE_ISAMPLER2D = 15,
  VORNA_TYPE_USAMPLER2D = 16,
  VORNA_TYPE_SAMPLERCUBE = 17,
  VORNA_TYPE_ISAMPLERCUBE = 18,
  VORNA_TYPE_USAMPLERCUBE = 19,
  VORNA_TYPE_ARRAY = 23,
  VORNA_TYPE_STRUCT = 24,
  VORNA_TYPE_UNIFORM_BLOCK = 25
} ParameterType;

/* The first top-level parameter of a compile; null for a null, unknown or failed output
 * or a program without parameters. */
const VornaParameter* vornaGetFirstParameter(const CompileOutput* output);
/* The parameter a path names: "lights[2].color", "m[1]"; null when none. */
const VornaParameter* vornaFindParameter(const CompileOutput* output, const char* path);
const VornaParameter* vornaGetNextParameter(const VornaParameter* parameter);
/* The texts; null when empty. */
const char* vornaGetParameterName(const VornaParameter* parameter);
const char* vornaGetParameterSemantic(const VornaParameter* parameter);
const char* vornaGetParameterUserType(const VornaParameter* parameter);
uint32_t vornaGetParameterClass(const VornaParameter* parameter);       /* a ParameterClassCode */
uint32_t vornaGetParameterVariability(const VornaParameter* parameter); /* a ParameterVariability */
uint32_t vornaGetParameterDirection(const VornaParameter* parameter);   /* a ParameterDirection */
uint32_t vornaGetParameterType(const VornaParameter* parameter);        /* a ParameterType */
/* Non-zero when the compiled program uses the parameter. */
uint32_t vornaIsParameterReferenced(const VornaParameter* parameter);
uint32_t vornaIsParameterRegisterFormat(const VornaParameter* parameter);
/* The register or word offset the parameter is bound to, and its buffer; -1 for none. */
int32_t vornaGetParameterResourceIndex(const VornaParameter* parameter);
int32_t vornaGetParameterBufferIndex(const VornaParameter* parameter);
const VornaParameter* vornaGetFirstStructMember(const VornaParameter* parameter);
const VornaParameter* vornaGetFirstUniformBlockMember(const VornaParameter* parameter);
uint32_t vornaGetArraySize(const VornaParameter* parameter);
const VornaParameter* vornaGetArrayElement(const VornaParameter* parameter, uint32_t index);
uint32_t vornaGetVectorWidth(const VornaParameter* parameter);
uint32_t vornaGetMatrixColumnCount(const VornaParameter* parameter);
uint32_t vornaGetMatrixRowCount(const VornaParameter* parameter);
uint32_t vornaGetMatrixOrdering(const VornaParameter* parameter); /* a ParameterMatrixOrdering */
/* A row of a row-major matrix, a column of a column-major one. */
const VornaParameter* vornaGetMatrixChild(const VornaParameter* parameter, uint32_t index);
uint32_t vornaGetSamplerQueryFormatWidth(const VornaParameter* parameter);
uint32_t vornaGetSamplerQueryFormatCount(const VornaParameter* parameter);
/* The ParameterType of the index-th result format a sampler can be queried with. */
uint32_t vornaGetSamplerQueryFormatPrecision(const VornaParameter* parameter, uint32_t index);

/* Called by the module loader. */
int32_t moduleStart(uint32_t argumentSize, const void* arguments);
int32_t moduleStop(uint32_t argumentSize, const void* arguments);
int32_t moduleExit(uint32_t argumentSize, const void* arguments);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The records are the module's binary interface: fixed 32-bit little-endian layouts. */
#if UINTPTR_MAX == 0xFFFFFFFF
#if defined(__cplusplus)
#define VORNA_LAYOUT_CHECK(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VORNA_LAYOUT_CHECK(condition, message) _Static_assert(condition, message)
#else
/* Before C11: an array of negative size stops the build. */
#define VORNA_LAYOUT_NAME2(line) vornaLayoutCheck##line
#define VORNA_LAYOUT_NAME(line) VORNA_LAYOUT_NAME2(line)
#define VORNA_LAYOUT_CHECK(condition, message) \
  typedef char VORNA_LAYOUT_NAME(__LINE__)[(condition) ? 1 : -1]
#endif
VORNA_LAYOUT_CHECK(sizeof(CompileOptions) == 96, "CompileOptions is 96 bytes");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, programType) == 4, "programType at 4");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, entryFunctionName) == 8, "entryFunctionName at 8");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, searchPathCount) == 12, "searchPathCount at 12");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, searchPaths) == 16, "searchPaths at 16");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, defineCount) == 20, "defineCount at 20");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, defines) == 24, "defines at 24");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, forcedIncludeCount) == 28, "forcedIncludeCount at 28");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, forcedIncludes) == 32, "forcedIncludes at 32");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, suppressedDiagnosticCount) == 36,
                   "suppressedDiagnosticCount at 36");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, suppressedDiagnostics) == 40,
                   "suppressedDiagnostics at 40");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, messageLanguage) == 44, "messageLanguage at 44");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, cgfx) == 48, "cgfx at 48");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, nostdlib) == 52, "nostdlib at 52");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, optimizationLevel) == 56, "optimizationLevel at 56");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, fastmath) == 60, "fastmath at 60");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, fastprecision) == 64, "fastprecision at 64");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, fastint) == 68, "fastint at 68");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, warningsAsErrors) == 72, "warningsAsErrors at 72");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, performanceWarnings) == 76,
                   "performanceWarnings at 76");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, warningLevel) == 80, "warningLevel at 80");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, pedantic) == 84, "pedantic at 84");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, pedanticError) == 88, "pedanticError at 88");
VORNA_LAYOUT_CHECK(offsetof(CompileOptions, reserved) == 92, "reserved at 92");

VORNA_LAYOUT_CHECK(sizeof(SourceFile) == 12, "SourceFile is 12 bytes");
VORNA_LAYOUT_CHECK(offsetof(SourceFile, text) == 4, "text at 4");
VORNA_LAYOUT_CHECK(offsetof(SourceFile, size) == 8, "size at 8");

VORNA_LAYOUT_CHECK(sizeof(DiagnosticLocation) == 12, "DiagnosticLocation is 12 bytes");
VORNA_LAYOUT_CHECK(offsetof(DiagnosticLocation, line) == 4, "line at 4");
VORNA_LAYOUT_CHECK(offsetof(DiagnosticLocation, column) == 8, "column at 8");

VORNA_LAYOUT_CHECK(sizeof(OutputDiagnostic) == 16, "OutputDiagnostic is 16 bytes");
VORNA_LAYOUT_CHECK(offsetof(OutputDiagnostic, code) == 4, "code at 4");
VORNA_LAYOUT_CHECK(offsetof(OutputDiagnostic, location) == 8, "location at 8");
VORNA_LAYOUT_CHECK(offsetof(OutputDiagnostic, message) == 12, "message at 12");

VORNA_LAYOUT_CHECK(sizeof(CompileOutput) == 16, "CompileOutput is 16 bytes");
VORNA_LAYOUT_CHECK(offsetof(CompileOutput, programSize) == 4, "programSize at 4");
VORNA_LAYOUT_CHECK(offsetof(CompileOutput, diagnosticCount) == 8, "diagnosticCount at 8");
VORNA_LAYOUT_CHECK(offsetof(CompileOutput, diagnostics) == 12, "diagnostics at 12");

VORNA_LAYOUT_CHECK(sizeof(CompileCallbacks) == 24, "CompileCallbacks is 24 bytes");
VORNA_LAYOUT_CHECK(offsetof(CompileCallbacks, releaseFile) == 4, "releaseFile at 4");
VORNA_LAYOUT_CHECK(offsetof(CompileCallbacks, locateFile) == 8, "locateFile at 8");
VORNA_LAYOUT_CHECK(offsetof(CompileCallbacks, queryPath) == 12, "queryPath at 12");
VORNA_LAYOUT_CHECK(offsetof(CompileCallbacks, freeString) == 16, "freeString at 16");
VORNA_LAYOUT_CHECK(offsetof(CompileCallbacks, getFileTimes) == 20, "getFileTimes at 20");
#undef VORNA_LAYOUT_CHECK
#undef VORNA_LAYOUT_NAME
#undef VORNA_LAYOUT_NAME2
#endif

#endif /* VORNA_VORNA_H */

// vornac: compiles one Cg file with the module's default file callbacks, prints the
// diagnostics, one per line, to standard error, and writes the program binary on request.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/CompilerDriver.h"
#include "driver/PlaceholderChecklist.h"
#include "support/OutputStream.h"
#include "vorna/vorna.h"

namespace {

// These values are the process exit status. EXIT_USAGE also covers an output file that cannot be
// written, and EXIT_MODULE_FAILURE covers both a null result and the static failure output. All
// are zero or above, which leaves -1 free for parseArguments to mean "go on and compile".
enum ExitStatus {
  EXIT_CLEAN = 0,
  EXIT_COMPILE_ERROR = 1,
  EXIT_USAGE = 2,
  EXIT_MODULE_FAILURE = 3,
};

// Printed with fputs, never as a format string, so a percent sign here would need no escaping. The
// defaults quoted are plain text: the real ones come from vornaInitializeOptions, so the two have
// to be kept in step by hand.
const char USAGE[] =
    "usage: vornac [options] FILE\n"
    "  -p vertex|fragment     program type (also qev_vp_tarn, qev_fp_tarn; default vertex)\n"
    "  -e NAME                entry function (default main)\n"
    "  -I DIR                 include search path (repeatable)\n"
    "  -D NAME[=VALUE]        macro definition (repeatable)\n"
    "  --include FILE         forced include (repeatable)\n"
    "  -O0 ... -O4            optimization level (default 3)\n"
    "  -W0 ... -W4            warning level (default 1)\n"
    "  -Werror                warnings are errors\n"
    "  --performance-warnings report performance warnings\n"
    "  --pedantic             report language extensions\n"
    "  --pedantic-errors      language extensions are errors\n"
    "  --suppress N           never report diagnostic N (repeatable)\n"
    "  --no-fastmath          no fast math\n"
    "  --fastprecision        fast precision\n"
    "  --no-fastint           no fast integers\n"
    "  --cgfx                 CgFX effect syntax\n"
    "  --nostdlib             no standard library\n"
    "  --lang en|ja           message language (default en)\n"
    "  -o FILE                write the program binary to FILE\n"
    "  --list-placeholders    print the unbuilt rows of every list with their owners and exit\n"
    "  --version              print the version and exit\n"
    "  -h, --help             print this help and exit\n";

// The vectors hold pointers into argv, not copies. The list pointers in `options` are filled in by
// main only after parsing, because a push_back may move a vector's storage.
struct Arguments {
  CompileOptions options;
  std::vector<const char*> searchPaths;
  std::vector<const char*> defines;
  std::vector<const char*> forcedIncludes;
  std::vector<uint32_t> suppressed;
  const char* file = nullptr;
  const char* outputFile = nullptr;
};

// `format` must contain exactly one %s, since `argument` is always passed to it. Returning
// EXIT_USAGE lets the parser report and leave in one statement.
int usageError(const char* format, const char* argument) {
  std::fputs("vornac: ", stderr);
  std::fprintf(stderr, format, argument);
  std::fputc('\n', stderr);
  std::fputs(USAGE, stderr);
  return EXIT_USAGE;
}

// "-O3" style switches: the prefix followed by one digit from 0 to `highest`.
bool parseLevel(const char* argument, const char* prefix, uint32_t highest, uint32_t* level) {
  std::size_t length = std::strlen(prefix);
  if (std::strncmp(argument, prefix, length) != 0) return false;
  const char* digit = argument + length;
  // With `highest` 4, "-O3" gives 3, while "-O5" and "-O12" fail. A bare "-O" fails on its
  // terminator before digit[1] is read. `highest` must stay at 9 or below, as only one digit is
  // compared.
  if (digit[0] < '0' || digit[0] > static_cast<char>('0' + highest) || digit[1] != '\0') return false;
  *level = static_cast<uint32_t>(digit[0] - '0');
  return true;
}

// strtoull itself would skip leading spaces and accept a sign, turning "-1" into a huge number.
// Requiring a digit first shuts out both, and the empty string too.
bool parseNumber(const char* text, uint32_t* value) {
  if (text[0] < '0' || text[0] > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  unsigned long long number = std::strtoull(text, &end, 10);
  // "12x" stops with `end` at the x and is refused; 4294967295 is the largest value accepted.
  if (errno != 0 || *end != '\0' || number > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// Parses the command line; -1 when the compile should run, else the exit status.
int parseArguments(int argc, char** argv, Arguments& arguments) {
  CompileOptions& options = arguments.options;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // Options that take a value accept it attached ("-Iinc") or as the next argument.
    auto value = [&](const char* name) -> const char* {
      std::size_t length = std::strlen(name);
      // Only single-dash names take an attached value: "-Iinc" yields "inc", but "--includeinc"
      // matches nothing here and ends as an unknown option.
      if (std::strncmp(argument, name, length) == 0 && argument[length] != '\0' &&
          name[1] != '-')
        return argument + length;
      // Null means "not this option" and lets the chain below try the next name. An empty string
      // means the option was given without a value, so its branch is still entered and can report
      // the error.
      if (std::strcmp(argument, name) != 0) return nullptr;
      if (i + 1 >= argc) return "";
      // Advancing `i` keeps the loop from reading the value again as an option or input file. The
      // value is taken whatever it looks like, even with a leading dash.
      return argv[++i];
    };
    uint32_t level = 0;
    const char* text = nullptr;
    // Help, the placeholder list and the version end parsing at once: later arguments are not
    // looked at, but a bad earlier one has already returned a usage error.
    if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
      std::fputs(USAGE, stdout);
      return EXIT_CLEAN;
    } else if (std::strcmp(argument, "--list-placeholders") == 0) {
      vorna::ConsolePrintStream console;
      vorna::printPlaceholderChecklist(console);
      return EXIT_CLEAN;
    } else if (std::strcmp(argument, "--version") == 0) {
      std::puts(vornaGetVersionString());
      return EXIT_CLEAN;
    } else if ((text = value("-p")) != nullptr) {
      // A missing value arrives as "" and falls through to the unknown program type message.
      if (std::strcmp(text, "vertex") == 0 || std::strcmp(text, "qev_vp_tarn") == 0)
        options.programType = VORNA_PROGRAM_VERTEX;
      else if (std::strcmp(text, "fragment") == 0 || std::strcmp(text, "qev_fp_tarn") == 0)
        options.programType = VORNA_PROGRAM_FRAGMENT;
      else
        return usageError("unknown program type '%s'", text);
    } else if ((text = value("-e")) != nullptr) {
      if (text[0] == '\0') return usageError("%s needs an entry function name", "-e");
      options.entryFunctionName = text;
    } else if ((text = value("-I")) != nullptr) {
      if (text[0] == '\0') return usageError("%s needs a directory", "-I");
      arguments.searchPaths.push_back(text);
    } else if ((text = value("-D")) != nullptr) {
      // "NAME" and "NAME=1" are handed on unsplit; "=1" is refused because nothing precedes the
      // equals sign.
      if (text[0] == '\0' || text[0] == '=') return usageError("%s needs a macro name", "-D");
      arguments.defines.push_back(text);
    } else if ((text = value("--include")) != nullptr) {
      if (text[0] == '\0') return usageError("%s needs a file name", "--include");
      arguments.forcedIncludes.push_back(text);
    } else if ((text = value("--suppress")) != nullptr) {
      uint32_t number = 0;
      if (!parseNumber(text, &number)) return usageError("--suppress needs a diagnostic number, not '%s'", text);
      arguments.suppressed.push_back(number);
    } else if ((text = value("--lang")) != nullptr) {
      if (std::strcmp(text, "en") == 0) options.messageLanguage = VORNA_LANGUAGE_ENGLISH;
      else if (std::strcmp(text, "ja") == 0) options.messageLanguage = VORNA_LANGUAGE_JAPANESE;
      else return usageError("unknown message language '%s' (en or ja)", text);
    } else if ((text = value("-o")) != nullptr) {
      if (text[0] == '\0') return usageError("%s needs a file name", "-o");
      arguments.outputFile = text;
    } else if (std::strcmp(argument, "-Werror") == 0) {
      options.warningsAsErrors = 1;
    } else if (parseLevel(argument, "-O", 4, &level)) {
      options.optimizationLevel = level;
    } else if (parseLevel(argument, "-W", 4, &level)) {
      options.warningLevel = level;
    } else if (std::strcmp(argument, "--performance-warnings") == 0) {
      options.performanceWarnings = 1;
    } else if (std::strcmp(argument, "--pedantic") == 0) {
      options.pedantic = 1;
    } else if (std::strcmp(argument, "--pedantic-errors") == 0) {
      // Sets both switches, and a later --pedantic does not clear the error one.
      options.pedantic = 1;
      options.pedanticError = 1;
    } else if (std::strcmp(argument, "--no-fastmath") == 0) {
      options.fastmath = 0;
    } else if (std::strcmp(argument, "--fastprecision") == 0) {
      options.fastprecision = 1;
    } else if (std::strcmp(argument, "--no-fastint") == 0) {
      options.fastint = 0;
    } else if (std::strcmp(argument, "--cgfx") == 0) {
      options.cgfx = 1;
    } else if (std::strcmp(argument, "--nostdlib") == 0) {
      options.nostdlib = 1;
    } else if (argument[0] == '-' && argument[1] != '\0') {
      // A lone "-" is not treated as an option and goes on to be the file name.
      return usageError("unknown option '%s'", argument);
    } else {
      if (arguments.file != nullptr) return usageError("more than one input file ('%s')", argument);
      arguments.file = argument;
    }
  }
  if (arguments.file == nullptr) return usageError("%s", "no input file");
  return -1;
}

// The static failure output is the one result with this exact shape.
bool isStaticFailure(const CompileOutput* output) {
  // The count is tested before diagnostics[0] is touched. An ordinary failed compile may also lack
  // a program, so the code, missing location and text are needed to tell it apart.
  return output->program == nullptr && output->programSize == 0 && output->diagnosticCount == 1 &&
         output->diagnostics[0].code == 403 && output->diagnostics[0].location == nullptr &&
         std::strcmp(output->diagnostics[0].message, "fatal internal error") == 0;
}

const char* levelName(uint32_t level) {
  switch (level) {
  case VORNA_DIAGNOSTIC_NOTE:
    return "note";
  case VORNA_DIAGNOSTIC_WARNING:
    return "warning";
  default:
    return "error";
  }
}

// A located error prints as "a.cg:12:5: error 77: text". Without a location the prefix is dropped,
// and a null file or file name leaves the part before the first colon empty.
void printDiagnostic(const OutputDiagnostic& diagnostic) {
  const DiagnosticLocation* location = diagnostic.location;
  if (location != nullptr) {
    const char* file = location->file && location->file->fileName ? location->file->fileName : "";
    std::fprintf(stderr, "%s:%u:%u: ", file, static_cast<unsigned>(location->line),
                 static_cast<unsigned>(location->column));
  }
  std::fprintf(stderr, "%s %u: %s\n", levelName(diagnostic.level),
               static_cast<unsigned>(diagnostic.code), diagnostic.message ? diagnostic.message : "");
}

bool writeBinary(const char* path, const uint8_t* data, uint32_t size) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(data, 1, size, file) == size;
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result counts because buffered data may fail to reach the disk only then.
  return std::fclose(file) == 0 && written;
}

void* allocateBlock(size_t size) { return std::malloc(size); }
void freeBlock(void* block) { std::free(block); }

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  // Must precede parsing, which overwrites only the fields whose switches are given.
  vornaInitializeOptions(&arguments.options);
  int status = parseArguments(argc, argv, arguments);
  if (status >= 0) return status;

  CompileOptions& options = arguments.options;
  options.mainFileName = arguments.file;
  // The vectors have stopped growing, so these pointers stay valid for the compile; `arguments`
  // lives until main returns.
  options.searchPathCount = static_cast<uint32_t>(arguments.searchPaths.size());
  options.searchPaths = arguments.searchPaths.data();
  options.defineCount = static_cast<uint32_t>(arguments.defines.size());
  options.defines = arguments.defines.data();
  options.forcedIncludeCount = static_cast<uint32_t>(arguments.forcedIncludes.size());
  options.forcedIncludes = arguments.forcedIncludes.data();
  options.suppressedDiagnosticCount = static_cast<uint32_t>(arguments.suppressed.size());
  options.suppressedDiagnostics = arguments.suppressed.data();

  vornaSetAllocator(&allocateBlock, &freeBlock);
  CompileCallbacks callbacks;
  vornaInitializeCallbacks(&callbacks, VORNA_CALLBACKS_DEFAULT);
  const CompileOutput* output = vornaCompileProgram(&options, &callbacks);
  if (output == nullptr) {
    std::fputs("vornac: the compiler refused the call\n", stderr);
    return EXIT_MODULE_FAILURE;
  }

  bool failed = isStaticFailure(output);
  bool hasError = false;
  for (uint32_t i = 0; i < output->diagnosticCount; ++i) {
    printDiagnostic(output->diagnostics[i]);
    hasError = hasError || output->diagnostics[i].level == VORNA_DIAGNOSTIC_ERROR;
  }
  // The static failure carries a diagnostic of its own, so it is tested first to give 3 rather
  // than 1. Warnings and notes alone leave the status at 0.
  status = failed ? EXIT_MODULE_FAILURE : hasError ? EXIT_COMPILE_ERROR : EXIT_CLEAN;

  // After a failed compile an existing output file is left untouched, since opening it would
  // truncate it.
  if (arguments.outputFile != nullptr && status == EXIT_CLEAN) {
    if (output->programSize == 0) {
      std::fprintf(stderr, "vornac: no program binary was produced; '%s' not written\n",
                   arguments.outputFile);
    } else if (!writeBinary(arguments.outputFile, output->program, output->programSize)) {
      std::fprintf(stderr, "vornac: cannot write '%s': %s\n", arguments.outputFile,
                   std::strerror(errno));
      status = EXIT_USAGE;
    }
  }
  // Released only now because the diagnostics and the program bytes written above belong to
  // `output`.
  vornaReleaseCompileOutput(output);
  vornaReleaseAllOutputs();
  return status;
}

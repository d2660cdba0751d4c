// Whole programs kept as files (tests/programs/ and the shared repro folder) read for the
// execution checks. The first line is the host's command line for the program:
//   // vornac -p fragment -e main_fragment -o out.bin name.cg
// of which -p gives the type, -e the entry, --no-fastmath turns fast math off and --suppress
// names a diagnostic the machine compiles never report. Among the
// comment lines that follow, the checks read
//   // needs: LABEL reason      the program compiles only once work item LABEL exists
//   // slow: LABEL reason       the compile takes seconds until LABEL
//   // range: KEY LOW HIGH      the program has a meaning only for numbers of the input
//                              leaf KEY ("in texcoord1") from LOW to HIGH
// Every file of the program's folder that is not a program itself is there to be included.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/DifferentialRunner.h"

namespace vorna::testing {

struct ProgramFile {
  DifferentialProgram program;
  std::string needs;
  std::string slow;
};

// False when the file's first line is not the host's command line.
bool readProgramFile(const std::filesystem::path &path, ProgramFile &file);

// readProgramFile without the includable files of the program's folder.
bool readProgramHead(const std::filesystem::path &path, ProgramFile &file);

// The program files of the folder and of the folders below it, in path order, named by
// their path from `folder` ("realistic/fog-vertex.cg").
std::vector<ProgramFile> readProgramFiles(const std::filesystem::path &folder);

// A folder of the shared tree beside the checkout at `sourceRoot` (VORNA_SHARED_DIR, else
// ../shared): "corpus", "repro".
std::filesystem::path sharedFolder(const std::filesystem::path &sourceRoot, const char *name);

// The real programs of the shared corpus, read once; empty when a clone has none.
const std::vector<ProgramFile> &sharedCorpus(const std::filesystem::path &sourceRoot);

// The program text without its leading comment lines: two files that differ only in
// their header lines are the same program.
std::string programBody(const std::string &source);

} // namespace vorna::testing

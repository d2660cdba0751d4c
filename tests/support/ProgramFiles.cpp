/*
 * Turns .cg files on disk into ProgramFile records holding the source, the settings from its
 * leading comment lines and the texts it may include. readProgramHead does the parsing.
 * readProgramFile adds the texts of the program's own folder, while readProgramFiles walks a whole
 * tree, collects each folder's texts once and renames the programs to relative paths. The walk
 * leaves out files whose first line lacks the command word. sharedCorpus keeps one such result for
 * the rest of the process.
 */
#include "support/ProgramFiles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace vorna::testing {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty text, which readProgramHead then refuses for lack of
// a command line.
std::string readText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// The files of a folder that programs there may include: every regular file that is not a
// program itself.
std::map<std::string, std::string> includableFiles(const fs::path &folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().extension() != ".cg")
      files[entry.path().filename().string()] = readText(entry.path());
  return files;
}

} // namespace

bool readProgramFile(const fs::path &path, ProgramFile &file) {
  if (!readProgramHead(path, file)) return false;
  file.program.includes = includableFiles(path.parent_path());
  return true;
}

bool readProgramHead(const fs::path &path, ProgramFile &file) {
  DifferentialProgram &program = file.program;
  program.name = path.filename().string();
  program.source = readText(path);
  std::istringstream lines(program.source);
  std::string line;
  std::getline(lines, line);
  // Name and source are already filled in when this returns false.
  if (line.find("vornac") == std::string::npos) return false;
  std::istringstream head(line);
  std::vector<std::string> words;
  for (std::string word; head >> word;) words.push_back(word);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--no-fastmath") program.fastmath = false;
    // The options below take the next word as their value, so the last word cannot be one of them;
    // --no-fastmath stands alone and is tested before this.
    if (i + 1 == words.size()) continue;
    if (words[i] == "-p") program.fragment = words[i + 1] != "vertex";
    if (words[i] == "-e") program.entry = words[i + 1];
    if (words[i] == "--suppress") program.suppressed.push_back(static_cast<std::uint32_t>(std::stoul(words[i + 1])));
  }
  // The header ends at the first line that does not start with two slashes, so a blank line hides
  // later settings.
  while (std::getline(lines, line) && startsWith(line, "//")) {
    if (startsWith(line, "// needs: ")) file.needs = line.substr(10);
    if (startsWith(line, "// slow: ")) file.slow = line.substr(9);
    if (startsWith(line, "// range: ")) {
      // The key has a space of its own: the two numbers are the last words.
      std::istringstream rest(line.substr(10));
      std::vector<std::string> parts;
      for (std::string word; rest >> word;) parts.push_back(word);
      if (parts.size() < 3) continue;
      ProgramInputRange range;
      // For "in texcoord1 0 1" the key becomes "in texcoord1", low 0 and high 1.
      for (std::size_t i = 0; i + 2 < parts.size(); ++i) range.key += (i == 0 ? "" : " ") + parts[i];
      range.low = std::stod(parts[parts.size() - 2]);
      range.high = std::stod(parts.back());
      program.inputRanges.push_back(range);
    }
  }
  return true;
}

std::vector<ProgramFile> readProgramFiles(const fs::path &folder) {
  std::error_code error;
  std::vector<fs::path> paths;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().extension() == ".cg") paths.push_back(entry.path());
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(paths.begin(), paths.end());
  // A folder's includable files are read once for all of its programs.
  std::map<fs::path, std::map<std::string, std::string>> includes;
  std::vector<ProgramFile> files;
  for (const fs::path &path : paths) {
    ProgramFile file;
    if (!readProgramHead(path, file)) continue;
    auto [folderIncludes, fresh] = includes.try_emplace(path.parent_path());
    if (fresh) folderIncludes->second = includableFiles(path.parent_path());
    file.program.includes = folderIncludes->second;
    // Replaces the bare file name, so programs of the same name in different folders stay apart.
    file.program.name = fs::relative(path, folder, error).generic_string();
    files.push_back(std::move(file));
  }
  return files;
}

std::string programBody(const std::string &source) {
  std::size_t start = 0;
  while (source.compare(start, 2, "//") == 0) {
    const std::size_t end = source.find('\n', start);
    if (end == std::string::npos) return "";
    // May land exactly at the end of the source, where compare() and substr() are still valid and
    // the body is empty.
    start = end + 1;
  }
  return source.substr(start);
}

fs::path sharedFolder(const fs::path &sourceRoot, const char *name) {
  const char *shared = std::getenv("VORNA_SHARED_DIR");
  // A variable that is set but empty counts as unset.
  return (shared != nullptr && *shared != '\0' ? fs::path(shared) : sourceRoot / ".." / "shared") /
         name;
}

const std::vector<ProgramFile> &sharedCorpus(const fs::path &sourceRoot) {
  // Built on the first call only; a different sourceRoot later has no effect.
  static const std::vector<ProgramFile> files = readProgramFiles(sharedFolder(sourceRoot, "corpus"));
  return files;
}

} // namespace vorna::testing

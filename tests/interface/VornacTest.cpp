// The command-line host, run as a program: its diagnostic lines and exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory of small inputs and a way to run the host there through the
// shell. The tests judge the host only by exit status, captured output and files left behind.
class VornacTest : public ::testing::Test {
protected:
  // Skipping here also skips the test body, but TearDown still runs.
  void SetUp() override {
    // With an error_code a failed lookup returns an empty path instead of throwing, and the
    // existence check below then decides. For example, /build/tests/t leads to
    // /build/tools/vornac.
    std::error_code error;
    // The build tree puts the host beside the test programs' folder.
    vornac_ = fs::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "tools/vornac";
    if (!fs::exists(vornac_, error)) GTEST_SKIP() << "no vornac at " << vornac_;
    // The process id keeps test programs running at the same time apart. Tests within one process
    // reuse the name, which works because TearDown removes the directory in between.
    dir_ = fs::temp_directory_path() / ("vornac-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Each temporary stream is destroyed at the end of its statement, so the file is flushed and
    // closed before the host reads it.
    std::ofstream(dir_ / "ok.cg") << "float4 main(float4 p : POSITION) : POSITION { return p; }\n";
    std::ofstream(dir_ / "defs.h") << "#define SCALE 2.0\n";
    std::ofstream(dir_ / "red.cg") << "float4 main() : COLOR { return float4(1,0,0,1); }\n";
    // The shader comment holds a control character and a malformed UTF-8 pair: 0xC3 opens a
    // two-byte sequence, but 0x28 can't continue it. The cases below expect a single 1300 for the
    // file.
    std::ofstream(dir_ / "control.cg") << "float4 main() : POSITION { return 0; } // \x01\xC3\x28\n";
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  // Runs vornac in the temporary directory; the exit status and what it wrote.
  int run(const std::string& arguments, std::string* out, std::string* err) {
    // Changing directory first lets the arguments and the expected messages use bare file names.
    // The arguments stay unquoted so that the shell splits them into words.
    std::string command = "cd '" + dir_.string() + "' && '" + vornac_.string() + "' " + arguments +
                          " > stdout.txt 2> stderr.txt";
    int status = std::system(command.c_str());
    auto slurp = [&](const char* name) {
      std::ifstream file(dir_ / name);
      std::stringstream text;
      text << file.rdbuf();
      return text.str();
    };
    *out = slurp("stdout.txt");
    *err = slurp("stderr.txt");
    // std::system returns a wait status, not the exit code. A run ended by a signal becomes -1,
    // which matches no expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path vornac_;
  fs::path dir_;
};

TEST_F(VornacTest, ReportsDiagnosticsAndExitStatuses) {
  const std::string controlWarning =
      "Unexpected control character found in input file. (The recommended file format is ASCII "
      "or UTF-8)\n";
  // Expected statuses: 0 for a successful compile, 1 for a failed one, including an unreadable
  // input, and 2 for a wrong command line.
  struct Case {
    std::string arguments;
    int status;
    std::string err;  // exact, or the first line when it ends without a newline
  } cases[] = {
      {"ok.cg", 0, ""},
      {"-p fragment -e main -I inc -D A=1 --include defs.h -O0 -W4 red.cg", 0, ""},
      {"-p qev_fp_tarn red.cg", 0, ""},
      {"missing.cg", 1, "error 1402: could not open 'missing.cg': file could not be found\n"},
      {"control.cg", 0, "warning 1300: " + controlWarning},
      {"-Werror control.cg", 1, "error 1300: " + controlWarning},
      {"-W0 control.cg", 0, ""},
      {"--suppress 1300 control.cg", 0, ""},
      {"--lang ja missing.cg", 1,
       "error 1402: 「missing.cg」を開けませんでした: ファイルを見つけることができませんでした\n"},
      {"", 2, "vornac: no input file"},
      {"-p pixel ok.cg", 2, "vornac: unknown program type 'pixel'"},
      {"--frobnicate ok.cg", 2, "vornac: unknown option '--frobnicate'"},
      {"-O9 ok.cg", 2, "vornac: unknown option '-O9'"},
      {"ok.cg other.cg", 2, "vornac: more than one input file ('other.cg')"},
      {"--suppress many ok.cg", 2, "vornac: --suppress needs a diagnostic number, not 'many'"},
      {"-o", 2, "vornac: -o needs a file name"},
  };
  for (const Case& c : cases) {
    std::string out;
    std::string err;
    EXPECT_EQ(run(c.arguments, &out, &err), c.status) << c.arguments;
    // The trailing newline selects the comparison: text without one is checked against the first
    // line only, while an empty string still demands empty output.
    if (!c.err.empty() && c.err.back() != '\n') {
      // A usage error: one line of its own, then the usage.
      EXPECT_EQ(err.substr(0, err.find('\n')), c.err) << c.arguments;
      EXPECT_NE(err.find("usage: vornac [options] FILE"), std::string::npos) << c.arguments;
    } else {
      EXPECT_EQ(err, c.err) << c.arguments;
    }
    EXPECT_EQ(out, "") << c.arguments;
  }
}

// -o writes the program binary; a compile that fails writes nothing.
TEST_F(VornacTest, WritesTheProgramBinary) {
  std::string out;
  std::string err;
  ASSERT_EQ(run("-p fragment -O0 -o out.bin red.cg", &out, &err), 0) << err;
  EXPECT_EQ(err, "");
  std::ifstream file(dir_ / "out.bin", std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fatal on failure, so the header check below has bytes to look at.
  ASSERT_GE(image.size(), 156u);
  // The explicit length 4 keeps the zero byte; without it the expected string would end after
  // three characters.
  EXPECT_EQ(image.substr(0, 4), std::string("ZVQ\0", 4));
  EXPECT_EQ(image.size() % 4, 0u);

  // Without -p the host picks a vertex profile, as the message shows, and red.cg writes only a
  // colour.
  EXPECT_EQ(run("-O0 -o none.bin red.cg", &out, &err), 1);
  EXPECT_EQ(err, "error 8420: profile 'qev_vp_tarn' requires a position to be written\n");
  EXPECT_FALSE(fs::exists(dir_ / "none.bin"));
}

TEST_F(VornacTest, PrintsVersionHelpAndThePlaceholderChecklist) {
  std::string out;
  std::string err;
  EXPECT_EQ(run("--version", &out, &err), 0);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(out.rfind("libvornacg_version: SDK 2.0.0, ", 0), 0u) << out;
  EXPECT_EQ(run("-h", &out, &err), 0);
  EXPECT_EQ(out.rfind("usage: vornac [options] FILE\n", 0), 0u) << out;
  EXPECT_EQ(err, "");
  // The placeholder checklist, from its first heading to its total.
  EXPECT_EQ(run("--list-placeholders", &out, &err), 0);
  EXPECT_EQ(out.rfind("optimisation pass list (", 0), 0u) << out;
  // Every row is built: the checklist lists none.
  EXPECT_EQ(out.find("\n  [ ] "), std::string::npos) << out;
  EXPECT_NE(out.find("\ntotal 0"), std::string::npos) << out;
  EXPECT_EQ(err, "");
}

}  // namespace

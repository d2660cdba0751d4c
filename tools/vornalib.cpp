// vornalib: builds the precompiled standard library from its Cg sources and writes the C++
// source that defines the image. Exits with 0 on success, 1 when a source does not compile
// or a body breaks a limit of the image, 2 for a usage error or a file it cannot write.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LibraryImageBuilder.h"
#include "ir/IrContext.h"
#include "ir/IrFunction.h"
#include "support/OutputStream.h"
#include "support/FatalError.h"
#include "support/Memory.h"
#include "vorna/vorna.h"

namespace {

const char USAGE[] =
    "usage: vornalib [--dump] [-o OUT.cpp] ROOT.cg\n"
    "  -o OUT.cpp  write the C++ source that defines the image\n"
    "  --dump      print the IR of every library function the image holds\n";

void* allocateBlock(size_t size) { return std::malloc(size != 0 ? size : 1); }
void freeBlock(void* block) { std::free(block); }

// The root's file name without its directories, so that the output names no checkout.
std::string baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

int build(const char* root, bool dump, std::vector<std::uint8_t>& image) {
  vorna::library::LibraryImageBuilder builder;
  const bool compiled = builder.compile(root);
  if (compiled && dump) {
    vorna::IrContextScope scope(builder.getIrContext());
    for (const vorna::library::LibraryFunction& entry : builder.getFunctions()) {
      vorna::StringOutputStream stream;
      entry.function->print(stream, 0, false);
      std::fwrite(stream.str().data(), 1, stream.str().size(), stdout);
    }
  }
  const bool built = compiled && builder.buildImage(image);
  for (const std::string& message : builder.getMessages())
    std::fprintf(stderr, "%s\n", message.c_str());
  return built ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* output = nullptr;
  const char* root = nullptr;
  bool dump = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump") == 0) {
      dump = true;
    } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (argv[i][0] != '-' && root == nullptr) {
      root = argv[i];
    } else {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }
  if ((output == nullptr && !dump) || root == nullptr) {
    std::fputs(USAGE, stderr);
    return 2;
  }

  if (vornaSetAllocator(&allocateBlock, &freeBlock) != 0) return 1;
  std::vector<std::uint8_t> image;
  int status = 0;
  {
    vorna::AllocatorContext context;
    vorna::AllocatorContextScope allocator(&context);
    vorna::RecoveryPoint point;
    vorna::RecoveryScope recovery(&point);
    try {
      status = build(root, dump, image);
    } catch (const vorna::FatalErrorSignal& signal) {
      std::fprintf(stderr, "vornalib: internal error %u while building %s\n", signal.code, root);
      return 1;
    }
  }
  if (status != 0 || output == nullptr) return status;

  const std::string text = vorna::library::formatImageSource(image, baseName(root));
  std::FILE* file = std::fopen(output, "wb");
  bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "vornalib: cannot write %s\n", output);
    return 2;
  }
  return 0;
}

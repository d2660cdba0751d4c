// The standard-library image builder: compile, inline, check, write and lay out.
#include "LibraryImageBuilder.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "analysis/TrivialAliasAnalysis.h"
#include "diagnostics/CgDialect.h"
#include "diagnostics/DiagnosticEngine.h"
#include "driver/CallbackFileLoader.h"
#include "driver/CompileJob.h"
#include "driver/CompileRecord.h"
#include "driver/CompilerDriver.h"
#include "driver/OutputDiagnosticCollector.h"
#include "driver/StandardLibraryDeclarations.h"
#include "frontend/AstContext.h"
#include "frontend/Declaration.h"
#include "ir/CallInlining.h"
#include "ir/IrBasicBlock.h"
#include "ir/IrContext.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrModule.h"
#include "ir/IrType.h"
#include "ir/IrWriter.h"
#include "ir/Pass.h"
#include "support/Casting.h"
#include "support/FatalError.h"

namespace vorna::library {

namespace {

// The name under which the declaration text is compiled; never a file on disk.
constexpr char DECLARATIONS_FILE[] = "<library declarations>";

CompileCallbacks defaultCallbacks{};
SourceFile declarationsFile{DECLARATIONS_FILE, standardLibraryDeclarations,
                            standardLibraryDeclarationsLength};

SourceFile* openWithDeclarations(const char* name, const DiagnosticLocation* includedFrom,
                                 const CompileOptions* options, const char** errorText) {
  if (std::strcmp(name, DECLARATIONS_FILE) == 0) return &declarationsFile;
  return defaultCallbacks.openFile(name, includedFrom, options, errorText);
}

void releaseWithDeclarations(SourceFile* file, const CompileOptions* options) {
  if (file != &declarationsFile) defaultCallbacks.releaseFile(file, options);
}

// "FILE:LINE:COLUMN: LEVEL NUMBER: TEXT", or without the place when it has none.
void collectDiagnostics(const LibraryCompiler& compiler, std::vector<std::string>& messages) {
  static const char* const LEVELS[] = {"note", "warning", "error"};
  const OutputDiagnosticCollector* collector = compiler.getCollector();
  for (std::uint32_t i = 0; i < collector->getCount(); ++i) {
    const OutputDiagnostic& d = collector->getDiagnostics()[i];
    std::string line;
    if (d.location != nullptr) {
      if (d.location->file != nullptr && d.location->file->fileName != nullptr)
        line.append(d.location->file->fileName);
      line.append(":").append(std::to_string(d.location->line));
      line.append(":").append(std::to_string(d.location->column)).append(": ");
    }
    line.append(d.level < 3 ? LEVELS[d.level] : "error").append(" ");
    line.append(std::to_string(d.code)).append(": ").append(d.message);
    messages.push_back(line);
  }
}

// The settings of a builder compile over the compiler's set-up.
CompileJobSettings makeJobSettings(LibraryCompiler& compiler, CallbackFileLoader* loader,
                                   CgDialect* dialect, const char* mainFile) {
  DriverContext& context = *compiler.getDriverContext();
  CompileJobSettings settings;
  settings.engine = compiler.getEngine();
  settings.loader = loader;
  settings.searchPaths = &context.getSearchPaths();
  settings.sourceManager = compiler.getSourceManager();
  settings.dialect = dialect;
  settings.target = context.getTarget();
  settings.gpuTarget = context.getGpuTarget();
  settings.mainFileName = mainFile;
  settings.entryName = context.getEntryFunctionName();
  settings.profile = context.getProfile();
  settings.libraryBuilder = true;
  // The bodies are compiled as written; the compile that links them optimises them.
  settings.optimizationLevel = 0;
  settings.warningLevel = 4;
  return settings;
}

void initializeOptions(CompileOptions& options, const char* mainFile) {
  vornaInitializeOptions(&options);
  options.mainFileName = mainFile;
  options.programType = VORNA_PROGRAM_FRAGMENT;
  options.optimizationLevel = 0;
}

// The compiler the default file callbacks serve, for a scope.
class CurrentCompilerScope {
public:
  explicit CurrentCompilerScope(CompilerBase* compiler) : previous_(getCurrentCompiler()) {
    setCurrentCompiler(compiler);
  }
  ~CurrentCompilerScope() { setCurrentCompiler(previous_); }
  CurrentCompilerScope(const CurrentCompilerScope&) = delete;
  CurrentCompilerScope& operator=(const CurrentCompilerScope&) = delete;

private:
  CompilerBase* previous_;
};

std::string quoted(const IrFunction& function) {
  std::string text("'");
  text.append(function.hasName() ? function.getName() : "").append("'");
  return text;
}

// Why a type may not appear in a library body; null when it may.
const char* findForbiddenType(const IrType* type) {
  while (type != nullptr) {
    switch (type->getKind()) {
    case IrTypeKind::VOID:
    case IrTypeKind::PRED:
    case IrTypeKind::VECTOR:
      return nullptr;
    case IrTypeKind::SAMPLER:
      return "a sampler type";
    case IrTypeKind::STRUCT:
      return "a struct type";
    case IrTypeKind::POINTER: {
      const auto* pointer = static_cast<const IrPointerType*>(type);
      if (pointer->getAddressSpace() != 0) return "a pointer outside address space 0";
      type = pointer->getPointee();
      break;
    }
    case IrTypeKind::ARRAY:
      type = type->getElementType(0);
      break;
    }
  }
  return nullptr;
}

}  // namespace

bool collectDeclarationNames(std::vector<std::string>& names, std::vector<std::string>& messages) {
  CompileCallbacks callbacks{};
  vornaInitializeCallbacks(&defaultCallbacks, VORNA_CALLBACKS_DEFAULT);
  callbacks = defaultCallbacks;
  callbacks.openFile = &openWithDeclarations;
  callbacks.releaseFile = &releaseWithDeclarations;

  CompileOptions options{};
  initializeOptions(options, DECLARATIONS_FILE);
  UniquePtr<LibraryCompiler> compiler = makeUnique<LibraryCompiler>(&callbacks);
  compiler->setup(&options, nullptr);
  bool compiled = false;
  {
    CurrentCompilerScope current(compiler.get());
    UniquePtr<CallbackFileLoader> loader =
        CallbackFileLoader::create(compiler.get(), compiler->getEngine());
    UniquePtr<CgDialect> dialect = createCgDialect(DIALECT_MODE_CG);
    CompileJob job(makeJobSettings(*compiler, loader.get(), dialect.get(), DECLARATIONS_FILE));
    compiled = job.runFrontHalf();
    if (compiled) {
      Declaration* unit = job.getAstContext()->getTranslationUnit();
      for (Declaration* declaration : unit->getDeclContext()->getDecls(true)) {
        auto* function = dyn_cast<FunctionDecl>(declaration);
        if (function == nullptr) continue;
        InlineByteVector mangled;
        function->getMangledName(mangled);
        names.emplace_back(mangled.data());
      }
    }
  }
  collectDiagnostics(*compiler, messages);
  return compiled;
}

std::vector<std::string> checkLibraryBody(const IrFunction& function) {
  std::vector<std::string> problems;
  const std::string name = quoted(function);
  // One message per kind of fault, with the first case that shows it.
  std::map<std::string, std::string> typeProblems;
  auto checkType = [&](const IrType* type, const char* where) {
    if (const char* reason = findForbiddenType(type))
      typeProblems.emplace(reason, std::string(where));
  };

  IrBasicBlock* exit = function.getExitBlock();
  if (exit == nullptr)
    problems.push_back(name + " has no body");
  else if (exit->getFirstInstruction() != nullptr)
    problems.push_back(name + " has instructions in its exit block");

  checkType(function.getType(), "its result");
  for (IrArgument* argument = function.getFirstArgument(); argument != nullptr;
       argument = argument->getNext())
    checkType(argument->getType(), "an argument");
  bool calls = false;
  bool intrinsics = false;
  for (IrBasicBlock* block = function.getFirstBlock(); block != nullptr; block = block->getNext()) {
    for (IrInstruction* instruction : *block) {
      if (instruction->isCallInstruction() && !calls) {
        calls = true;
        IrFunction* callee = static_cast<IrCallInstruction*>(instruction)->getCallee();
        problems.push_back(name + " calls " + (callee != nullptr ? quoted(*callee) : "''") +
                           ", which could not be inlined (it has no body)");
      }
      if (instruction->isIntrinInstruction() && !intrinsics) {
        intrinsics = true;
        const StringRef intrinsic =
            static_cast<IrIntrinInstruction*>(instruction)->getIntrinsicName();
        problems.push_back(name + " uses the intrinsic '" +
                           std::string(intrinsic.data(), intrinsic.size()) + "'");
      }
      checkType(instruction->getType(), "an instruction");
      for (std::uint32_t i = 0; i < instruction->getOperandCount(); ++i) {
        IrValue* operand = instruction->getOperand(i);
        if (operand != nullptr && !operand->isBasicBlock() && !operand->isFunction())
          checkType(operand->getType(), "an operand");
      }
    }
  }
  for (const auto& [reason, where] : typeProblems)
    problems.push_back(name + " uses " + reason + " (" + where + ")");
  return problems;
}

std::string checkStreamSize(const IrFunction& function, std::size_t words) {
  if (words <= STREAM_WORD_LIMIT) return std::string();
  return quoted(function) + " needs " + std::to_string(words) + " words, more than the " +
         std::to_string(STREAM_WORD_LIMIT) + " a library stream may hold";
}

bool writeLibraryStream(const IrFunction& function, std::vector<std::uint32_t>& words,
                        std::string& message) {
  words.clear();
  RecoveryPoint point;
  RecoveryScope scope(&point);
  try {
    BitWriter writer;
    writeFunctionStream(function, STREAM_READER_FLAGS, STREAM_INDEX_WIDTH, writer);
    words.assign(writer.getWords().begin(), writer.getWords().end());
  } catch (const FatalErrorSignal&) {
    // The writer refuses what the reader could not read back; for a body that is a stream
    // too long for its references.
    message = quoted(function) + " cannot be written as a library stream (" +
              std::to_string(STREAM_INDEX_WIDTH) + "-bit references, at most " +
              std::to_string(STREAM_WORD_LIMIT) + " words)";
    return false;
  }
  message = checkStreamSize(function, words.size());
  return message.empty();
}

std::vector<std::uint8_t> layOutImage(const std::vector<std::string>& names,
                                      const std::vector<std::vector<std::uint32_t>>& streams) {
  std::vector<std::uint8_t> image;
  auto putWord = [&](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      image.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  const auto count = static_cast<std::uint32_t>(streams.size());
  std::vector<std::uint32_t> streamOffsets;
  std::uint32_t index = 8;
  for (const auto& stream : streams) {
    streamOffsets.push_back(index);
    index += static_cast<std::uint32_t>(stream.size() * 4);
  }
  putWord(count);
  putWord(index - 4);
  for (const auto& stream : streams)
    for (std::uint32_t word : stream) putWord(word);

  std::uint32_t nameOffset = index + 16 * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t entry = index + 16 * i;
    putWord(nameOffset - entry);
    putWord(streamOffsets[i] - (entry + 4));
    putWord(0);
    putWord(static_cast<std::uint32_t>(streams[i].size() * 4));
    nameOffset += static_cast<std::uint32_t>(names[i].size() + 1);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    image.insert(image.end(), names[i].begin(), names[i].end());
    image.push_back(0);
  }
  return image;
}

std::string formatImageSource(const std::vector<std::uint8_t>& image, const std::string& origin) {
  std::string text;
  text.append("// Generated by vornalib from ").append(origin).append("; do not edit.\n");
  text.append("// The precompiled standard library: ").append(std::to_string(image.size()));
  text.append(" bytes.\n#include \"ir/SerializedLibrary.h\"\n\nnamespace vorna {\n\n");
  text.append("alignas(4) extern const std::uint8_t SERIALIZED_STANDARD_LIBRARY[] = {");
  for (std::size_t i = 0; i < image.size(); ++i) {
    text.append(i % 16 == 0 ? "\n    " : " ");
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x,", image[i]);
    text.append(byte);
  }
  text.append("\n};\nextern const std::uint32_t SERIALIZED_STANDARD_LIBRARY_SIZE = ");
  text.append("sizeof(SERIALIZED_STANDARD_LIBRARY);\n\n}  // namespace vorna\n");
  return text;
}

LibraryImageBuilder::LibraryImageBuilder() = default;

LibraryImageBuilder::~LibraryImageBuilder() {
  job_.reset();
  dialect_.reset();
  loader_.reset();
  compiler_.reset();
}

IrModule* LibraryImageBuilder::getModule() const {
  return job_ != nullptr ? job_->getIrModule() : nullptr;
}

IrContext* LibraryImageBuilder::getIrContext() const {
  return job_ != nullptr ? job_->getIrContext() : nullptr;
}

bool LibraryImageBuilder::compile(const char* rootPath) {
  checkInternal(compiler_ == nullptr && rootPath != nullptr);
  std::vector<std::string> names;
  if (!collectDeclarationNames(names, messages_)) {
    messages_.push_back("error: the standard library's declaration text does not compile");
    return false;
  }

  initializeOptions(options_, rootPath);
  compiler_ = makeUnique<LibraryCompiler>(nullptr);
  compiler_->setup(&options_, nullptr);
  loader_ = CallbackFileLoader::create(compiler_.get(), compiler_->getEngine());
  dialect_ = createCgDialect(DIALECT_MODE_CG);
  job_ = makeUnique<CompileJob>(makeJobSettings(*compiler_, loader_.get(), dialect_.get(), rootPath));
  bool compiled = false;
  {
    CurrentCompilerScope current(compiler_.get());
    compiled = job_->runFrontHalf() && job_->runIrGeneration();
  }
  collectDiagnostics(*compiler_, messages_);
  if (!compiled) return false;

  IrContextScope scope(job_->getIrContext());
  std::map<std::string, IrFunction*> defined;
  bool known = true;
  for (IrFunction* function = getModule()->getFirstFunction(); function != nullptr;
       function = function->getNext()) {
    if (!function->hasName()) continue;
    defined.emplace(function->getName(), function);
  }
  std::map<std::string, std::size_t> declared;
  for (std::size_t i = 0; i < names.size(); ++i) declared.emplace(names[i], i);
  for (const auto& [name, function] : defined) {
    if (declared.count(name) != 0 || function->hasUses()) continue;
    messages_.push_back("error: '" + name +
                        "' is not a standard-library function and no library function calls "
                        "it (a misspelt name or parameter type?)");
    known = false;
  }
  for (const std::string& name : names) {
    auto found = defined.find(name);
    if (found != defined.end() && found->second->getBlockCount() != 0)
      functions_.push_back({name, found->second});
  }
  inlineCalls();
  return known;
}

void LibraryImageBuilder::inlineCalls() {
  PassRef aliasPass;
  createTrivialAliasAnalysis(aliasPass);
  auto* aliases = static_cast<TrivialAliasAnalysis*>(aliasPass.get());
  aliases->runOnModule(*getModule());
  for (const LibraryFunction& entry : functions_) {
    CallInstructionList pending;
    for (IrBasicBlock* block = entry.function->getFirstBlock(); block != nullptr;
         block = block->getNext())
      for (IrInstruction* instruction : *block)
        if (instruction->isCallInstruction())
          pending.push_back(static_cast<IrCallInstruction*>(instruction));
    while (!pending.empty()) {
      IrCallInstruction* call = pending.back();
      pending.pop_back();
      IrFunction* callee = call->getCallee();
      // A call of a prototype stays; the body check reports it.
      if (callee == nullptr || callee->getBlockCount() == 0) continue;
      CallInstructionList added;
      inlineCall(call, *aliases, added);
      pending.insert(pending.end(), added.begin(), added.end());
    }
  }
}

bool LibraryImageBuilder::buildImage(std::vector<std::uint8_t>& image) {
  checkInternal(job_ != nullptr);
  IrContextScope scope(job_->getIrContext());
  bool valid = true;
  std::vector<std::string> names;
  std::vector<std::vector<std::uint32_t>> streams;
  for (const LibraryFunction& entry : functions_) {
    std::vector<std::string> problems = checkLibraryBody(*entry.function);
    for (std::string& problem : problems) messages_.push_back("error: " + problem);
    if (!problems.empty()) {
      valid = false;
      continue;
    }
    std::vector<std::uint32_t> words;
    std::string message;
    if (!writeLibraryStream(*entry.function, words, message)) {
      messages_.push_back("error: " + message);
      valid = false;
      continue;
    }
    names.push_back(entry.name);
    streams.push_back(std::move(words));
  }
  if (!valid) return false;
  image = layOutImage(names, streams);
  return true;
}

}  // namespace vorna::library

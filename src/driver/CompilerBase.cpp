// The compiler object's infrastructure and the records it hands to the client.
#include "driver/CompilerBase.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "preprocessor/LexerTokenRangeResolver.h"
#include "support/FatalError.h"

namespace vorna {

namespace {

// A null name is copied as the empty string, so the result can always serve as a map key. The
// block is one byte longer than the text, 4 bytes for "abc", and its owner gives it back with
// freeMemory.
char* copyName(const char* name) {
  std::size_t length = name ? std::strlen(name) : 0;
  char* copy = static_cast<char*>(allocate(length + 1));
  if (length) std::memcpy(copy, name, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

CompilerBase::CompilerBase(const CompileCallbacks* clientCallbacks)
    : hasClientCallbacks_(clientCallbacks != nullptr) {
  if (clientCallbacks) clientCallbacks_ = *clientCallbacks;
}

// The files go back first because the release callback may sit in ownCallbacks_, which is
// destroyed further down.
CompilerBase::~CompilerBase() {
  destroyParameterList(parameters_);
  releaseOpenedFiles();
  namedObjects_.clear();
  Vector<DiagnosticLocation*>().swap(locations_);
  tokenRangeResolver_.reset();
  sourceManager_.reset();
  multiplexer_.reset();
  collector_.reset();
  engine_.reset();
  ownCallbacks_.reset();
  languageScope_.reset();
}

// The engine is handed plain pointers to the multiplexer, language scope, resolver and source
// manager, so all four must exist before it. The source manager and the engine refer to each
// other, hence the separate last step. The language mapping is a virtual call, so this cannot run
// from the base constructor.
void CompilerBase::createInfrastructure(const CompileOptions* options) {
  options_ = options;
  tokenRangeResolver_ = makeUnique<LexerTokenRangeResolver>();
  collector_ = makeUnique<OutputDiagnosticCollector>(this);
  multiplexer_ = DiagnosticMultiplexer::create();
  multiplexer_->addConsumer(collector_.get());
  // The old scope ends before its successor is constructed; a plain assignment would have both
  // alive at once.
  languageScope_.reset();
  languageScope_ = makeUnique<MessageLanguageScope>();
  setMessageLanguage(languageScope_.get(), mapMessageLanguage(options->messageLanguage));
  sourceManager_ = makeUnique<SourceManager>();
  engine_ = DiagnosticEngine::create(multiplexer_.get(), languageScope_.get(),
                                     tokenRangeResolver_.get(), sourceManager_.get());
  sourceManager_->setDiagnosticEngine(engine_.get());
}

const CompileCallbacks* CompilerBase::getCallbacks() const {
  if (hasClientCallbacks_) return &clientCallbacks_;
  return ownCallbacks_.get();
}

// The new list is stored only once it is filled, so a failure in setDefaultCallbacks leaves no
// list instead of a partial one. Pointers returned by an earlier call are invalid from the reset
// on.
const CompileCallbacks* CompilerBase::useOwnCallbacks() {
  ownCallbacks_.reset();
  UniquePtr<CompileCallbacks> list = makeUnique<CompileCallbacks>();
  setDefaultCallbacks(list.get());
  ownCallbacks_ = std::move(list);
  return ownCallbacks_.get();
}

// Growing the vector here lets the later push_back run without allocating, so a file already
// received cannot be lost to a failed allocation.
void CompilerBase::reserveOpenedFile() { openedFiles_.reserve(openedFiles_.size() + 1); }

void CompilerBase::recordOpenedFile(SourceFile* file) {
  if (file != nullptr) openedFiles_.push_back(file);
}

std::size_t CompilerBase::getOpenedFileCount() const {
  // Works on a copy, so the recorded list stays untouched. Files A, B, A sort to A, A, B and count
  // as 2.
  Vector<SourceFile*> files(openedFiles_);
  std::sort(files.begin(), files.end(), std::less<SourceFile*>());
  return static_cast<std::size_t>(std::unique(files.begin(), files.end()) - files.begin());
}

void CompilerBase::recordFileName(const char* name, SourceFile* file) {
  if (filesByName_.count(name) != 0) return;
  char* key = copyName(name);
  // Frees the key if emplace throws; once the map holds the key, the guard is disarmed.
  struct KeyGuard {
    char* key;
    ~KeyGuard() {
      if (key) freeMemory(key);
    }
  } guard{key};
  filesByName_.emplace(key, file);
  guard.key = nullptr;
}

SourceFile* CompilerBase::findOpenedFile(const char* name) const {
  auto found = filesByName_.find(name);
  return found == filesByName_.end() ? nullptr : found->second;
}

void CompilerBase::releaseOpenedFiles() {
  const CompileCallbacks* callbacks = getCallbacks();
  // Taken out first: a file is given back once, whatever happens after.
  Vector<SourceFile*> files;
  files.swap(openedFiles_);
  std::sort(files.begin(), files.end(), std::less<SourceFile*>());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  // Without a release callback the files are merely forgotten.
  if (callbacks != nullptr && callbacks->releaseFile != nullptr)
    for (SourceFile* file : files) callbacks->releaseFile(file, options_);
  // The entries hold dangling keys until the clear, so no lookup may come in between.
  for (auto& entry : filesByName_) freeMemory(const_cast<char*>(entry.first));
  filesByName_.clear();
  for (auto& entry : placeholderFiles_) {
    // The file name is the same block as the map key, so it is freed through one of them only.
    freeMemory(const_cast<char*>(entry.second->fileName));
    freeMemory(entry.second);
  }
  placeholderFiles_.clear();
  // Every location handed out by makeDiagnosticLocation becomes invalid here.
  for (DiagnosticLocation* location : locations_) freeMemory(location);
  locations_.clear();
}

// The presumed name is looked up among the opened files first. A name not recorded there gets a
// placeholder without text, which later locations of the same name share.
const DiagnosticLocation* CompilerBase::makeDiagnosticLocation(SourceLocation location) {
  if (!sourceManager_ || !location.isValid() || location.word0 == 0) return nullptr;
  const char* name = sourceManager_->getPresumedFileName(location);
  SourceFile* file = findOpenedFile(name);
  if (file == nullptr) {
    auto found = placeholderFiles_.find(name);
    if (found != placeholderFiles_.end()) {
      file = found->second;
    } else {
      // Made whole before it is entered, so that a failure leaves nothing half-owned.
      UniquePtr<SourceFile> placeholder = makeUnique<SourceFile>();
      placeholder->fileName = nullptr;
      placeholder->text = nullptr;
      placeholder->size = 0;
      char* copy = copyName(name);
      placeholder->fileName = copy;
      struct Guard {
        char* copy;
        ~Guard() {
          if (copy) freeMemory(copy);
        }
      } guard{copy};
      placeholderFiles_.emplace(copy, placeholder.get());
      guard.copy = nullptr;
      file = placeholder.release();
    }
  }
  std::uint32_t line = sourceManager_->getLineNumber(location);
  std::uint32_t column = sourceManager_->getColumnNumber(location);
  // Room is made before the allocation so that push_back cannot fail and leak the position. Each
  // position has its own block, so the client's pointers stay valid when the vector grows.
  locations_.reserve(locations_.size() + 1);
  auto* position = static_cast<DiagnosticLocation*>(allocate(sizeof(DiagnosticLocation)));
  position->file = file;
  position->line = line;
  position->column = column;
  locations_.push_back(position);
  return position;
}

void CompilerBase::raisePendingFatalError() {
  if (pendingFatalError_ == 0) return;
  std::uint32_t code = pendingFatalError_;
  // Cleared before raising, so that one recorded error is raised once; zero means that none is
  // pending.
  pendingFatalError_ = 0;
  raiseFatalError(code);
}

}  // namespace vorna

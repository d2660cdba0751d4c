// The thread slots of the current compile.
#include "driver/CompileRecord.h"

namespace vorna {

// Keeps the current compiler and its record per thread under two separate slot keys, both invalid
// until start-up allocates them; the setters return no earlier value, so a caller that must
// restore one reads it first.
ThreadSlotKey currentCompilerKey = INVALID_THREAD_SLOT_KEY;
ThreadSlotKey currentCompileRecordKey = INVALID_THREAD_SLOT_KEY;

CompilerBase* getCurrentCompiler() { return getThreadSlotPointer<CompilerBase>(&currentCompilerKey); }

void setCurrentCompiler(CompilerBase* compiler) {
  setThreadSlotPointer(&currentCompilerKey, compiler);
}

CompileRecord* getCurrentCompileRecord() {
  return getThreadSlotPointer<CompileRecord>(&currentCompileRecordKey);
}

void setCurrentCompileRecord(CompileRecord* record) {
  setThreadSlotPointer(&currentCompileRecordKey, record);
}

}  // namespace vorna

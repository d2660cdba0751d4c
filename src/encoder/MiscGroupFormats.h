// The special group of major opcode 31: each member's own layout.
#pragma once

#include "encoder/InstructionEncoder.h"

namespace vorna {

// Declares encoders that share one signature, taking an EncodeCall and returning an int, so
// callers can hold them behind one function type. Opcode 190 has its own function although the
// name encodeOpcodes189To192 spans it too.
int encodeOpcodes156To162(const EncodeCall& call);
int encodeOpcode188(const EncodeCall& call);
int encodeOpcodes189To192(const EncodeCall& call);
int encodeOpcode190(const EncodeCall& call);
int encodeOpcodes208And209(const EncodeCall& call);
int encodeOpcodes210And211(const EncodeCall& call);
int encodeOpcode212(const EncodeCall& call);
int encodeOpcode213(const EncodeCall& call);
int encodeOpcodes216And217(const EncodeCall& call);
int encodeOpcodes356And357(const EncodeCall& call);
int encodeOpcodes361To365(const EncodeCall& call);

}  // namespace vorna

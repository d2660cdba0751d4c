// The target base record and its built-in look-up.
#include "support/TargetDescription.h"

#include "support/Memory.h"
#include "support/TextUtilities.h"

namespace vorna {

namespace {

// Presents a target's built-ins to the shared look-up by checksum.
class BuiltinTableView final : public ChecksummedEntryTable {
public:
  // The view holds a reference, so it must not outlive its target; findBuiltin builds one for a
  // single look-up.
  explicit BuiltinTableView(const TargetDescription& target) : target_(target) {}
  std::uint32_t getEntryCount() const override { return target_.getBuiltinCount(); }
  const void* getEntry(std::uint32_t index) const override { return target_.getBuiltin(index); }

private:
  const TargetDescription& target_;
};

}  // namespace

TargetDescription::TargetDescription(StringRef architecture, StringRef model,
                                     std::uint32_t revision, StringRef instructionSet,
                                     std::uint8_t flag, StringRef* predefinedMacros)
    : architecture_(architecture),
      model_(model),
      revision_(revision),
      instructionSet_(instructionSet),
      flag_(flag),
      predefinedMacros_(predefinedMacros) {}

// Frees the holder the constructor took over; a target built without one has nothing to free.
TargetDescription::~TargetDescription() {
  if (predefinedMacros_ != nullptr) destroyObject(predefinedMacros_);
}

// The cast back works because the look-up returns the very pointer getBuiltin supplied. It reads
// the checksum from the start of the entry, so id must stay the first member of
// TargetBuiltinEntry.
const TargetBuiltinEntry* TargetDescription::findBuiltin(const char* name) const {
  return static_cast<const TargetBuiltinEntry*>(findEntryByChecksum(BuiltinTableView(*this), name));
}

// Made with makeObject to match the destroyObject call in the destructor.
StringRef* TargetDescription::makePredefinedMacroHolder(StringRef text) {
  return makeObject<StringRef>(text);
}

}  // namespace vorna

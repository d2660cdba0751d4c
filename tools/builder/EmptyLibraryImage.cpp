// The library image of the builder's own stage: no functions, count 0 and an empty index
// right after the header. The module itself links the image the builder generates.
#include "ir/SerializedLibrary.h"

namespace vorna {

alignas(4) extern const std::uint8_t SERIALIZED_STANDARD_LIBRARY[] = {
    0x00, 0x00, 0x00, 0x00,  // function count
    0x04, 0x00, 0x00, 0x00,  // index offset, relative to this word
};
extern const std::uint32_t SERIALIZED_STANDARD_LIBRARY_SIZE = sizeof(SERIALIZED_STANDARD_LIBRARY);

}  // namespace vorna

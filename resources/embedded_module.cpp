// The compressed resource modules, as the build embedded them.
#include "resources/resources.h"

extern "C" {
extern const unsigned char SetwrightResourceModuleEnglish[];
extern const unsigned long SetwrightResourceModuleEnglish_size;
extern const unsigned char SetwrightResourceModuleJapanese[];
extern const unsigned long SetwrightResourceModuleJapanese_size;
}

// The same flag picks both the array and the length, so the two must be asked for together. A null
// size skips the length, and the array is static and must not be freed.
const unsigned char* EmbeddedResourceModule(bool japanese, size_t* size) {
    if (size) *size = japanese ? SetwrightResourceModuleJapanese_size : SetwrightResourceModuleEnglish_size;
    return japanese ? SetwrightResourceModuleJapanese : SetwrightResourceModuleEnglish;
}

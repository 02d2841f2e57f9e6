#ifndef ZOLMA_SIMULATOR_FUNCTIONNAMES_H
#define ZOLMA_SIMULATOR_FUNCTIONNAMES_H

#include <string_view>

namespace qvsim {

// Whether `name` is a function of the library interface (what "fail" may name).
bool isLibraryFunction(std::string_view name);

}  // namespace qvsim

#endif

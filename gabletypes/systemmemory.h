#pragma once

#include <cstdint>
#include <string>

// What the process may still take from the system before it allocates a
// large buffer that a file or a request declared. Memory the system promises
// without having it (overcommitted) ends the process when it is touched, so a
// buffer that does not fit is refused before it is made, with the figures.
namespace GableTypes
{

// The system's available memory and its free swap, in bytes; the largest
// number when the system does not say. A limit set by setMemoryLimit caps it.
uint64_t memoryAvailable();

// True when `bytes` fit in memoryAvailable(); the figure compared against
// goes to *available when given.
bool memoryFits(uint64_t bytes, uint64_t* available = nullptr);

// "needs 25.8 GB of memory, 11.2 GB are available", for the refusals.
std::string memoryShortfall(uint64_t bytes, uint64_t available);

// Caps what memoryAvailable() reports (0 removes the cap), process-wide: the
// refusals can then be met with pictures of a few kilobytes.
void setMemoryLimit(uint64_t bytes);

} // namespace GableTypes

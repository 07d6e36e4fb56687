// Memory kept back for reporting an exhausted process.
//
// When memory runs out, a std::bad_alloc is thrown and the reporter must
// still name it, walk the threads, compute the report and show the box, all
// of which allocate. So a reserve of address space is held from the start
// and given back to the system the moment a std::bad_alloc is thrown (the
// interposed __cxa_throw looks at the thrown type: a pointer comparison per
// throw). Everything after that allocates from the room it leaves.
#pragma once

namespace vantrel::crash {

// True after a std::bad_alloc gave the reserve back (until it is restored).
bool memoryReserveReleased();

// Takes the reserve again after an error is over, when the system has the
// memory; harmless when it is held. Not for signal handlers.
void restoreMemoryReserve();

// Gives the reserve back to the system (a program about to load its large
// libraries under an address-space limit, where they would not fit beside
// it); restoreMemoryReserve takes it again. Not for signal handlers.
void releaseMemoryReserve();

} // namespace vantrel::crash

// What the runs of one process take of the machine beyond their pictures:
// the memory allocator's arenas, and the decoders' threads when several
// runs share the cores.
#pragma once

namespace vantrel::media {

// How many runs this process means to have at once (vantrel-convert's -j);
// 1 unless told. With several, each run's decoder gets its share of the
// cores instead of a thread per core, so that the threads, their stacks and
// their memory grow with the runs, not with runs times cores.
void setConcurrentRuns(int runs);

// The decoder threads a run asks for: 0 (the library's choice, a thread per
// core) for a run alone, else the run's share of the cores, at least 1.
int decoderThreadsPerRun();

// Called before a run's threads start, once per process: glibc gives every
// thread that allocates an arena of its own, up to eight per core, each
// reserving 64 MB of address space; a run's handful of threads then needs
// half a gigabyte of address space for a few megabytes of use, which fails
// every run under an address-space limit (ulimit -v) that the pictures fit
// in easily. Two arenas are as fast here (the stages allocate little
// besides pictures, which are pooled).
void limitAllocatorArenas();

// Called before a run starts, once per process: under a file-size limit
// (ulimit -f) the write that crosses it must fail with EFBIG, so that the
// run ends with "File too large" and nothing at the output path, instead
// of the whole program being killed by SIGXFSZ with no word said.
void failWritesPastFileSizeLimit();

} // namespace vantrel::media

// Marks the functions every event written passes through. The compiler gathers
// them into one stretch of code, so a writer touches a few code pages per event
// instead of one per source file; on hosts where each system call costs the
// process its address translations, every page touched between two writes is
// paid again for every event.
#pragma once

#define KEP_WRITE_PATH __attribute__((hot))

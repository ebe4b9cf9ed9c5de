/* One shared-memory ring per process, without a stream object (C and C++).

   The ring is a System V segment of length-prefixed records guarded by three
   semaphores; any number of processes write and read it. A ring is named by
   an IPC key or by a path name, whose key is ftok(path, 71); the file is
   created empty (mode 0644) when it does not exist. Records are moved as raw
   bytes, one per call. ReadSHM and SkipSHM wait for a record, WriteSHM for
   room. Results: 0, or a negative code of retcodes.h; -1 also when the
   process holds no ring.

   ReadSHM, SkipSHM and WriteSHM hold the process's signals from their first
   step to their end. A signal with a handler that arrives meanwhile ends
   the call's wait with -11 (INTERRUPTED), one of SIGINT, SIGALRM, SIGTERM
   and SIGIO even when the caller blocks it; its handler runs once, before
   the call returns, and the caller's mask is left as it was. A call that
   did not have to wait completes, and the handler runs as it returns. A
   fault inside the call itself (a bad pointer passed to it) ends the process
   with the signal's default action, without its handler.

   A process reads and writes only the ring it created or opened through
   these functions; to remove a ring it must have created or opened it. */
#ifndef KEP_RINGFUNCS_H
#define KEP_RINGFUNCS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes (or empties) the ring of `size` data bytes at the key; it is left
   detached: open it to use it. */
int CreateSHM(int size, int key);
int CreateSHMbyName(int size, const char* path);
/* Attaches to an existing ring, taking its size; 0 at once when a ring is
   already attached. */
int OpenSHM(int key);
int OpenSHMbyName(const char* path);
/* Removes the ring this process created or opened (the key or path only
   becomes the process's key): 0, or -1 when it holds none. */
int DestroySHM(int key);
int DestroySHMbyName(const char* path);
/* Drops every record of the attached ring. */
int ClearSHM(void);
/* Takes the oldest record into buffer: on entry *length is the buffer's
   capacity, on return the record's length. -4 with *length = the length
   needed when the buffer is too small (the record stays in the ring). */
int ReadSHM(void* buffer, int* length);
/* Drops the oldest record. */
int SkipSHM(void);
/* Appends one record of length bytes (1 to the ring size - 4). */
int WriteSHM(const void* data, int length);
/* *size := the ring's data size, *used := its bytes in use (records with
   their 4-byte length words). */
int InfoSHM(int* size, int* used);

#ifdef __cplusplus
}
#endif

#endif

/* The logging functions of data-acquisition clients (C and C++).

   A client logs each event by handing WriteFullMiniKepir two in-memory copies
   of it in the event object format: the full event (event type 0) and the
   reduced mini event (event type 1). The full event goes to the run's DST file
   and the mini event to the run's mini file below $QV_ROOT_PATH, and a tag for
   the event is appended to the run's event directory:

     <root>/<S>/YY/expEE/dst/runRRRRR/runRRRRR_fileFFF.dst
     <root>/<S>/YY/expEE/mini/runRRRRR/runRRRRR_fileFFF.mini
     <root>/REAL/YY/expEE/dst/runRRRRR/runRRRRR.idx

   S is REAL, or TEST while TEST_Flag is nonzero. A new run closes everything
   and opens the files of the run's next file number; a DST file that reaches
   the size limit is closed after the event, and the next event opens the next
   file number. The raw record of each event's "DEVT" table can be fed to an
   event-manager partition too.

   All functions work on process-wide objects: one thread, one logged event
   stream per process. The events are changed in place: the copier rewrites
   the definition position word of each table. Results: 0 or a positive count,
   or a negative code of retcodes.h, or one of the codes below, or -100 - c
   for the event manager's code c. */
#ifndef KEP_L4ALOG_H
#define KEP_L4ALOG_H

/* The logging functions' own codes. */
enum KepLogCode {
    KEP_LOG_CANNOT_OPEN = -3,      /* a file, the event directory or the partition cannot be opened */
    KEP_LOG_NO_FILE_NUMBER = -8,   /* the run's file number cannot be had */
    KEP_LOG_HEADERS_DIFFER = -666  /* the full and the mini event headers differ */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero: DST and mini files and their numbering go under TEST. */
extern int TEST_Flag;
/* Offered to clients; nothing in the library reads it. */
extern int DEVT_DQMon_ON;

/* Logs one event: 0, or the byte count of a DST file that was finished (at a
   run change or on reaching the size limit), or a negative code. A negative
   code leaves nothing of the event in the DST file, the mini file, the event
   directory or the partition, so the call may be made again (after freeing
   room, say) and files the event once. The event that reaches the size limit
   is filed whatever becomes of the close that follows it: a close or a move
   to the next file number that fails then is owed, and the next call of the
   run finishes it before anything else; while it keeps failing, that call
   returns its code and files nothing. A close(2) that failed there leaves
   its file closed (writes may be lost with it): the next call, of this run or
   another, returns -1 for it once (ErrorFull or ErrorMini name the file and
   the error) and files nothing; the call after it goes on in the next file. */
int WriteFullMiniKepir(void* full, void* mini);
/* Closes the mini file, flushes the event directory, closes the DST file and
   moves to the next file number: the DST file's byte count, 0, or a code. A
   close owed since the size limit is what it finishes; a close(2) that failed
   there it reports first, once, with -1. */
int CloseFullMini(void);
/* Closes the event directory: its close result, or 0 when it is not open. */
int CloseKepir(void);

int IsOpenKepir(void); /* 1 when the event directory is open, else 0 */
int IsOpenDst(void);   /* 1 when a DST file is open, else 0 */
int IsOpenMini(void);  /* 1 when a mini file is open, else 0 */

/* Message texts of the last failures. ErrorKepir gives null while the event
   directory is not open; ErrorFull and ErrorMini give the copier's message,
   " <=> " and its file's message. Each call composes the text afresh into a
   buffer of its own, valid until the next call of the same function. */
const char* ErrorKepir(void);
const char* ErrorFull(void);
const char* ErrorMini(void);

/* Size limit of DST files in bytes (200000000 unless set). */
void SetDstSizeLimit(int bytes);
/* DST writing off when flag is nonzero; mini writing off in any case. */
void SetAllNoWrite(int flag);
void SetDstNoWrite(int flag);
void SetMiniNoWrite(int flag);

/* Size and use of the file system of the DST (mini) file, in MiB: 0 or -1
   (also when no file is open). */
int InfoDiskFull(int* total, int* used);
int InfoDiskMini(int* total, int* used);

/* Word 5 (event type), word 0 (run) or word 1 (event number) of an event's
   header, or a negative code when it is no event header. */
int GetEventKind(void* event);
int GetRunNumber(void* event);
int GetEventNumber(void* event);

/* Feeding of each event's "DEVT" record to an event-manager partition. */
void SetEmgFlag(int flag);               /* on (nonzero) or off */
int SetEmgPartition(const char* name);   /* feeding on and the partition's name: 0 or -15 */
void SetEmgSegNum(int count);            /* segments of a partition created here (4) */
void SetEmgSegLen(int bytes);            /* their length in bytes (250000) */
/* Attaches the partition now when feeding is on and it is not attached:
   0 or -100 - c. */
int OpenEMGpart(void);
/* An event with more "DEVT" records than the partition has segments is
   refused with -107 before anything of it is filed: the records of an event
   are all placed before any is handed on. */

#ifdef __cplusplus
}
#endif

#endif

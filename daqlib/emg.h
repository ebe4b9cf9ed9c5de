/* Shared-memory event manager: one producer hands events to up to 16 consumer
   processes on the same host through a named partition (a System V shared-memory
   segment at one of the keys 32 to 39 plus its semaphore sets).

   Every function returns one of the EMG_ codes below. A call that returns
   EMG_INTERRUPTED (17) was interrupted by a signal while waiting and changed
   nothing: it may simply be repeated. A call that may wait holds the
   process's signals back from its first step to its end; its wait may spin
   for a moment before it sleeps, and it sleeps in slices of 20 ms. A signal
   with a handler that arrives at any moment of such a call ends its wait with
   17, at once during a spin and within one slice during a sleep; its handler
   runs once, before the call returns, and the caller's signal mask is left as
   it was. A signal without a handler takes effect within a slice as it would
   during any sleep: it ends or stops the process, or is dropped when ignored,
   and the wait goes on. While the signals are held, a fault inside the call
   itself (a bad pointer passed to it) ends the process with the signal's
   default action, without its handler. Usable from C and C++. */
#ifndef KEP_EMG_H
#define KEP_EMG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the whole event manager. */
enum {
    EMG_SUCCESS = 0,
    EMG_FAILURE = 1,            /* not attached, no handle, invalid argument, failed system call */
    EMG_IS_CONSUMER = 3,        /* the process already has a consumer handle */
    EMG_IS_ATTACHED = 4,        /* the process is already attached */
    EMG_NO_PARTITION = 5,       /* attach only and no such partition; invalid selector */
    EMG_TOO_BIG = 7,            /* no free key; event longer than a segment or the buffer;
                                   record shorter than its header */
    EMG_BAD_SEGMENT = 9,        /* invalid segment or not held; no open segment; null output;
                                   no consumer slots in this process */
    EMG_NOTHING = 14,           /* nothing available and the no-wait flag was given */
    EMG_NO_CONSUMER = 15,       /* emg_relcon without a consumer handle */
    EMG_INTERRUPTED = 17,       /* a wait was interrupted by a signal: repeat the call */
    EMG_INCOMPATIBLE = 18,      /* existing partition too small, not a partition, or refused */
    EMG_DROP_NOT_ATTACHED = 23  /* emg_drop while not attached */
};

/* emg_attach flags. */
#define EMG_ATTACH_ONLY 0x10     /* never create */
#define EMG_ATTACH_NOGATE 0x20   /* count this attach without taking the gate */
#define EMG_CREATE_WAITCONS 0x40 /* at creation: producer waits for a waiting consumer */
#define EMG_ATTACH_NEW 0x80      /* refuse an existing partition */
#define EMG_CREATE_FREE 0x100    /* at creation: free segments that nobody takes */
#define EMG_CREATE_NORECLAIM 0x200 /* at creation: never reclaim queued segments */
/* emg_release flag. */
#define EMG_RELEASE_KEEP 2       /* keep the partition even when this is the last process */
/* emg_allocate, emgsc_get, emg_get_segment, emg_get_event, emg_get_length flag. */
#define EMG_NOWAIT 4
/* emg_distribute flag. */
#define EMG_EVERY_SLOT 8         /* assign to every registered consumer */
/* emgsc_register / emg_consum flags. */
#define EMGSC_NOQUOTA 0x01       /* every matching segment is assigned */
#define EMGSC_TAKE_QUEUED 0x10   /* assign already queued matching segments at registration */

/* Partition flag bits (first word of the partition). */
#define EMG_PFLAG_FREE 0x1
#define EMG_PFLAG_RECLAIM 0x2
#define EMG_PFLAG_WAITCONS 0x4

/* Limits of the geometry a partition may be created with. */
#define EMG_MAX_SEGMENTS 32767
#define EMG_NAME_LEN 16
#define EMG_SLOTS 16

/* A process's handle on one segment (process-local, never stored in shared memory). */
typedef struct emg_segment {
    int index;    /* -1: none */
    void* data;   /* the segment's data in this process */
    int capacity; /* the partition's segment length */
    int fill;     /* bytes used by events */
    int em;       /* OR of the events' em words (-1 when that OR is 0 once distributed) */
    int cm;       /* OR of the events' cm words */
    int nevents;
} emg_segment;

/* Per-process state (one per process: emg_root). */
typedef struct emg_root_t {
    int flags;          /* bit 0 attached, bit 1 owns consumer slots */
    int shmid;          /* id of the attached partition segment */
    void* partition;    /* the partition in this process */
    void* consumers;    /* its consumer records */
    void* segdescs;     /* its segment descriptors */
    int slotmask[2];    /* the slots this process registered */
    int nseg;           /* geometry of the attached partition, checked at attach */
    int seglen;
} emg_root_t;

#define EMG_ROOT_ATTACHED 0x1
#define EMG_ROOT_CONSUMER 0x2

/* A consumer slot handle (allocated by emgsc_register, freed by emgsc_unregister). */
typedef struct emgsc_handle {
    emg_root_t* root;
    int slot; /* 0 to 15 */
} emgsc_handle;

extern emg_root_t emg_root;
extern emgsc_handle* emgsc_conptr; /* the process's one handle, null when no consumer */

/* Partition */
int emg_ctrl(int selector, int* value); /* 0 segment count, 1 segment length (for creation) */
int emg_init(void);
int emg_stat(int selector, int* out);
int emg_attach(const char* name, int flags);
int emg_release(const char* name, int flags);
int emg__gate(int close);
int emg__tmask(int mask[2]);
int bcount(unsigned word);

/* Producer */
int emg_put_event(const void* event);
int emg_flush(void);
int emg_allocate(emg_segment* seg, int flags);
int emg_distribute(emg_segment* seg, int flags);
int emg_drop(emg_segment* seg);
int emg_purge_unused(void);

/* Consumer slots */
int emgsc_register(emgsc_handle** out, emg_root_t* root, unsigned em, unsigned cm, int quota,
                   int flags);
int emgsc_get(emgsc_handle* h, emg_segment* seg, int flags);
int emgsc_free(emgsc_handle* h, emg_segment* seg);
int emgsc_unregister(emgsc_handle* h);
int emg_consum(unsigned em, unsigned cm, int quota, int flags);
int emg_get_segment(emg_segment* seg, int flags);
int emg_free_segment(emg_segment* seg, int ignored);
int emg_relcon(void);

/* Event reader */
int emg_get_event(void* buf, int maxlen, int flags);
int emg_get_length(int* len, int flags);
int emg_rel_evseg(void);
int emg_ignore(void);
int emg_evtcpy(const void* from, void* to, int len);

#ifdef __cplusplus
}
#endif

#endif

/* The state of an event directory as exchanged with clients, and the event
   properties handed to a directory stream's filter. Plain C layouts: the
   handle interface passes them to and from C programs. */
#ifndef KEP_KEPINFO_H
#define KEP_KEPINFO_H

#include <stdint.h>

#define KEP_DATA_NAME_SIZE 256

typedef struct KepInfo {
    int32_t year;       /* four digits */
    int32_t exp;        /* experiment */
    int32_t run;
    int32_t event;      /* event number of the last tag */
    int32_t time;       /* seconds since 1970 */
    int32_t evclass;    /* trigger-class bits */
    int32_t dstOffset;  /* byte offset of the event in the DST file, -1 none */
    int32_t miniOffset; /* byte offset of the event in the mini file, -1 none */
    int32_t fileNo;     /* 0 not set, -1 the data file is named by dataName */
    char dataName[KEP_DATA_NAME_SIZE];
} KepInfo;

typedef struct EventProp {
    int32_t year;
    int32_t exp;
    int32_t run;
    int32_t event;
    int32_t time; /* seconds since 1970 */
    int32_t evclass;
} EventProp;

/* Layout checks that C99 and C++11 both accept. */
typedef char kep_kepinfo_layout_check[sizeof(KepInfo) == 9 * 4 + KEP_DATA_NAME_SIZE ? 1 : -1];
typedef char kep_eventprop_layout_check[sizeof(EventProp) == 6 * 4 ? 1 : -1];

#endif

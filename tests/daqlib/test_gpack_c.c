/* The public headers of the handle interface, the DST read-back and the
   byte-order helpers compiled as C: a C client writes a DST file through
   handles and reads its raw records back. Exits 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "export.h"
#include "gpack.h"
#include "l4aAuxdsk.h"
#include "retcodes.h"

static int failures = 0;

#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                      \
        }                                                                    \
    } while (0)

int main(void) {
    char path[] = "/tmp/gpack_c_XXXXXX";
    int fd = mkstemp(path);
    CHECK(fd >= 0);
    if (fd < 0) return 1;
    close(fd);

    /* Write two events, each with a raw record of 3 words in "DEVT". */
    int h = gp_setstream(GP_FILESTREAM);
    CHECK(h >= 0);
    CHECK(gp_setname(h, path, WriteMode) == KEP_SUCCESS);
    CHECK(gp_settarget(h, LittleEndianGFloat) == 0);
    CHECK(gp_open(h) == 0);
    for (int event = 1; event <= 2; ++event) {
        EventHdr hdr = {77, event, 3, 1000000000, 1, FullEvent};
        int32_t devt[4] = {0, export_i(0x11223344), export_i(event), export_i(-1)};
        float other[2] = {1.5f, -2.0f};
        CHECK(gp_putevt(h, &hdr) == 0);
        CHECK(gp_puttab(h, "CAL", 2, 1, "2F", other) == 0);
        CHECK(gp_puttab(h, "DEVT", 1, 4, "I", devt) == 0);
        CHECK(gp_flush(h) == 0);
    }
    CHECK(gp_close(h) > 0);
    CHECK(gp_delstream(h) == 0);

    /* Read the records back: big-endian words as they were stored. */
    int dst = l4aDstOpen(path, 0);
    CHECK(dst >= 0);
    for (int event = 1; event <= 2; ++event) {
        unsigned char* rec = NULL;
        int len = l4aGetDaq(dst, &rec, 0);
        CHECK(len == 12);
        if (len == 12) {
            const unsigned char want[12] = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, (unsigned char)event,
                                            0xff, 0xff, 0xff, 0xff};
            CHECK(memcmp(rec, want, 12) == 0);
            int32_t w;
            memcpy(&w, rec + 4, 4);
            CHECK(import_i(w) == event);
        }
    }
    unsigned char* rec = NULL;
    CHECK(l4aGetDaq(dst, &rec, 0) == KEP_END_OF_DATA);
    CHECK(l4aDstClose(dst, 0) == 0);

    /* Texts and refusals. */
    CHECK(strcmp(gp_rcmsg(KEP_NOT_IMPLEMENTED), "NOT_IMPLEMENTED") == 0);
    CHECK(strcmp(gp_errmsg(dst), "Stream is not initialized") == 0);
    int mem = gp_setstream(GP_RAMSTREAM);
    CHECK(gp_setkey(mem, 5) == KEP_NOT_IMPLEMENTED);
    KepInfo info;
    CHECK(gp_getkepinfo(mem, &info) == KEP_NOT_IMPLEMENTED);
    CHECK(gp_delstream(mem) == 0);
    CHECK(import_s((short)0xFFFF) == -1);

    unlink(path);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}

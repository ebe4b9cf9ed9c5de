/* A data-acquisition client written in C: the logging and ring functions
   are reached through their C headers alone. */
#include "l4alog.h"
#include "ringfuncs.h"

int c_client_logs(void* full, void* mini) {
    int total = 0, used = 0;
    TEST_Flag = 0;
    DEVT_DQMon_ON = 1;
    SetDstSizeLimit(100000);
    SetEmgFlag(0);
    if (GetEventKind(full) != 0 || GetEventKind(mini) != 1) return -100;
    if (WriteFullMiniKepir(full, mini) != 0) return -101;
    if (!IsOpenDst() || !IsOpenMini() || !IsOpenKepir()) return -102;
    if (InfoDiskFull(&total, &used) != 0 || total <= 0) return -103;
    if (ErrorFull() == 0 || ErrorKepir() == 0) return -104;
    return CloseFullMini();
}

int c_client_ring(int key) {
    char buf[8];
    int len = sizeof buf;
    if (CreateSHM(64, key) != 0 || OpenSHM(key) != 0) return -1;
    if (WriteSHM("abc", 3) != 0 || ReadSHM(buf, &len) != 0 || len != 3) return -2;
    return DestroySHM(key);
}

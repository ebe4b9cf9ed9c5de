// The package state: fixed tables, zero when the library is loaded, living as
// long as it stays loaded.
#include "kep.h"

namespace rich {

int m4pm[16], m4pc[16], m4x[16], m4y[16];
int m4c[4][4];
int m16pm[4][16], m16pc[4][16], m16x[4][16], m16y[4][16];
int m16a[8][8], m16c[8][8];
fedchrec fedch[kFeds][kConnectors];
fplslot fplch[kSupermodules][kGroupColumns][kGroupRows];

std::uint8_t hotchannels[kFeds][kPayloadBytes];
hitstat hits;
fedrec fedr[kFeds];
int curev;

const char* const sccolor[17] = {"000000", "111111", "222222", "333333", "444444", "555555",
                                 "666666", "777777", "888888", "999999", "AAAAAA", "BBBBBB",
                                 "CCCCCC", "DDDDDD", "EEEEEE", "FFFFFF", "FF0000"};

}  // namespace rich

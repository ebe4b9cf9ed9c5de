/* Byte-order helpers offered to client programs (C and C++). They build and take
   apart the bytes explicitly, most significant byte first in memory, so they
   behave the same on every host without a byte-order test. */
#ifndef KEP_EXPORT_H
#define KEP_EXPORT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value with its bytes in big-endian order (host to big-endian). */
int export_i(int value);
/* The 16-bit value in big-endian byte order, sign-extended to int. */
int export_s(short value);
/* A big-endian 32-bit value in host order. */
int import_i(int value);
/* A big-endian 16-bit value in host order, sign-extended. */
int import_s(short value);

#ifdef __cplusplus
}
#endif

#endif

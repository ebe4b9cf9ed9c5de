/* Return codes of the event library (streams, directory streams, handle, logging
   and read-back functions): 0 or a positive count on success, one of these on failure. */
#ifndef KEP_RETCODES_H
#define KEP_RETCODES_H

enum KepRetCode {
    KEP_SUCCESS = 0,
    KEP_FAILURE = -1,
    KEP_END_OF_DATA = -2,
    KEP_NOT_OPEN = -3,
    KEP_BUFFER_OVERFLOW = -4,
    KEP_BUFFER_UNDERFLOW = -5,
    KEP_WRONG_DATA_SIZE = -6,
    KEP_NOT_EXIST = -7,
    KEP_DISK_OVERFLOW = -8,
    KEP_RESOURCE_BUSY = -9,
    KEP_TOO_MANY_LOCKS = -10,
    KEP_INTERRUPTED = -11,
    KEP_DEADLOCK = -12,
    KEP_TIMEOUT = -13,
    KEP_INTERNAL_ERROR = -14,
    KEP_OUT_OF_MEMORY = -15,
    KEP_INVALID_DATA = -16,
    KEP_INVALID_FORMAT = -17,
    KEP_UNEXPECTED_EOF = -18,
    KEP_NOT_IMPLEMENTED = -19,
    KEP_UNKNOWN_TARGET = -20,
    KEP_EMPTY_STRUCTURE = -21,
    KEP_EMPTY_DATA_FORM = -22
};

#endif

// The reader's access to DST files through the DST read-back. Kept apart so
// that the raw-file paths link without the read-back when it is built out.
#pragma once

namespace kep::reader {

// Open a DST file for reading: a handle (0 or more) or a negative code.
int dst_open(const char* name);
// Close a handle: 0 or a negative code.
int dst_close(int lun);
// Next event's raw record: its length with *record set, or a negative code.
int dst_next(int lun, unsigned char** record);

}  // namespace kep::reader

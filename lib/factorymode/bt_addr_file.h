// The address file routine that test mode shares with writeBTAddr.
#pragma once

// Writes address (6 bytes), or the stored factory address when it is null,
// at the start of "/data/BT_Addr", which must exist. 1 when the bytes reached
// the file; 0 when the write, its flush or the close failed; -1 when the
// file cannot be opened.
int writeTmpAddr(const unsigned char* address);

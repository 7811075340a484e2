// The fixed numbers of the ZIP format as this system reads and writes it:
// record signatures and sizes, general-purpose flag bits, compression
// methods, extra-field block ids, and the limits of the format's 16-bit
// fields and of the stub. The stub's walker and the builder mksfx share them.
#pragma once

#include <stdint.h>

// Record signatures: "PK" and two bytes, read as a 32-bit little-endian
// value. A constant used in code puts its four bytes into the program's
// image; the stub, whose image must hold no complete signature (a search for
// one in the finished file must find the archive only), composes its own at
// start-up instead.
const uint32_t LocalHeaderSignature = 0x04034B50;     // PK 03 04
const uint32_t CentralHeaderSignature = 0x02014B50;   // PK 01 02
const uint32_t EndRecordSignature = 0x06054B50;       // PK 05 06
// The optional signature of a data descriptor; the same four bytes begin a
// spanned set.
const uint32_t DescriptorSignature = 0x08074B50;      // PK 07 08
const uint32_t SpanningSignature = 0x08074B50;
// In front of an archive that was written for spanning but fits on one disk.
const uint32_t SpannedMarkerSignature = 0x30304B50;   // PK 0 0
const uint32_t Zip64EndSignature = 0x06064B50;        // PK 06 06
const uint32_t Zip64LocatorSignature = 0x07064B50;    // PK 06 07

// Sizes of the records' fixed parts, their signatures included.
const uint32_t LocalHeaderSize = 30;
const uint32_t CentralHeaderSize = 46;
const uint32_t EndRecordSize = 22;
const uint32_t DescriptorSize = 16;   // signature, CRC-32 and the two sizes
const uint32_t Zip64LocatorSize = 20;
const uint32_t Zip64EndSize = 56;     // without its extensible data

// General-purpose flag bits.
const uint16_t FlagEncrypted = 0x0001;          // traditional encryption (or strong, with 0x0040)
const uint16_t FlagLzmaEndMarker = 0x0002;      // method 14: the stream ends with its end marker
const uint16_t FlagDescriptor = 0x0008;         // CRC and sizes follow the data
const uint16_t FlagStrongEncryption = 0x0040;
const uint16_t FlagUtf8Name = 0x0800;           // name and comment are UTF-8

// Compression methods.
const uint16_t MethodStored = 0;
const uint16_t MethodDeflated = 8;
const uint16_t MethodLzma = 14;
const uint16_t MethodAes = 99;   // WinZip AES; the real method is in its extra block

// Extra field blocks: a 16-bit id and a 16-bit length, then the data.
const uint32_t ExtraBlockHeaderSize = 4;
const uint16_t Zip64ExtraId = 0x0001;
const uint16_t UnicodePathExtraId = 0x7075;   // version 1, CRC-32 of the header's name, UTF-8 name
const uint8_t UnicodePathVersion = 1;

// The high byte of "version made by": the system whose tool wrote the entry.
const unsigned MadeOnUnix = 3;
const unsigned MadeOnOsX = 19;

// A 32-bit field of 0xFFFFFFFF (a 16-bit one of 0xFFFF) says that the value
// is in the ZIP64 extra block or end record.
const uint32_t Zip64Marker32 = 0xFFFFFFFF;
const uint16_t Zip64Marker16 = 0xFFFF;

// Limits: the format's 16-bit counts and lengths, and the longest entry
// name the stub reads.
const uint32_t MaxEntryCount = 0xFFFF;
const uint32_t MaxCommentLength = 0xFFFF;
const uint32_t MaxExtraLength = 0xFFFF;
const unsigned MaxNameLength = 200;

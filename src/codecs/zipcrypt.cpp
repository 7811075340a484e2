// Traditional ZIP decryption: three 32-bit keys, driven by the password and
// then by every plain byte, give one key-stream byte per cipher byte.
#include "codecs/zipcrypt.h"

#include "codecs/crc32.h"
#include "extract/spanned.h"
#include "extract/walker.h"
#include "messages/catalog.h"
#include "messages/errors.h"
#include "platform/platform.h"

ZipKeyState ZipKeys;
char* CurrentPassword;

static const unsigned EncryptionHeaderSize = 12;

void initZipKeys(const char* password) {
    ZipKeys.key0 = 0x12345678u;
    ZipKeys.key1 = 0x23456789u;
    ZipKeys.key2 = 0x34567890u;
    // Password bytes count as unsigned: 0xE9 mixes in as 233.
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(password); *p; p++)
        updateZipKeys(*p);
}

void updateZipKeys(uint8_t plain) {
    ZipKeys.key0 = CrcTable[(ZipKeys.key0 ^ plain) & 0xFF] ^ (ZipKeys.key0 >> 8);
    ZipKeys.key1 = (ZipKeys.key1 + (ZipKeys.key0 & 0xFF)) * 134775813u + 1;
    ZipKeys.key2 = CrcTable[(ZipKeys.key2 ^ (ZipKeys.key1 >> 24)) & 0xFF] ^ (ZipKeys.key2 >> 8);
}

uint8_t keyStreamByte() {
    uint32_t t = (ZipKeys.key2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

uint8_t decryptZipByte(uint8_t cipher) {
    uint8_t plain = static_cast<uint8_t>(cipher ^ keyStreamByte());
    updateZipKeys(plain);
    return plain;
}

bool checkEncryptionHeader(const uint8_t header[12]) {
    initZipKeys(CurrentPassword);
    uint8_t last = 0;
    for (unsigned i = 0; i < EncryptionHeaderSize; i++)
        last = decryptZipByte(header[i]);
    // With a data descriptor the CRC may not be known when the header is
    // written, so the check byte comes from the modification time instead.
    uint8_t check = Entry.hasDescriptor ? static_cast<uint8_t>(Entry.modTime >> 8)
                                        : static_cast<uint8_t>(Entry.crc32 >> 24);
    return last == check;
}

bool readEncryptionHeader() {
    // Every encrypted entry starts with the 12 header bytes: a shorter one is
    // damaged, and reading its header would take the next record's bytes.
    if (Entry.compressedSize < EncryptionHeaderSize)
        fatalMessage(MsgBadHeader);
    if (!CurrentPassword)
        return false;
    uint8_t header[EncryptionHeaderSize];
    long got = readAcrossVolumes(header, EncryptionHeaderSize);
    if (got != static_cast<long>(EncryptionHeaderSize))
        readError(14);
    Entry.compressedSize -= EncryptionHeaderSize;
    return checkEncryptionHeader(header);
}

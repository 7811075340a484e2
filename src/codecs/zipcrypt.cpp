// Traditional ZIP decryption: three 32-bit keys, driven by the password and
// then by every plain byte, give one key-stream byte per cipher byte.
#include "codecs/zipcrypt.h"

#include "codecs/crc32.h"

ZipKeyState ZipKeys;
char* CurrentPassword;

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

bool checkEncryptionHeader(const uint8_t header[EncryptionHeaderSize], uint8_t check) {
    initZipKeys(CurrentPassword);
    uint8_t last = 0;
    for (unsigned i = 0; i < EncryptionHeaderSize; i++)
        last = decryptZipByte(header[i]);
    return last == check;
}

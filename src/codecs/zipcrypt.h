// Traditional ZIP decryption.
#pragma once

#include <stdint.h>

const unsigned EncryptionHeaderSize = 12;

struct ZipKeyState { uint32_t key0, key1, key2; };
extern ZipKeyState ZipKeys;
extern char* CurrentPassword;

void initZipKeys(const char* password);
void updateZipKeys(uint8_t plain);
uint8_t keyStreamByte();
uint8_t decryptZipByte(uint8_t cipher);
// Sets the keys from CurrentPassword and runs them through the 12 bytes
// before an entry's data: true when the last one comes out as check.
bool checkEncryptionHeader(const uint8_t header[EncryptionHeaderSize], uint8_t check);

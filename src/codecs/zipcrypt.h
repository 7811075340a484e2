// Traditional ZIP decryption.
#pragma once

#include <stdint.h>

struct ZipKeyState { uint32_t key0, key1, key2; };
extern ZipKeyState ZipKeys;
extern char* CurrentPassword;

void initZipKeys(const char* password);
void updateZipKeys(uint8_t plain);
uint8_t keyStreamByte();
uint8_t decryptZipByte(uint8_t cipher);
bool readEncryptionHeader();
bool checkEncryptionHeader(const uint8_t header[12]);

// The system's hash provider as the readers use it: SHA-256, in one call.
// Stood in natively (bcrypt.cpp) with the hash written out.
#pragma once

#include "windows.h"

typedef void* BCRYPT_ALG_HANDLE;
typedef unsigned char* PUCHAR;
#define BCRYPT_SHA256_ALGORITHM L"SHA256"

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* provider, LPCWSTR algorithm, LPCWSTR implementation,
                                     ULONG flags);
NTSTATUS BCryptHash(BCRYPT_ALG_HANDLE provider, PUCHAR secret, ULONG secret_size, PUCHAR input, ULONG input_size,
                    PUCHAR output, ULONG output_size);

// Machine helpers: the code path (tier), file commit and memory locking through the DPMI host.
#pragma once
#include <cstdint>
#include <string>

#include "platform/pc/dos.h"

enum tCoreTier : uint8_t { ctRef, ctAsm, ctMMX };

tCoreTier CoreTier();
std::string CoreTierName(tCoreTier t);
bool CoreTierAvailable(tCoreTier t);
bool CommitFile(pc::dos::Handle h);
bool LockCode(const void* start, const void* end);
bool UnlockCode(const void* start, const void* end);
bool LockData(const void* address, uint32_t size);
bool UnlockData(const void* address, uint32_t size);

// Unit start of veCore: the shift self-test, the tier, CORES.
void InitCore();

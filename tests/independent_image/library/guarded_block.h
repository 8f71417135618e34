// guarded_block.h - the independent image library's memory: every row, record and allocator
// block on its own, between guard bytes, at an address aligned to what it holds and no more
#pragma once

#include <cstddef>
#include <cstdint>

namespace indep {

struct GuardedBlock {
    uint8_t* data = nullptr;  // the usable bytes; null when memory was short
    size_t size = 0;
    uint8_t* base = nullptr;  // what the system gave
    size_t baseSize = 0;
};

// A block of `size` usable bytes (at least one is made) whose address is `offset` mod 64, zero
// or filled with `fill`. The bytes around it are guards: under AddressSanitizer any access to
// them is reported where it happens; elsewhere GuardsIntact tells whether one was written.
GuardedBlock NewBlock(size_t size, uint32_t offset, bool zero, uint8_t fill);

// False when a guard byte no longer holds its pattern; the pattern is then put back, so each
// overrun is told once.
bool GuardsIntact(const GuardedBlock& block);

void FreeBlock(GuardedBlock& block);

}  // namespace indep

/*
 * Splits each access into per-page chunks with walk. read fills chunks of never-written pages with
 * zeros and stores nothing. write creates a zeroed 4096-byte page the first time it touches one,
 * so only written pages take memory.
 */
#include "sim/control/sim_sparse_memory.hpp"

#include <algorithm>
#include <cstring>

namespace kelzort {
namespace sim {

template <typename Visit>
void SparseMemory::walk(uint32_t address, size_t size, Visit visit)
{
    uint64_t at = address;
    size_t done = 0;
    while (done < size) {
        // `at` is 64-bit, so a range ending exactly at 2^32 does not wrap. Address 4094 with size
        // 5 gives 2 bytes in page 0, then 3 bytes at offset 0 of page 1.
        const uint64_t offset = at % PAGE_SIZE;
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - done, PAGE_SIZE - offset));
        visit(at / PAGE_SIZE, static_cast<size_t>(offset), done, chunk);
        at += chunk;
        done += chunk;
    }
}

void SparseMemory::read(uint32_t address, uint8_t *out, size_t size) const
{
    walk(address, size, [&](uint64_t page_number, size_t offset, size_t done, size_t chunk) {
        const auto page = m_pages.find(page_number);
        if (m_pages.end() == page) {
            std::memset(out + done, 0, chunk);
        } else {
            std::memcpy(out + done, page->second.data() + offset, chunk);
        }
    });
}

void SparseMemory::write(uint32_t address, const uint8_t *in, size_t size)
{
    walk(address, size, [&](uint64_t page_number, size_t offset, size_t done, size_t chunk) {
        // operator[] inserts an empty vector for a new page, which is sized and zeroed before the
        // copy so its other bytes still read as zero.
        auto &page = m_pages[page_number];
        if (page.empty()) {
            page.resize(PAGE_SIZE, 0);
        }
        std::memcpy(page.data() + offset, in + done, chunk);
    });
}

} // namespace sim
} // namespace kelzort

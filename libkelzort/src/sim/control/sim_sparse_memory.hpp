// A 32-bit byte address space that keeps only the pages written: unwritten bytes read as zero.
#ifndef KELZORT_SIM_SPARSE_MEMORY_HPP
#define KELZORT_SIM_SPARSE_MEMORY_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace kelzort {
namespace sim {

class SparseMemory final {
public:
    // Whether [address, address + size) lies inside the 32-bit space.
    static bool fits(uint64_t address, uint64_t size) { return (address <= SPACE) && (size <= SPACE - address); }

    // Both need fits(address, size).
    void read(uint32_t address, uint8_t *out, size_t size) const;
    void write(uint32_t address, const uint8_t *in, size_t size);
    void clear() { m_pages.clear(); }

private:
    // Calls visit(page number, offset in the page, bytes done, chunk) for each page the range touches.
    template <typename Visit>
    static void walk(uint32_t address, size_t size, Visit visit);

    static constexpr uint64_t SPACE = uint64_t(1) << 32;
    static constexpr uint64_t PAGE_SIZE = 4096;
    std::map<uint64_t, std::vector<uint8_t>> m_pages; // by page number
};

} // namespace sim
} // namespace kelzort

#endif

// Device memory and I2C slaves of a simulated device. Both live as long as the opened device (a chip reset
// clears them); bytes never written read as zero.
#include "sim/control/sim_device.hpp"
#include "sim/control/sim_operation.hpp"

namespace kelzort {
namespace sim {
namespace {

// Journal arguments shared by the four memory entry points.
nlohmann::ordered_json range_args(uint32_t address, size_t size) { return {{"address", address}, {"size", size}}; }

// A null pointer is accepted only for a zero-length transfer.
bool valid_view(const void *data, size_t size) { return (nullptr != data) || (0 == size); }

nlohmann::ordered_json slave_args(const kelzo_i2c_slave_config_t &slave, uint32_t register_address, size_t size)
{
    // should_hold_bus is journaled as a boolean, so any nonzero byte appears as true.
    return {{"slave_address", slave.slave_address},
            {"register_address_size", slave.register_address_size},
            {"bus_index", slave.bus_index},
            {"should_hold_bus", 0 != slave.should_hold_bus},
            {"endianness", slave.endianness},
            {"register_address", register_address},
            {"size", size}};
}

// The register address must fit the slave's register-address width (1, 2 or 4 bytes), and the transfer the
// slave's 32-bit register space.
bool valid_transfer(const kelzo_i2c_slave_config_t &slave, uint32_t register_address, size_t size)
{
    // Rejects a width other than 1, 2 or 4, and an endianness above KELZO_LITTLE_ENDIAN, before
    // the address check.
    const uint8_t width = slave.register_address_size;
    if (((1 != width) && (2 != width) && (4 != width)) ||
        (static_cast<uint32_t>(slave.endianness) > KELZO_LITTLE_ENDIAN)) {
        return false;
    }
    // The limit is computed in 64 bits so that width 4 gives 2^32 without overflow. Comparing size
    // with limit minus address avoids computing address plus size. For example, width 1 gives
    // limit 256: address 250 with size 6 passes, and size 7 fails.
    const uint64_t limit = uint64_t(1) << (8 * width);
    return (register_address < limit) && (size <= limit - register_address);
}

} // namespace

// Takes the same mutex as every memory and I2C access, so a reset never interleaves with a
// transfer in progress.
void SimDevice::clear_volatile_state()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_memory.clear();
    m_i2c_slaves.clear();
}

kelzo_status SimDevice::read_memory(uint32_t address, MemoryView &data)
{
    // All four entry points share one path and differ only in the operation name written to the
    // journal.
    return direct_memory_access("read_memory", address, data.data(), data.size(), false);
}

kelzo_status SimDevice::write_memory(uint32_t address, const MemoryView &data)
{
    return direct_memory_access("write_memory", address, data.data(), data.size(), true);
}

kelzo_status SimDevice::direct_read_memory(uint32_t address, void *buffer, uint32_t size)
{
    return direct_memory_access("direct_read_memory", address, static_cast<uint8_t *>(buffer), size, false);
}

kelzo_status SimDevice::direct_write_memory(uint32_t address, const void *buffer, uint32_t size)
{
    return direct_memory_access("direct_write_memory", address, static_cast<uint8_t *>(const_cast<void *>(buffer)),
                                size, true);
}

kelzo_status SimDevice::direct_memory_access(const char *operation, uint32_t address, uint8_t *data, size_t size,
                                             bool write)
{
    // Validation happens inside the journaled body, so rejected arguments are journaled with
    // KELZO_INVALID_ARGUMENT.
    return journaled(m_description, operation, range_args(address, size), [&] {
        // The range must also satisfy SparseMemory::fits before any byte is touched.
        if (!valid_view(data, size) || !SparseMemory::fits(address, size)) {
            return KELZO_INVALID_ARGUMENT;
        }
        // The lock is taken only after validation, and it serializes this access with I2C
        // transfers and clear_volatile_state.
        std::lock_guard<std::mutex> lock(m_state_mutex);
        if (write) {
            m_memory.write(address, data, size);
        } else {
            m_memory.read(address, data, size);
        }
        return KELZO_SUCCESS;
    });
}

kelzo_status SimDevice::i2c_read(const kelzo_i2c_slave_config_t &slave_config, uint32_t register_address,
                                 MemoryView &data)
{
    return i2c_access("i2c_read", slave_config, register_address, data.data(), data.size(), false);
}

kelzo_status SimDevice::i2c_write(const kelzo_i2c_slave_config_t &slave_config, uint32_t register_address,
                                  const MemoryView &data)
{
    return i2c_access("i2c_write", slave_config, register_address, data.data(), data.size(), true);
}

kelzo_status SimDevice::i2c_access(const char *operation, const kelzo_i2c_slave_config_t &slave,
                                   uint32_t register_address, uint8_t *data, size_t size, bool write)
{
    // The slave address is the operation's key, and the full slave configuration goes to the
    // journal.
    return run_operation(m_description, operation, std::to_string(slave.slave_address),
                         slave_args(slave, register_address, size), [&] {
                             // The width, endianness and range checks come from valid_transfer, so
                             // an invalid slave configuration fails here instead of being stored.
                             if (!valid_view(data, size) || !valid_transfer(slave, register_address, size)) {
                                 return KELZO_INVALID_ARGUMENT;
                             }
                             std::lock_guard<std::mutex> lock(m_state_mutex);
                             // Slaves are keyed by bus and address, so the same address on two
                             // buses gives two separate register spaces. operator[] creates an
                             // empty space on first use, so an unknown slave reads as zeros
                             // instead of failing.
                             auto &registers = m_i2c_slaves[{slave.bus_index, slave.slave_address}];
                             if (write) {
                                 registers.write(register_address, data, size);
                             } else {
                                 registers.read(register_address, data, size);
                             }
                             return KELZO_SUCCESS;
                         });
}

} // namespace sim
} // namespace kelzort

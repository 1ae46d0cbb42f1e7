// What the simulated firmware reports about itself and the board.
#include "sim/control/sim_device.hpp"
#include "sim/control/sim_operation.hpp"

#include <algorithm>
#include <cstring>

namespace kelzort {
namespace sim {
namespace {

// Copies a text into a fixed field and returns its length (the device set keeps texts within their fields).
template <size_t N>
uint8_t put_text(char (&field)[N], const std::string &text)
{
    // A text longer than the field is cut to N bytes with no terminator. For example, a
    // 40-character text in a 32-byte field copies 32 bytes and returns 32.
    const size_t length = std::min(N, text.size());
    std::memcpy(field, text.data(), length);
    return static_cast<uint8_t>(length);
}

kelzo_firmware_version_t firmware_version(const FirmwareDescription &firmware)
{
    // The version is filled in field order: major, minor, then revision.
    return {firmware.major, firmware.minor, firmware.revision};
}

// Temperature protection: zones from the hotter sensor, four throttling levels below the red zone.
constexpr int32_t ORANGE_THRESHOLD = 104;
// Temperatures of 120 and above are in the red zone, and from 104 up to that they are orange.
constexpr int32_t RED_THRESHOLD = 120;
// Each zone and level threshold also reports a release point 5 degrees below it, for example 104
// and 99.
constexpr int32_t HYSTERESIS = 5;
// The value is reported as red_overcurrent_threshold as is; the zone reported is always green.
constexpr float RED_OVERCURRENT_THRESHOLD_MA = 9000.0f;

} // namespace

Expected<kelzo_device_identity_t> SimDevice::identify()
{
    return journaled(m_description, "identify", {}, [&]() -> Expected<kelzo_device_identity_t> {
        kelzo_device_identity_t identity;
        // Zeroing the struct first leaves every byte past each copied text at zero.
        std::memset(&identity, 0, sizeof(identity));
        const auto &firmware = m_description.firmware;
        const auto &board = m_description.identity;
        identity.protocol_version = firmware.protocol_version;
        identity.fw_version = firmware_version(firmware);
        identity.logger_version = firmware.logger_version;
        // Each length field takes put_text's result, so it matches the number of bytes actually
        // copied.
        identity.board_name_length = put_text(identity.board_name, board.board_name);
        identity.is_release = firmware.is_release;
        identity.extended_context_switch_buffer = firmware.extended_context_switch_buffer;
        identity.device_architecture = static_cast<kelzo_device_architecture_e>(m_description.architecture);
        identity.serial_number_length = put_text(identity.serial_number, board.serial_number);
        identity.part_number_length = put_text(identity.part_number, board.part_number);
        identity.product_name_length = put_text(identity.product_name, board.product_name);
        return identity;
    });
}

Expected<kelzo_core_information_t> SimDevice::core_identify()
{
    return journaled(m_description, "core_identify", {}, [&]() -> Expected<kelzo_core_information_t> {
        const auto &firmware = m_description.firmware;
        // Value-initialisation zeroes every field that is not set below.
        kelzo_core_information_t info{};
        info.is_release = firmware.is_release;
        info.extended_context_switch_buffer = firmware.extended_context_switch_buffer;
        info.fw_version = firmware_version(firmware);
        return info;
    });
}

Expected<kelzo_health_info_t> SimDevice::get_health_information()
{
    return journaled(m_description, "get_health_information", {}, [&]() -> Expected<kelzo_health_info_t> {
        // The lock guards the two protection flags against concurrent set_protection calls.
        std::lock_guard<std::mutex> lock(m_state_mutex);
        // Zones and levels follow the hotter of the two sensors.
        const float temperature =
            std::max(m_description.sensors.ts0_temperature, m_description.sensors.ts1_temperature);
        const uint32_t clock = m_description.clock_hz;
        kelzo_health_info_t info;
        std::memset(&info, 0, sizeof(info));
        info.overcurrent_protection_active = m_overcurrent_protection_active;
        info.current_overcurrent_zone = KELZO_OVERCURRENT_ZONE_GREEN;
        info.red_overcurrent_threshold = RED_OVERCURRENT_THRESHOLD_MA;
        info.temperature_throttling_active = m_throttling_active;
        // For example, 90 gives zone 0, 110 gives zone 1 and 125 gives zone 2.
        info.current_temperature_zone = (temperature >= RED_THRESHOLD) ? 2 : (temperature >= ORANGE_THRESHOLD) ? 1 : 0;
        // A level of -1 means no throttling level has been reached, or throttling is switched off.
        info.current_temperature_throttling_level = -1;
        for (int i = 0; i < KELZO_MAX_TEMPERATURE_THROTTLING_LEVELS; ++i) {
            auto &level = info.temperature_throttling_levels[i];
            // Level i starts at 104 + 4·i, giving 104, 108, 112 and so on, and its clock is (4 −
            // i) fifths of the full clock. The division comes first, so with a 1 GHz clock the
            // levels run 800, 600, 400 MHz and onward.
            level.temperature_threshold = static_cast<float>(ORANGE_THRESHOLD + 4 * i);
            level.hysteresis_temperature_threshold = level.temperature_threshold - HYSTERESIS;
            level.throttling_nn_clock_freq = clock / 5 * static_cast<uint32_t>(4 - i);
            // The loop keeps the highest level whose threshold has been reached. For example, 113
            // degrees reaches 104, 108 and 112, so the level is 2.
            if (m_throttling_active && (temperature >= level.temperature_threshold)) {
                info.current_temperature_throttling_level = static_cast<int8_t>(i);
            }
        }
        info.orange_temperature_threshold = ORANGE_THRESHOLD;
        info.orange_hysteresis_temperature_threshold = ORANGE_THRESHOLD - HYSTERESIS;
        info.red_temperature_threshold = RED_THRESHOLD;
        info.red_hysteresis_temperature_threshold = RED_THRESHOLD - HYSTERESIS;
        // The over-current request always stays at the full clock.
        info.requested_overcurrent_clock_freq = clock;
        // The temperature request is the current level's clock, or the full clock when no level
        // applies. For example, 113 degrees with a 1 GHz clock requests 400 MHz.
        info.requested_temperature_clock_freq =
            (info.current_temperature_throttling_level < 0)
                ? clock
                : info.temperature_throttling_levels[info.current_temperature_throttling_level]
                      .throttling_nn_clock_freq;
        return info;
    });
}

} // namespace sim
} // namespace kelzort

/*
 * Builds the display track for one device's power, current and chip temperature, each sampler
 * optional. The `quantities` helper pairs each sampler with its display label and JSON key, so the
 * start, text, JSON and status passes all walk the same fixed order. `create_shared` makes only
 * the samplers asked for and then the track. `start_impl` starts each sampler that exists. The
 * text and JSON passes read each sampler's minimum, mean and maximum, and `measurement_status`
 * reports the first sampler whose readings failed.
 */
#include "run2/measurement_live_track.hpp"

#include "common/check.hpp"

#include <fmt/format.h>

#include <array>
#include <new>
#include <utility>

namespace {

// A null sampler is skipped by every loop over the quantities, so an unmeasured quantity never
// reaches the display or the JSON.
struct Quantity {
    BaseMeasurement *sampler; // null when not measured
    const char *display_name;
    const char *json_key;
};

// In display and JSON order.
std::array<Quantity, 3> quantities(BaseMeasurement *power, BaseMeasurement *current, BaseMeasurement *temperature)
{
    // The order is power, current, temperature; the display rows, the JSON keys and which failure
    // `measurement_status` reports first all follow it.
    return {Quantity{power, "power consumption", "power"}, Quantity{current, "current consumption", "current"},
            Quantity{temperature, "chip temperature", "temperature"}};
}

} // namespace

kelzort::Expected<std::shared_ptr<MeasurementLiveTrack>> MeasurementLiveTrack::create_shared(kelzort::Device &device,
                                                                                             bool measure_power,
                                                                                             bool measure_current,
                                                                                             bool measure_temp)
{
    // Each TRY returns the sampler's failure at once, so the samplers after a failing one are
    // never made and no track is built.
    std::shared_ptr<PowerMeasurement> power;
    if (measure_power) {
        TRY(sampler, PowerMeasurement::create_shared(device, KELZO_POWER_MEASUREMENT_TYPES__POWER));
        power = std::move(sampler);
    }
    std::shared_ptr<PowerMeasurement> current;
    if (measure_current) {
        TRY(sampler, PowerMeasurement::create_shared(device, KELZO_POWER_MEASUREMENT_TYPES__CURRENT));
        current = std::move(sampler);
    }
    std::shared_ptr<TemperatureMeasurement> temperature;
    if (measure_temp) {
        TRY(sampler, TemperatureMeasurement::create_shared(device));
        temperature = std::move(sampler);
    }

    // With nothrow new a failed allocation gives null rather than throwing, and the next line
    // turns that null into KELZO_OUT_OF_HOST_MEMORY.
    std::shared_ptr<MeasurementLiveTrack> ptr(new (std::nothrow) MeasurementLiveTrack(
        std::move(power), std::move(current), std::move(temperature), device.device_id()));
    CHECK_NOT_NULL(ptr, KELZO_OUT_OF_HOST_MEMORY);
    return ptr;
}

MeasurementLiveTrack::MeasurementLiveTrack(std::shared_ptr<PowerMeasurement> power,
                                           std::shared_ptr<PowerMeasurement> current,
                                           std::shared_ptr<TemperatureMeasurement> temperature,
                                           const std::string &device_id)
    : m_power(std::move(power)), m_current(std::move(current)), m_temperature(std::move(temperature)),
      m_device_id(device_id)
{}

kelzo_status MeasurementLiveTrack::start_impl()
{
    // CHECK_SUCCESS returns the first start failure, and the samplers after it are left unstarted.
    for (const auto &quantity : quantities(m_power.get(), m_current.get(), m_temperature.get())) {
        if (nullptr != quantity.sampler) {
            CHECK_SUCCESS(quantity.sampler->start_measurement());
        }
    }
    return KELZO_SUCCESS;
}

uint32_t MeasurementLiveTrack::push_text_impl(std::stringstream &stream)
{
    // With no samplers the track writes nothing and returns 0 lines, so the display's line count
    // is not thrown off.
    if ((nullptr == m_power) && (nullptr == m_current) && (nullptr == m_temperature)) {
        return 0;
    }
    stream << fmt::format("\nMeasurements for device {}\n", m_device_id);
    // The header begins with a newline, so it takes two lines. For example, power alone with all
    // three values gives 2 + 3 = 5.
    uint32_t lines_count = 2;
    for (const auto &quantity : quantities(m_power.get(), m_current.get(), m_temperature.get())) {
        if (nullptr == quantity.sampler) {
            continue;
        }
        const auto data = quantity.sampler->get_data();
        const auto unit = quantity.sampler->measurement_unit();
        // These point into `data`, which lives until the end of this loop pass.
        const std::pair<const char *, const kelzort::Expected<double> *> values[] = {
            {"Minimum", &data.min()}, {"Average", &data.mean()}, {"Maximum", &data.max()}};
        for (const auto &value : values) {
            // A value that is not available is neither printed nor counted, so the count matches
            // the rows actually written.
            if (value.second->has_value()) {
                stream << fmt::format("\t{} {}: {:.2f} {}\n", value.first, quantity.display_name, value.second->value(),
                                      unit);
                lines_count++;
            }
        }
    }
    return lines_count;
}

void MeasurementLiveTrack::push_json_impl(nlohmann::ordered_json &json)
{
    nlohmann::ordered_json device;
    device["device_id"] = m_device_id;
    for (const auto &quantity : quantities(m_power.get(), m_current.get(), m_temperature.get())) {
        if (nullptr == quantity.sampler) {
            continue;
        }
        const auto data = quantity.sampler->get_data();
        // Unlike the text, the JSON needs all three values; a quantity that lacks any one of them
        // is left out of the entry entirely.
        if (!data.min().has_value() || !data.max().has_value() || !data.mean().has_value()) {
            continue;
        }
        const auto unit = quantity.sampler->measurement_unit();
        nlohmann::ordered_json values;
        // std::to_string gives six decimals, so 1.5 becomes "1.500000" followed by a space and the
        // sampler's unit.
        values["min"] = std::to_string(data.min().value()) + " " + unit;
        values["max"] = std::to_string(data.max().value()) + " " + unit;
        values["average"] = std::to_string(data.mean().value()) + " " + unit;
        device[quantity.json_key] = std::move(values);
    }
    // The first track to write creates the array, and later tracks append to it, so each device
    // gets one entry in the order the tracks are pushed.
    if (!json["devices"].is_array()) {
        json["devices"] = nlohmann::ordered_json::array();
    }
    json["devices"].push_back(std::move(device));
}

kelzo_status MeasurementLiveTrack::measurement_status()
{
    for (const auto &quantity : quantities(m_power.get(), m_current.get(), m_temperature.get())) {
        if ((nullptr != quantity.sampler) && (KELZO_SUCCESS != quantity.sampler->sampling_status())) {
            return quantity.sampler->sampling_status();
        }
    }
    return KELZO_SUCCESS;
}

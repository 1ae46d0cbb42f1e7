/*
 * Samples a device reading into an accumulator every 100 ms on a background thread, from start to
 * stop. create_shared builds the object with nothrow new, then probed() takes one reading and
 * keeps the object only when that reading succeeds. start_measurement launches sample(), which
 * adds readings under m_mutex, so get_data can read while sampling goes on. stop_measurement
 * clears the running flag under the wake lock and joins the thread. A failed reading ends the loop
 * through fail_sampling and leaves its status for sampling_status().
 */
#include "common/device_measurements.hpp"

#include "common/check.hpp"

#include <chrono>
#include <new>

namespace {

constexpr auto SAMPLING_PERIOD = std::chrono::milliseconds(100);

// Probes once; the object is kept only when the device can take the reading.
template <typename T>
kelzort::Expected<std::shared_ptr<T>> probed(T *ptr, kelzo_status status)
{
    // Checked before the shared_ptr takes ownership. A constructor failure skips the probe, and an
    // early return on any failure drops the shared_ptr, which deletes the object.
    CHECK_NOT_NULL(ptr, KELZO_OUT_OF_HOST_MEMORY);
    std::shared_ptr<T> measurement(ptr);
    if (KELZO_SUCCESS == status) {
        status = measurement->probe_reading();
    }
    CHECK_SUCCESS(status);
    return measurement;
}

} // namespace

BaseMeasurement::BaseMeasurement(kelzort::Device &device, kelzo_status &status) : m_device(device)
{
    m_acc = std::shared_ptr<kelzort::FullAccumulator<double>>(
        new (std::nothrow) kelzort::FullAccumulator<double>("BaseMeasurementAccumulator"));
    status = (nullptr == m_acc) ? KELZO_OUT_OF_HOST_MEMORY : KELZO_SUCCESS;
}

BaseMeasurement::~BaseMeasurement() { stop_measurement(); }

void BaseMeasurement::stop_measurement()
{
    {
        // Under the wake lock, so a sampler about to sleep cannot miss the change.
        std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_is_thread_running.exchange(false);
    }
    m_wake.notify_all();
    // Not joinable before any start or after the first stop, so repeated calls do nothing,
    // including the base destructor's call after a derived one.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

kelzort::AccumulatorResults BaseMeasurement::get_data()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_acc->get();
}

bool BaseMeasurement::wait_period()
{
    std::unique_lock<std::mutex> lock(m_wake_mutex);
    // wait_for with a predicate returns that predicate's value, which is true once stopped. A full
    // period that elapses with the flag still set therefore gives true, and the predicate also
    // absorbs spurious wakeups.
    return !m_wake.wait_for(lock, SAMPLING_PERIOD, [this] { return !m_is_thread_running.load(); });
}

void BaseMeasurement::add_sample(double value, uint32_t samples_count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_acc->add(value, samples_count);
}

void BaseMeasurement::fail_sampling(kelzo_status status)
{
    // Set before the flag is cleared. It runs on the sampler thread, whose loop then ends.
    m_sampling_status = status;
    m_is_thread_running = false;
}

// --- power ---

PowerMeasurement::PowerMeasurement(kelzort::Device &device, kelzo_power_measurement_types_e measurement_type,
                                   kelzo_status &status)
    : BaseMeasurement(device, status), m_measurement_type(measurement_type)
{}

PowerMeasurement::~PowerMeasurement()
{
    // Joined here, not in the base: the sampler uses this object's members.
    stop_measurement();
}

kelzort::Expected<std::shared_ptr<PowerMeasurement>> PowerMeasurement::create_shared(
    kelzort::Device &device, kelzo_power_measurement_types_e measurement_type)
{
    kelzo_status status = KELZO_UNINITIALIZED;
    auto *ptr = new (std::nothrow) PowerMeasurement(device, measurement_type, status);
    return probed(ptr, status);
}

kelzo_status PowerMeasurement::probe_reading()
{
    return m_device.power_measurement(KELZO_DVM_OPTIONS_AUTO, m_measurement_type).status();
}

std::string PowerMeasurement::measurement_unit()
{
    switch (m_measurement_type) {
    case KELZO_POWER_MEASUREMENT_TYPES__SHUNT_VOLTAGE:
    case KELZO_POWER_MEASUREMENT_TYPES__BUS_VOLTAGE:
        return "mV";
    case KELZO_POWER_MEASUREMENT_TYPES__POWER:
    // AUTO is reported in watts like POWER. Any value outside these cases falls through to "Nan".
    case KELZO_POWER_MEASUREMENT_TYPES__AUTO:
        return "W";
    case KELZO_POWER_MEASUREMENT_TYPES__CURRENT:
        return "mA";
    }
    return "Nan";
}

kelzo_status PowerMeasurement::start_measurement()
{
    // Replacing a thread that was never joined would end the program.
    CHECK(!m_thread.joinable(), KELZO_INVALID_OPERATION, "Measurement already started");
    // Stops any measurement already running on the device before buffer 0 is set up and the
    // measurement is started again. A failure at any step returns before a thread exists.
    CHECK_SUCCESS(m_device.stop_power_measurement(), "Failed to stop power measurement");
    CHECK_SUCCESS(
        m_device.set_power_measurement(KELZO_MEASUREMENT_BUFFER_INDEX_0, KELZO_DVM_OPTIONS_AUTO, m_measurement_type),
        "Failed to start power measurement");
    CHECK_SUCCESS(m_device.start_power_measurement(KELZO_AVERAGE_FACTOR_1, KELZO_SAMPLING_PERIOD_140US),
                  "Failed to start power measurement");

    // Set before the thread starts, so its first loop check sees true.
    m_is_thread_running = true;
    m_thread = std::thread([this] { sample(); });
    return KELZO_SUCCESS;
}

void PowerMeasurement::sample()
{
    // The flag is checked before each wait, so the first reading comes one period after the start.
    // A stop during the wait ends the loop without a reading.
    while (m_is_thread_running && wait_period()) {
        auto data = m_device.get_power_measurement(KELZO_MEASUREMENT_BUFFER_INDEX_0, true);
        if (!data) {
            spdlog::error("Failed to get chip's power, status = {}", data.status());
            fail_sampling(data.status());
            break;
        }
        add_sample(static_cast<double>(data->average_value), 1);
    }
    // Reached both on a stop and on a failed reading. The thread cannot return a status, so a
    // failure here is only logged.
    const auto status = m_device.stop_power_measurement();
    if (KELZO_SUCCESS != status) {
        KELZORT_LOG_ERROR_AT("CHECK_SUCCESS failed with status={} - Failed to stop power measurement", status);
    }
}

// --- temperature ---

TemperatureMeasurement::TemperatureMeasurement(kelzort::Device &device, kelzo_status &status)
    : BaseMeasurement(device, status)
{}

TemperatureMeasurement::~TemperatureMeasurement() { stop_measurement(); }

kelzort::Expected<std::shared_ptr<TemperatureMeasurement>> TemperatureMeasurement::create_shared(
    kelzort::Device &device)
{
    kelzo_status status = KELZO_UNINITIALIZED;
    auto *ptr = new (std::nothrow) TemperatureMeasurement(device, status);
    return probed(ptr, status);
}

kelzo_status TemperatureMeasurement::probe_reading() { return m_device.get_chip_temperature().status(); }

kelzo_status TemperatureMeasurement::start_measurement()
{
    CHECK(!m_thread.joinable(), KELZO_INVALID_OPERATION, "Measurement already started");
    m_is_thread_running = true;
    m_thread = std::thread([this] { sample(); });
    return KELZO_SUCCESS;
}

void TemperatureMeasurement::sample()
{
    // The first reading is taken even when the run ends before this thread gets to it: a short run on a busy
    // host still has its temperature.
    do {
        auto info = m_device.get_chip_temperature();
        if (!info) {
            spdlog::error("Failed to get chip's temperature, status = {}", info.status());
            fail_sampling(info.status());
            break;
        }
        // The mean of the two sensors, in single precision as the device reports them.
        const float value = (info->ts0_temperature + info->ts1_temperature) * 0.5f;
        // The device's sample_count goes in as the count of this value.
        add_sample(static_cast<double>(value), info->sample_count);
    } while (m_is_thread_running && wait_period());
}

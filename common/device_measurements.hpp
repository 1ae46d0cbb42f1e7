// Samplers of a device's power (or current, or a voltage) and chip temperature, each on its own thread,
// with running statistics of the readings.
#ifndef KELZORT_COMMON_DEVICE_MEASUREMENTS_HPP
#define KELZORT_COMMON_DEVICE_MEASUREMENTS_HPP

#include "kelzort/device.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/full_accumulator.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class BaseMeasurement {
public:
    virtual ~BaseMeasurement();
    BaseMeasurement(const BaseMeasurement &) = delete;
    BaseMeasurement &operator=(const BaseMeasurement &) = delete;

    // Called once per object.
    virtual kelzo_status start_measurement() = 0;
    // Ends sampling and joins the thread; a second call does nothing.
    void stop_measurement();
    // Readable while sampling goes on and after it ended.
    kelzort::AccumulatorResults get_data();
    // The status of the reading that ended sampling early; 0 while every reading succeeded.
    kelzo_status sampling_status() const { return m_sampling_status.load(); }

    virtual std::string measurement_unit() = 0;
    // The status of one fresh reading.
    virtual kelzo_status probe_reading() = 0;

protected:
    // `status` is set to 3 when the accumulator cannot be allocated.
    BaseMeasurement(kelzort::Device &device, kelzo_status &status);

    // Sleeps one sampling period; returns false at once when the measurement is stopped meanwhile.
    bool wait_period();
    void add_sample(double value, uint32_t samples_count);
    // Ends sampling after a reading failed with `status`.
    void fail_sampling(kelzo_status status);

    kelzort::Device &m_device;
    std::thread m_thread;
    std::atomic<bool> m_is_thread_running{false};
    std::mutex m_mutex; // around every change and every read of the accumulator
    std::shared_ptr<kelzort::FullAccumulator<double>> m_acc;

private:
    std::atomic<kelzo_status> m_sampling_status{KELZO_SUCCESS};
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
};

class PowerMeasurement final : public BaseMeasurement {
public:
    static kelzort::Expected<std::shared_ptr<PowerMeasurement>> create_shared(
        kelzort::Device &device, kelzo_power_measurement_types_e measurement_type);
    ~PowerMeasurement() override;

    // Arms the device's own measurement, then samples its average every 100 ms.
    kelzo_status start_measurement() override;
    std::string measurement_unit() override;
    kelzo_status probe_reading() override;

private:
    PowerMeasurement(kelzort::Device &device, kelzo_power_measurement_types_e measurement_type, kelzo_status &status);
    void sample();

    kelzo_power_measurement_types_e m_measurement_type;
};

class TemperatureMeasurement final : public BaseMeasurement {
public:
    static kelzort::Expected<std::shared_ptr<TemperatureMeasurement>> create_shared(kelzort::Device &device);
    ~TemperatureMeasurement() override;

    // Reads the chip temperature at once, then every 100 ms.
    kelzo_status start_measurement() override;
    std::string measurement_unit() override { return "C"; }
    kelzo_status probe_reading() override;

private:
    TemperatureMeasurement(kelzort::Device &device, kelzo_status &status);
    void sample();
};

#endif

// One physical device's power, current and chip temperature on the live display.
#ifndef KELZORTCLI_RUN2_MEASUREMENT_LIVE_TRACK_HPP
#define KELZORTCLI_RUN2_MEASUREMENT_LIVE_TRACK_HPP

#include "run2/live_stats.hpp"

#include "common/device_measurements.hpp"

#include "kelzort/device.hpp"

#include <memory>
#include <string>

class MeasurementLiveTrack final : public LiveStats::Track {
public:
    // Each sampler asked for is made (and probed once) here; its failure is returned.
    static kelzort::Expected<std::shared_ptr<MeasurementLiveTrack>> create_shared(kelzort::Device &device,
                                                                                  bool measure_power,
                                                                                  bool measure_current,
                                                                                  bool measure_temp);

    MeasurementLiveTrack(std::shared_ptr<PowerMeasurement> power, std::shared_ptr<PowerMeasurement> current,
                         std::shared_ptr<TemperatureMeasurement> temperature, const std::string &device_id);

    kelzo_status start_impl() override;
    uint32_t push_text_impl(std::stringstream &stream) override;
    void push_json_impl(nlohmann::ordered_json &json) override;

    // The first sampler, in display order, whose readings failed: its status; else 0.
    kelzo_status measurement_status();

private:
    std::shared_ptr<PowerMeasurement> m_power;
    std::shared_ptr<PowerMeasurement> m_current;
    std::shared_ptr<TemperatureMeasurement> m_temperature;
    std::string m_device_id;
};

#endif

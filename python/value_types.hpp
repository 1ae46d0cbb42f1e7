// Registration of the record types and enumerations, one function per group in the module's fixed order.
#ifndef PYKELZORT_VALUE_TYPES_HPP
#define PYKELZORT_VALUE_TYPES_HPP

#include <pybind11/pybind11.h>

namespace kelzort {

void register_discovery_types(pybind11::module_ &m);               // PcieDeviceInfo, UdpScan, PcieScan
void register_power_measurement_data(pybind11::module_ &m);        // PowerMeasurementData
void register_detection_records(pybind11::module_ &m);             // KelzoRectangle, KelzoDetectionWithByteMask
void register_device_architecture(pybind11::module_ &m);           // DeviceArchitecture
void register_power_enums(pybind11::module_ &m);                   // DvmTypes .. MeasurementBufferIndex
void register_notification_types(pybind11::module_ &m);            // Notification .. NotificationId
void register_device_info_types(pybind11::module_ &m);             // WatchdogMode .. ResetDeviceMode
void register_format_types(pybind11::module_ &m);                  // StreamDirection .. QuantInfo
void register_mipi_types(pybind11::module_ &m);                    // MipiPixelsPerClock .. MipiCommonParams
void register_transform_params(pybind11::module_ &m);              // TransformParams
void register_interface_stream_params(pybind11::module_ &m);       // EthOutputStreamParams .. StreamInterface
void register_vstream_params(pybind11::module_ &m);                // VStreamStatsFlags .. LatencyMeasurementFlags
void register_activation_and_vdevice_params(pybind11::module_ &m); // PowerMode .. VDeviceParams
void register_stream_parameters(pybind11::module_ &m);             // StreamParameters
void register_configure_params(pybind11::module_ &m);              // NetworkParameters, ConfigureParams
void register_health_types(pybind11::module_ &m);                  // TemperatureInfo .. BootSource
void register_fw_logger_enums(pybind11::module_ &m);               // FwLoggerInterface, FwLoggerLevel
void register_features_and_socket_address(pybind11::module_ &m);   // SupportedFeatures, sockaddr_in
void register_cpu_and_sleep_enums(pybind11::module_ &m);           // CpuId, SleepState
void register_runtime_defaults(pybind11::module_ &m);              // KelzoRTDefaults
void register_info_records(pybind11::module_ &m);                  // NetworkGroupInfo, VStreamInfo, StreamInfo
void register_socket_defs(pybind11::module_ &m);                   // KelzoSocketDefs

// Classes of the module's own among the device and inference objects.
void register_network_rate_limiter_class(pybind11::module_ &m);

} // namespace kelzort

#endif

#include "kelzort/types.h"
namespace kelzort {
kelzo_format_t format_from_state(const pybind11::tuple &state);
} // namespace kelzort

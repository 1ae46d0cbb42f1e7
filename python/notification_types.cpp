// Notification, its message union and the eight message records (all read-only, byte-packed).
#include "value_types.hpp"

#include "kelzort/types.h"

#include <cstring>

namespace py = pybind11;

namespace kelzort {

namespace {

// A packed field read by value (references to packed fields are not allowed).
template <typename Record, typename Field, size_t Offset>
Field read_packed(const Record &record)
{
    // The value is default-constructed and then filled by memcpy from the record's address plus
    // Offset, so no reference to a packed member is formed. For a 4-byte field at offset 2, the
    // bytes at offsets 2 to 5 are copied.
    Field value;
    std::memcpy(&value, reinterpret_cast<const char *>(&record) + Offset, sizeof(value));
    return value;
}

// A view of an enumeration field of a packed record; the field sits at a 4-byte boundary of a heap-allocated record.
template <typename Field, size_t Offset, typename Record>
Field &packed_view(Record &record)
{
    // Unlike read_packed, this returns a reference into the record itself. Each binding that uses
    // it passes reference_internal, so the Python enum object keeps the record it came from alive.
    return *reinterpret_cast<Field *>(reinterpret_cast<char *>(&record) + Offset);
}

} // namespace

// Expands to a read-only property named after the field, whose getter is read_packed instantiated
// with the field's declared type and byte offset. For example, PACKED_RO(Clock, current_clock)
// copies decltype(Clock::current_clock) from offsetof(Clock, current_clock).
#define PACKED_RO(Record, field) \
    def_property_readonly(#field, &read_packed<Record, decltype(Record::field), offsetof(Record, field)>)

// Registers the Notification record, the message union, each message record, and the zone and id
// enumerations. Getters convert their results by type when they are called, so the enums can be
// registered after the classes whose properties return them.
void register_notification_types(py::module_ &m)
{
    using Params = kelzo_notification_message_parameters_t;
    // notification_id and body hand out references into this Notification rather than copies, and
    // reference_internal ties the lifetime of each returned object to the Notification.
    py::class_<kelzo_notification_t>(m, "Notification")
        .def_property_readonly(
            "notification_id",
            &packed_view<kelzo_notification_id_t, offsetof(kelzo_notification_t, id), kelzo_notification_t>,
            py::return_value_policy::reference_internal)
        .PACKED_RO(kelzo_notification_t, sequence)
        .def_property_readonly(
            "body", [](kelzo_notification_t &self) -> Params & { return self.body; },
            py::return_value_policy::reference_internal);

    // Every message view is offered whichever message the notification carries. All of them read
    // the same union bytes, so notification_id decides which view holds meaningful values.
    py::class_<Params>(m, "NotificationMessageParameters")
        .def_property_readonly(
            "rx_error_notification", [](Params & p) -> auto & { return p.rx_error_notification; },
            py::return_value_policy::reference_internal)
        .def_property_readonly(
            "debug_notification", [](Params & p) -> auto & { return p.debug_notification; },
            py::return_value_policy::reference_internal)
        .def_property_readonly(
            "health_monitor_dataflow_shutdown_notification",
            [](Params & p) -> auto & { return p.health_monitor_dataflow_shutdown_notification; },
            py::return_value_policy::reference_internal)
        .def_property_readonly(
            "health_monitor_temperature_alarm_notification",
            [](Params & p) -> auto & { return p.health_monitor_temperature_alarm_notification; },
            py::return_value_policy::reference_internal)
        .def_property_readonly(
            "health_monitor_overcurrent_alert_notification",
            [](Params & p) -> auto & { return p.health_monitor_overcurrent_alert_notification; },
            py::return_value_policy::reference_internal)
        .def_property_readonly(
            "health_monitor_lcu_ecc_error_notification",
            [](Params & p) -> auto & { return p.health_monitor_lcu_ecc_error_notification; },
            py::return_value_policy::reference_internal)
        .def_property_readonly(
            "health_monitor_cpu_ecc_notification",
            [](Params & p) -> auto & { return p.health_monitor_cpu_ecc_notification; },
            py::return_value_policy::reference_internal)
        .def_property_readonly(
            "health_monitor_clock_changed_notification",
            [](Params & p) -> auto & { return p.health_monitor_clock_changed_notification; },
            py::return_value_policy::reference_internal);

    // Registers the enum returned by the overcurrent_zone property of the overcurrent alert record
    // below.
    py::enum_<kelzo_overcurrent_protection_overcurrent_zone_t>(m, "OvercurrentAlertState")
        .value("OVERCURRENT_ZONE_GREEN", KELZO_OVERCURRENT_ZONE_GREEN)
        .value("OVERCURRENT_ZONE_RED", KELZO_OVERCURRENT_ZONE_RED);

    // Registers the enum returned by the temperature_zone property of the temperature alarm record
    // below.
    py::enum_<kelzo_temperature_protection_temperature_zone_t>(m, "TemperatureZone")
        .value("TEMPERATURE_ZONE_GREEN", KELZO_TEMPERATURE_PROTECTION_TEMPERATURE_ZONE_GREEN)
        .value("TEMPERATURE_ZONE_ORANGE", KELZO_TEMPERATURE_PROTECTION_TEMPERATURE_ZONE_ORANGE)
        .value("TEMPERATURE_ZONE_RED", KELZO_TEMPERATURE_PROTECTION_TEMPERATURE_ZONE_RED);

    using RxError = kelzo_rx_error_notification_message_t;
    // Every field here is copied out by value through read_packed, so the returned Python numbers
    // do not track later changes to the record.
    py::class_<RxError>(m, "RxErrorNotificationMessage")
        .PACKED_RO(RxError, error)
        .PACKED_RO(RxError, queue_number)
        .PACKED_RO(RxError, rx_errors_count);

    using Debug = kelzo_debug_notification_message_t;
    py::class_<Debug>(m, "DebugNotificationMessage")
        .PACKED_RO(Debug, connection_status)
        .PACKED_RO(Debug, connection_type)
        .PACKED_RO(Debug, vdma_is_active)
        .PACKED_RO(Debug, host_port)
        .PACKED_RO(Debug, host_ip_addr);

    using Shutdown = kelzo_health_monitor_dataflow_shutdown_notification_message_t;
    py::class_<Shutdown>(m, "HealthMonitorDataflowShutdownNotificationMessage")
        .PACKED_RO(Shutdown, closed_input_streams)
        .PACKED_RO(Shutdown, closed_output_streams)
        .PACKED_RO(Shutdown, ts0_temperature)
        .PACKED_RO(Shutdown, ts1_temperature);

    using Alarm = kelzo_health_monitor_temperature_alarm_notification_message_t;
    // Only temperature_zone is a reference view; the remaining fields are copied by value.
    py::class_<Alarm>(m, "HealthMonitorTemperatureAlarmNotificationMessage")
        .def_property_readonly(
            "temperature_zone",
            &packed_view<kelzo_temperature_protection_temperature_zone_t, offsetof(Alarm, temperature_zone), Alarm>,
            py::return_value_policy::reference_internal)
        .PACKED_RO(Alarm, alarm_ts_id)
        .PACKED_RO(Alarm, ts0_temperature)
        .PACKED_RO(Alarm, ts1_temperature);

    using Overcurrent = kelzo_health_monitor_overcurrent_alert_notification_message_t;
    // overcurrent_zone is a reference view, exceeded_alert_threshold is copied through the macro,
    // and the last flag is read by hand.
    py::class_<Overcurrent>(m, "HealthMonitorOvercurrentAlertNotificationMessage")
        .def_property_readonly("overcurrent_zone",
                               &packed_view<kelzo_overcurrent_protection_overcurrent_zone_t,
                                            offsetof(Overcurrent, overcurrent_zone), Overcurrent>,
                               py::return_value_policy::reference_internal)
        .PACKED_RO(Overcurrent, exceeded_alert_threshold)
        .def_property_readonly("is_last_overcurrent_violation_reached", [](const Overcurrent &self) {
            // The flag is read as its one raw byte rather than as a typed field. Any nonzero byte
            // then becomes True; a stored 2, for example, reads as True.
            uint8_t byte = 0;
            std::memcpy(&byte,
                        reinterpret_cast<const char *>(&self) +
                            offsetof(Overcurrent, is_last_overcurrent_violation_reached),
                        1);
            return 0 != byte;
        });

    using LcuEcc = kelzo_health_monitor_lcu_ecc_error_notification_message_t;
    // A single-field record; cluster_error is copied out by value.
    py::class_<LcuEcc>(m, "HealthMonitorLcuEccErrorNotificationMessage").PACKED_RO(LcuEcc, cluster_error);

    using CpuEcc = kelzo_health_monitor_cpu_ecc_notification_message_t;
    // A single-field record; memory_bitmap is copied out by value.
    py::class_<CpuEcc>(m, "HealthMonitorCpuEccNotificationMessage").PACKED_RO(CpuEcc, memory_bitmap);

    using Clock = kelzo_health_monitor_clock_changed_notification_message_t;
    // Both clock values are copied by value. The Python class name is kept exactly as registered,
    // because scripts look the class up by that name.
    py::class_<Clock>(m, "HealthMonitoClockChangedNotificationMessage")
        .PACKED_RO(Clock, previous_clock)
        .PACKED_RO(Clock, current_clock);

    // Eleven ids are named. The four ECC ids get a HEALTH_MONITOR_ prefix that their C constants
    // lack, and CONTEXT_SWITCH_BREAKPOINT_REACHED has no message view bound in this file.
    py::enum_<kelzo_notification_id_t>(m, "NotificationId")
        .value("ETHERNET_RX_ERROR", KELZO_NOTIFICATION_ID_ETHERNET_RX_ERROR)
        .value("HEALTH_MONITOR_TEMPERATURE_ALARM", KELZO_NOTIFICATION_ID_HEALTH_MONITOR_TEMPERATURE_ALARM)
        .value("HEALTH_MONITOR_DATAFLOW_SHUTDOWN", KELZO_NOTIFICATION_ID_HEALTH_MONITOR_DATAFLOW_SHUTDOWN)
        .value("HEALTH_MONITOR_OVERCURRENT_ALARM", KELZO_NOTIFICATION_ID_HEALTH_MONITOR_OVERCURRENT_ALARM)
        .value("HEALTH_MONITOR_LCU_ECC_CORRECTABLE_ERROR", KELZO_NOTIFICATION_ID_LCU_ECC_CORRECTABLE_ERROR)
        .value("HEALTH_MONITOR_LCU_ECC_UNCORRECTABLE_ERROR", KELZO_NOTIFICATION_ID_LCU_ECC_UNCORRECTABLE_ERROR)
        .value("HEALTH_MONITOR_CPU_ECC_ERROR", KELZO_NOTIFICATION_ID_CPU_ECC_ERROR)
        .value("HEALTH_MONITOR_CPU_ECC_FATAL", KELZO_NOTIFICATION_ID_CPU_ECC_FATAL)
        .value("DEBUG", KELZO_NOTIFICATION_ID_DEBUG)
        .value("CONTEXT_SWITCH_BREAKPOINT_REACHED", KELZO_NOTIFICATION_ID_CONTEXT_SWITCH_BREAKPOINT_REACHED)
        .value("HEALTH_MONITOR_CLOCK_CHANGED_EVENT", KELZO_NOTIFICATION_ID_HEALTH_MONITOR_CLOCK_CHANGED_EVENT);
}

} // namespace kelzort
